/*
 * Charts one site's stored record. ShowSite reads the record through work_ and Loaded takes the
 * result; Rebuild then derives data_ and the visible range view_ from it. Zooming, panning and
 * choosing a range change only view_ and ask for a repaint. Scene gathers the current state into a
 * value that DrawSeriesChart paints the same way on the canvas, the printer and the preview. While
 * data_ is set, record_ is set too: the two are dropped together, and Rebuild needs the record to
 * make the data.
 */
#include "app/series_chart_data.h"
#include "ui/series_chart_window.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPrinter>
#include <QPushButton>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "app/messages.h"
#include "files/file_io.h"
#include "poll/poll_clock.h"
#include "ui/dialogs.h"
#include "ui/printing.h"

namespace kvarol {

namespace {

// The chart's frame within its area, in pixels of 1/96 inch (the page is
// scaled to them): the title above, the value labels on the left, the
// time labels and the legend below.
constexpr int kTitleHeight = 24;
constexpr int kLeftMargin = 64;
constexpr int kRightMargin = 16;
constexpr int kTimeLabelsHeight = 22;
constexpr int kLegendHeight = 24;
constexpr int kFontPixels = 12;
constexpr double kScreenDpi = 96.0;

QString Text(const std::string& s) { return QString::fromStdString(s); }

// Each shaded state has a colour and a pattern of its own, so that a
// printout in black and white still tells them apart.
struct ShadeStyle {
  QColor color;
  Qt::BrushStyle pattern;
};

// The four listed states are told apart; another state gets white and no pattern, which does not
// show on the white ground.
ShadeStyle StyleOf(chart::SlotState s) {
  switch (s) {
    case chart::SlotState::Off: return {QColor(110, 110, 110), Qt::BDiagPattern};
    case chart::SlotState::Empty: return {QColor(0, 140, 60), Qt::Dense6Pattern};
    case chart::SlotState::Lost: return {QColor(200, 0, 0), Qt::DiagCrossPattern};
    case chart::SlotState::Unread: return {QColor(0, 90, 210), Qt::HorPattern};
    default: return {Qt::white, Qt::NoBrush};
  }
}

// A light wash of the state's colour under its pattern: a stretch one
// pixel wide shows even where the pattern leaves that column blank.
void FillShade(QPainter& p, const QRect& r, chart::SlotState s) {
  const ShadeStyle st = StyleOf(s);
  QColor wash = st.color;
  // 50 of 255 is about a fifth opaque: the red (200, 0, 0) over white comes out near (244, 205,
  // 205), so the pattern in the full colour still stands out.
  wash.setAlpha(50);
  p.fillRect(r, wash);
  p.fillRect(r, QBrush(st.color, st.pattern));
}

// The conflict mark: a small triangle pointing down at x.
void ConflictMark(QPainter& p, int x, int top) {
  // The mark is 8 wide and 7 high with its tip at x. drawPath also fills with the painter's
  // current brush, so a caller must have no brush set or the orange is covered. The black pen
  // stays set afterwards.
  QPainterPath path;
  path.moveTo(x - 4, top);
  path.lineTo(x + 4, top);
  path.lineTo(x, top + 7);
  path.closeSubpath();
  p.fillPath(path, QColor(255, 150, 0));
  p.setPen(QPen(Qt::black, 1));
  p.drawPath(path);
}

QRect ToQt(const chart::Rect& r) { return QRect(r.x, r.y, r.width, r.height); }

// The values are the item positions in rangeChooser_ and the indexes of kPresets; the three orders
// must be changed together.
enum RangeItem { kRangeDay, kRangeWeek, kRangeMonth, kRangeYear, kRangeAll };

chart::Preset PresetOf(int index) {
  static const chart::Preset kPresets[] = {chart::Preset::Day, chart::Preset::Week, chart::Preset::Month,
                                           chart::Preset::Year, chart::Preset::All};
  // A combo box with nothing selected reports -1, which is held to 0 and so gives the day.
  return kPresets[std::clamp(index, 0, int(std::size(kPresets)) - 1)];
}

}  // namespace

// Painting and mouse handling both take the plot from here, so a pointer position means the time
// drawn under it. QRect::bottom() is the last row inside, hence the + 1: an area of 1000 by 500 at
// the origin gives x 64, y 24, width 920, height 430. Both sizes stay at least 1, as DragTo
// divides by the width.
chart::Rect ChartPlotRect(const QRect& area) {
  const int top = area.top() + kTitleHeight;
  const int bottom = area.bottom() + 1 - kTimeLabelsHeight - kLegendHeight;
  return {area.left() + kLeftMargin, top, std::max(area.width() - kLeftMargin - kRightMargin, 1),
          std::max(bottom - top, 1)};
}

void DrawSeriesChart(QPainter& p, const QRect& area, const ChartScene& scene) {
  // The caller's font, pen and render hints come back with the restore at the end.
  p.save();
  p.fillRect(area, Qt::white);
  QFont font = p.font();
  // Set in pixels, not points, so that the text scales with the rest of the chart on a printer: 12
  // pixels of 1/96 inch are 9 points.
  font.setPixelSize(kFontPixels);
  p.setFont(font);
  const QFontMetrics fm(font);
  p.setPen(Qt::black);
  p.drawText(QRect(area.left() + 8, area.top(), area.width() - 16, kTitleHeight), Qt::AlignLeft | Qt::AlignVCenter,
             fm.elidedText(Text(scene.title), Qt::ElideRight, area.width() - 16));

  const chart::Rect plot = ChartPlotRect(area);
  // With no data yet, an empty set is laid out, so the frame is still painted while a record
  // loads.
  const chart::ChartLayout l = chart::LayOutChart(scene.data ? *scene.data : chart::ChartData{}, scene.view, plot);
  const QRect frame = ToQt(plot);

  // Painting order is stacking order: the shades go first so that grid, bars and lines stay
  // visible over them.
  for (const chart::Shade& s : l.shades) FillShade(p, QRect(s.x1, plot.y, s.x2 - s.x1, plot.height), s.state);

  // The value axis: a grid line and a label per tick.
  p.setPen(QColor(225, 225, 225));
  for (const chart::Tick& t : l.valueTicks) p.drawLine(plot.x, t.pos, plot.Right() - 1, t.pos);
  p.setPen(Qt::black);
  for (const chart::Tick& t : l.valueTicks)
    p.drawText(QRect(area.left(), t.pos - fm.height() / 2, kLeftMargin - 6, fm.height()),
               Qt::AlignRight | Qt::AlignVCenter, Text(t.label));

  const QColor barColor = scene.level ? QColor(0, 130, 150) : QColor(30, 80, 170);
  for (const chart::Bar& b : l.bars) p.fillRect(QRect(b.x1, b.y1, b.x2 - b.x1, b.y2 - b.y1), barColor);
  if (!l.lines.empty()) {
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setPen(QPen(barColor, 1.5));
    for (const auto& line : l.lines) {
      QPolygon poly;
      poly.reserve(int(line.size()));
      for (const chart::Point& pt : line) poly << QPoint(pt.x, pt.y);
      // A polyline through one point draws nothing, so a lone sample is shown as a small circle.
      if (poly.size() == 1) p.drawEllipse(poly[0], 2, 2);
      p.drawPolyline(poly);
    }
    p.setRenderHint(QPainter::Antialiasing, false);
  }
  p.setPen(QColor(60, 60, 60));
  // Only a zero strictly inside the plot gets a line of its own.
  if (l.zeroY > plot.y && l.zeroY < plot.Bottom()) p.drawLine(plot.x, l.zeroY, plot.Right() - 1, l.zeroY);
  for (int x : l.conflicts) ConflictMark(p, x, plot.y);

  // The frame and the time axis.
  p.setPen(Qt::black);
  p.setBrush(Qt::NoBrush);
  // drawRect with a one-pixel pen reaches one pixel past the rectangle on the right and below; the
  // adjustment keeps the frame inside the plot.
  p.drawRect(frame.adjusted(0, 0, -1, -1));
  const int labelTop = plot.Bottom() + 4;
  for (const chart::Tick& t : l.timeTicks) {
    p.drawLine(t.pos, plot.Bottom(), t.pos, plot.Bottom() + 3);
    const int w = fm.horizontalAdvance(Text(t.label));
    // The label is centred on its tick but kept within the area: in an area of x 0 to 999, a label
    // 60 wide for a tick at 995 would start at 965 and is moved to 939.
    const int left = std::clamp(t.pos - w / 2, area.left(), area.right() - w);
    p.drawText(QPoint(left, labelTop + fm.ascent()), Text(t.label));
  }

  // The legend: pattern and words of each state, then the conflict mark.
  if (scene.legend) {
    int x = plot.x;
    const int y = labelTop + kTimeLabelsHeight;
    for (chart::SlotState s : chart::kShadedStates) {
      const QRect swatch(x, y, 22, 12);
      FillShade(p, swatch, s);
      p.setPen(Qt::black);
      p.drawRect(swatch.adjusted(0, 0, -1, -1));
      // The cast relies on both SlotState enumerations giving a state the same number; reordering
      // one alone would put wrong words beside the swatches.
      const QString words = QString::fromUtf8(chart_msg::StateWords(static_cast<records::SlotState>(s)));
      p.drawText(QPoint(x + 28, y + fm.ascent()), words);
      // 28 is the swatch of 22 and a gap of 6; 18 separates the entries.
      x += 28 + fm.horizontalAdvance(words) + 18;
    }
    ConflictMark(p, x + 4, y + 2);
    p.setPen(Qt::black);
    p.drawText(QPoint(x + 14, y + fm.ascent()),
               QString::fromUtf8(chart_msg::StateWords(records::SlotState::Conflict)));
  }
  p.restore();
}

// The chart's surface: paints it and turns the mouse into pointing,
// zooming and panning.
class ChartCanvas : public QWidget {
 public:
  explicit ChartCanvas(SeriesChartWindow& window) : QWidget(&window), window_(window) {
    setObjectName(QStringLiteral("chartCanvas"));
    // Without tracking, Qt reports moves only while a button is down, and the status line would
    // not follow the pointer.
    setMouseTracking(true);
    setMinimumSize(400, 240);
    // Qt need not clear the background first, because DrawSeriesChart fills the whole area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    window_.DrawOn(p, rect());
  }
  void wheelEvent(QWheelEvent* e) override {
    // A notch in zooms to 80 % of the span, out to 125 %.
    const double notches = e->angleDelta().y() / 120.0;
    // Parts of a notch, as touchpads send them, count in proportion: a delta of 60 gives 0.8^0.5,
    // about 0.89, and two notches out give 0.8^-2, about 1.56.
    if (notches != 0) window_.ZoomAt(int(e->position().x()), std::pow(0.8, notches));
    e->accept();
  }
  void mousePressEvent(QMouseEvent* e) override {
    if (e->button() == Qt::LeftButton) window_.DragFrom(int(e->position().x()));
  }
  void mouseMoveEvent(QMouseEvent* e) override {
    // The view is moved before the pointer is looked up, so the status line describes what is now
    // under it.
    if (e->buttons() & Qt::LeftButton) window_.DragTo(int(e->position().x()));
    window_.PointAt(int(e->position().x()));
  }
  // -1 lies left of the plot, outside its slots and samples.
  void leaveEvent(QEvent*) override { window_.PointAt(-1); }

 private:
  SeriesChartWindow& window_;
};

SeriesChartWindow::SeriesChartWindow(PrinterHub& printers, WindowDialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window), printers_(printers), dialogs_(dialogs),
      now_([] { return records::MinutesOf(poll::LocalSecondsNow()); }), table_(records::Table::Hourly) {
  setObjectName(QStringLiteral("SeriesChartWindow"));
  setWindowTitle(QStringLiteral("Ряд"));
  resize(1000, 600);

  tableChooser_ = new QComboBox(this);
  tableChooser_->setObjectName(QStringLiteral("tableChooser"));
  // Position 1 means the daily table; ChooseTable and Loaded test for that number.
  tableChooser_->addItems({QStringLiteral("часы"), QStringLiteral("сутки")});
  rangeChooser_ = new QComboBox(this);
  rangeChooser_->setObjectName(QStringLiteral("rangeChooser"));
  rangeChooser_->addItems({QStringLiteral("день"), QStringLiteral("неделя"), QStringLiteral("месяц"),
                           QStringLiteral("год"), QStringLiteral("всё")});
  rangeChooser_->setCurrentIndex(kRangeMonth);
  auto button = [this](const char* name, const char* caption) {
    auto* b = new QPushButton(QString::fromUtf8(caption), this);
    b->setObjectName(QString::fromLatin1(name));
    // The buttons stay off until Loaded has a record that is not empty.
    b->setEnabled(false);
    return b;
  };
  printButton_ = button("printButton", "Печать…");
  previewButton_ = button("previewButton", "Предварительный просмотр");
  exportButton_ = button("exportButton", "Экспорт в CSV…");
  canvas_ = new ChartCanvas(*this);
  status_ = new QLabel(this);
  status_->setObjectName(QStringLiteral("statusLine"));
  status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Its text changes with every move of the mouse: a fixed line, so that
  // no change of its width lays the window out (and repaints it) again.
  status_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
  status_->setFixedHeight(status_->fontMetrics().height() + 4);

  auto* top = new QHBoxLayout;
  top->addWidget(new QLabel(QStringLiteral("Таблица:"), this));
  top->addWidget(tableChooser_);
  top->addSpacing(12);
  top->addWidget(new QLabel(QStringLiteral("Период:"), this));
  top->addWidget(rangeChooser_);
  top->addStretch(1);
  top->addWidget(printButton_);
  top->addWidget(previewButton_);
  top->addWidget(exportButton_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(canvas_, 1);
  layout->addWidget(status_);

  // activated comes only from the user's choice, not from setCurrentIndex, so the slots can set
  // the chooser themselves without being called again.
  connect(tableChooser_, &QComboBox::activated, this, &SeriesChartWindow::ChooseTable);
  connect(rangeChooser_, &QComboBox::activated, this, &SeriesChartWindow::ChooseRange);
  connect(printButton_, &QPushButton::clicked, this, &SeriesChartWindow::Print);
  connect(previewButton_, &QPushButton::clicked, this, &SeriesChartWindow::PreviewPrint);
  connect(exportButton_, &QPushButton::clicked, this, &SeriesChartWindow::ExportCsv);
}

SeriesChartWindow::~SeriesChartWindow() = default;

void SeriesChartWindow::ShowSite(const std::string& storeLocation, const records::Site& site) {
  setWindowTitle(QStringLiteral("Ряд: ") + Text(site.name));
  // Loads are not cancelled, only outdated: if a second site is asked for while load 1 runs, the
  // serial becomes 2 and the ending of load 1, still holding 1, is ignored.
  const int serial = ++loadSerial_;
  loading_ = true;
  // The old record goes at once, so nothing of the previous site is drawn or exported under the
  // new title.
  record_.reset();
  data_.reset();
  loadError_.clear();
  baseStatus_ = Text(chart_msg::Loading(site.name));
  for (QPushButton* b : {printButton_, previewButton_, exportButton_}) b->setEnabled(false);
  status_->setText(baseStatus_);
  canvas_->update();

  struct Result {
    std::shared_ptr<SiteRecord> record;
    std::string error;
  };
  // Shared by the work, which fills it, and the ending, which reads it. The work is given copies
  // and this result, never the window.
  auto result = std::make_shared<Result>();
  const records::Minutes now = now_();
  work_.Run(
      [storeLocation, site, now, result] {
        // Declared outside the try so that the handler can name the store's place; it is still
        // null when Open itself threw, and the place is then empty.
        std::unique_ptr<records::RecordsStore> store;
        try {
          store = records::RecordsStore::Open(storeLocation);
          result->record = std::make_shared<SiteRecord>(LoadSiteRecord(*store, site, now));
        } catch (const records::RecordsError& e) {
          result->error = records_msg::ErrorText(e, store ? store->Where() : std::string());
        } catch (const std::exception& e) {
          result->error = e.what();
        }
      },
      [this, serial, result] {
        if (serial == loadSerial_) Loaded(result->record, Text(result->error));
      });
}

// Ends the current load, with either a record or an error text. The loaded signal is emitted in
// both cases, but not for an outdated load, which does not get here.
void SeriesChartWindow::Loaded(std::shared_ptr<SiteRecord> record, const QString& error) {
  loading_ = false;
  loadError_ = error;
  record_ = std::move(record);
  if (!error.isEmpty()) {
    // Kept as the standing text too, so that the error is still there after the message is closed.
    baseStatus_ = error;
    status_->setText(error);
    canvas_->update();
    dialogs_.Error(this, error);
    emit loaded();
    return;
  }
  const bool tables = record_->HasTables();
  tableChooser_->setEnabled(tables);
  // A record without tables is charted from its samples, so the chooser is disabled and put back
  // to its first item.
  if (!tables) tableChooser_->setCurrentIndex(0);
  // The chooser keeps its position from site to site, so a daily choice carries over where the new
  // record has tables. This must be settled before Rebuild, which reads table_.
  table_ = tables && tableChooser_->currentIndex() == 1 ? records::Table::Daily : records::Table::Hourly;
  baseStatus_ = record_->Empty() ? Text(chart_msg::NoRecords(record_->site.name)) : QString();
  for (QPushButton* b : {printButton_, previewButton_, exportButton_}) b->setEnabled(!record_->Empty());
  Rebuild();
  emit loaded();
}

void SeriesChartWindow::Rebuild() {
  if (!record_) return;
  // A new object is made instead of changing the old one, so a scene that shares the earlier data
  // keeps it intact.
  data_ = std::make_shared<const chart::ChartData>(ChartDataOf(*record_, table_));
  // The range is fitted to the new data's extent, which drops any zoom or pan made before.
  view_ = chart::PresetRange(PresetOf(rangeChooser_->currentIndex()), chart::Extent(*data_));
  status_->setText(baseStatus_);
  canvas_->update();
}

void SeriesChartWindow::ChooseTable(int index) {
  tableChooser_->setCurrentIndex(index);
  // While no record is there, the table stays hourly whatever was picked; Loaded reads the choice
  // from the chooser later.
  table_ = index == 1 && record_ && record_->HasTables() ? records::Table::Daily : records::Table::Hourly;
  Rebuild();
}

void SeriesChartWindow::ChooseRange(int index) {
  rangeChooser_->setCurrentIndex(index);
  // Before the data exists only the chooser moves; Rebuild applies its range once the record is
  // in.
  if (data_) SetView(chart::PresetRange(PresetOf(index), chart::Extent(*data_)));
}

void SeriesChartWindow::SetView(chart::TimeRange view) {
  view_ = view;
  canvas_->update();
}

QString SeriesChartWindow::StatusText() const { return status_->text(); }

// During a load, or after a failed one, the scene has no data, title or legend.
ChartScene SeriesChartWindow::Scene() const {
  ChartScene scene;
  scene.data = data_;
  scene.view = view_;
  if (record_) {
    scene.title = ChartTitle(*record_, table_, view_);
    scene.legend = record_->HasTables();
    scene.level = record_->IsLevel();
  }
  return scene;
}

void SeriesChartWindow::DrawOn(QPainter& painter, const QRect& area) const {
  DrawSeriesChart(painter, area, Scene());
}

chart::Minutes SeriesChartWindow::MinSpan() const {
  // Six slots, or half an hour of samples.
  return record_ && !record_->HasTables() ? 30 : 6 * records::StepOf(table_);
}

void SeriesChartWindow::PointAt(int x) {
  if (!data_) return;
  const chart::Rect plot = ChartPlotRect(canvas_->rect());
  // The standing text is the fallback when the pointer is on no slot or sample.
  QString text = baseStatus_;
  if (record_->HasTables()) {
    if (const auto i = chart::SlotAt(*data_, view_, plot, x)) text = Text(SlotStatusText(*record_, table_, *i));
  } else if (const auto i = chart::SampleAt(*data_, view_, plot, x)) {
    text = Text(SampleStatusText(*record_, *i));
  }
  status_->setText(text);
}

void SeriesChartWindow::ZoomAt(int x, double factor) {
  if (!data_) return;
  const chart::Rect plot = ChartPlotRect(canvas_->rect());
  // The time under the pointer is the anchor of the zoom. A pointer over the margins counts as the
  // nearest edge of the plot: x 10 becomes 64.
  const chart::Minutes anchor = chart::TimeAtX(view_, plot, std::clamp(x, plot.x, plot.Right()));
  SetView(chart::Zoom(view_, anchor, factor, chart::Extent(*data_), MinSpan()));
}

void SeriesChartWindow::DragFrom(int x) {
  dragX_ = x;
  // DragTo works from the view as it was at the press, so the rounding of single moves does not
  // add up over a long drag.
  dragView_ = view_;
}

void SeriesChartWindow::DragTo(int x) {
  if (!data_) return;
  const chart::Rect plot = ChartPlotRect(canvas_->rect());
  // Dragging right shows earlier times, hence the minus. With a plot 920 wide and a span of 9200
  // minutes, 46 pixels to the right give -460 minutes. Multiplying before dividing matters in
  // whole numbers: 46 / 920 alone would be 0.
  const chart::Minutes by = -chart::Minutes(x - dragX_) * dragView_.Span() / plot.width;
  SetView(chart::Pan(dragView_, by, chart::Extent(*data_)));
}

namespace {

// The chart on the printer's page: laid out in 1/96 inch like the screen,
// as wide as the page and at most 3/5 as high.
Printout ChartPrintout(ChartScene scene) {
  // The scene is captured by value, so the printout can be drawn more than once, as the preview
  // does, and always shows the same view.
  return [scene = std::move(scene)](QPainter& painter, QPrinter& printer) -> QString {
    const double scale = printer.resolution() / kScreenDpi;
    const QRect page = painter.viewport();
    painter.scale(scale, scale);
    const int width = int(page.width() / scale);
    // At 600 dots per inch the scale is 6.25: a page of 4800 by 6600 dots becomes 768 by 1056
    // units, and the chart takes 768 by 460.
    const int height = std::min(int(page.height() / scale), width * 3 / 5);
    DrawSeriesChart(painter, QRect(0, 0, width, height), scene);
    return {};
  };
}

}  // namespace

void SeriesChartWindow::Print() {
  if (!record_ || !printers_.dialogs().Print(printers_.printer(), this)) return;
  if (QString error = PrintOut(printers_.printer(), ChartPrintout(Scene())); !error.isEmpty())
    dialogs_.Error(this, error);
}

void SeriesChartWindow::PreviewPrint() {
  if (!record_) return;
  if (QString error = Preview(printers_.printer(), this, ChartPrintout(Scene())); !error.isEmpty())
    dialogs_.Error(this, error);
}

void SeriesChartWindow::ExportCsv() {
  if (!record_) return;
  const std::string path = dialogs_.ChooseFile(FileDialogKind::SaveChartCsv, this);
  if (path.empty()) return;
  // The text is made here, before the work starts, so the writing needs nothing from the window.
  // Only the range in view is passed on for export.
  auto text = std::make_shared<std::string>(ChartCsv(*record_, table_, view_));
  auto error = std::make_shared<std::string>();
  work_.Run([path, text, error] { *error = CauseText(WriteFileAtomically(path, *text)); },
            [this, error] {
              if (!error->empty()) dialogs_.Error(this, Text(*error));
              // Emitted after success and failure alike; an empty text means the file was written.
              emit exported(Text(*error));
            });
}

}  // namespace kvarol
