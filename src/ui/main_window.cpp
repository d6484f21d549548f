/*
 * Builds the main window and joins its menus, buttons and closing to the objects that do the work:
 * files_ for the file commands, shell_ for the choices in the menus and controller_ for jobs on
 * the line. Results come back through the window's view methods, which set labels, progress and
 * item states. What is enabled is kept in enabled_, settingsOn_ and lineFree_ and applied in
 * ApplyEnabling(). Closing moves closing_ from Open through ReleasingLine to Closed, because a
 * running job must first give the line back.
 */
#include "ui/main_window.h"

#include "app/csv_export.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QShortcut>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <iostream>

#include "ui/dialogs.h"
#include "ui/modem_terminal_dialog.h"
#include "ui/phone_line_dialog.h"
#include "ui/modem_dialogs.h"
#include "serial/com_port.h"
#include "ui/fonts.h"
#include "ui/archive_graph_window.h"
#include "ui/report_text_window.h"
#include "ui/series_chart_window.h"
#include "ui/sites_window.h"
#include "lines/site_line.h"
#include "archive/instrument_kind.h"

namespace kvarol {

namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// The locale's decimal separator as one character: a comma or a point.
char LocaleDecimalSeparator() {
  // A separator other than a comma, whatever the locale has, becomes a point.
  const QString point = QLocale().decimalPoint();
  return point == QLatin1String(",") ? ',' : '.';
}

// Draws the modem button's picture at 21 by 21, the icon size BuildControls() sets, so that it is
// shown unscaled; `down` is the pressed button, a green lifted handset.
QPixmap PhonePicture(bool down) {
  QPixmap pm(21, 21);
  pm.fill(Qt::transparent);
  QPainter p(&pm);
  p.setRenderHint(QPainter::Antialiasing, true);
  const QColor body = down ? QColor(0, 128, 0) : QColor(64, 64, 64);
  // The handset: two ear pieces joined by a bent grip.
  QPainterPath handset;
  // The grip runs from ear piece to ear piece, x 3 to 18 at y 9; the control points at y 2 pull
  // its middle up to y 3.75.
  handset.moveTo(3, 9);
  handset.cubicTo(3, 2, 18, 2, 18, 9);
  p.setPen(QPen(body, 3, Qt::SolidLine, Qt::RoundCap));
  p.setBrush(Qt::NoBrush);
  if (down) {
    // Lifted: the handset raised and tilted, with the line's waves.
    p.save();
    // Read from the last call to the first: the handset's point (10.5, 10) goes to the origin, the
    // handset is turned 20 degrees counter-clockwise about it and set down at (10.5, 8), two
    // pixels higher than before.
    p.translate(10.5, 8);
    p.rotate(-20);
    p.translate(-10.5, -10);
    p.drawPath(handset);
    p.fillRect(QRectF(1.5, 8, 4, 3), body);
    p.fillRect(QRectF(15.5, 8, 4, 3), body);
    p.restore();
    p.setPen(QPen(body, 1.2));
    // Angles are in sixteenths of a degree from three o'clock, so each arc runs from -60 to +60
    // degrees and bulges to the right.
    p.drawArc(QRectF(12, 11, 6, 6), -60 * 16, 120 * 16);
    p.drawArc(QRectF(10, 9, 10, 10), -60 * 16, 120 * 16);
  } else {
    p.drawPath(handset);
    p.fillRect(QRectF(1.5, 8, 4, 3), body);
    p.fillRect(QRectF(15.5, 8, 4, 3), body);
  }
  // The base with its dial.
  p.setPen(Qt::NoPen);
  p.setBrush(body);
  p.drawRoundedRect(QRectF(4, 12, 13, 7), 2, 2);
  p.setBrush(QColor(230, 230, 230));
  p.drawEllipse(QPointF(10.5, 15.5), 2.2, 2.2);
  return pm;
}

}  // namespace

// The On picture belongs to the checked state, so the checkable button changes its picture by
// itself and no handler has to swap it.
QIcon ModemButtonIcon() {
  QIcon icon;
  icon.addPixmap(PhonePicture(false), QIcon::Normal, QIcon::Off);
  icon.addPixmap(PhonePicture(true), QIcon::Normal, QIcon::On);
  return icon;
}

// shell_ and files_ receive the window before its widgets exist, and the file callback uses
// controller_, which the body creates. Neither may therefore call back from its own constructor.
MainWindow::MainWindow(RunState& state, SettingsRecord& record, PortOpener& opener, WindowDialogs& dialogs,
                       QWidget* parent)
    : QMainWindow(parent),
      state_(state),
      dialogs_(dialogs),
      opener_(opener),
      worker_(opener_),
      shell_(state, record, *this, *this),
      files_(state, *this, [this](FileChange change) { controller_->FileChanged(change); }) {
  setObjectName(QStringLiteral("MainWindow"));
  setWindowTitle(QStringLiteral("Кварол232"));
  setFont(MainWindowFont());
  resize(427, 273);  // a 435 x 300 window less its frame and caption
  controller_ = std::make_unique<Controller>(state, record, *this, worker_, dispatcher_, lineClock_, wallClock_);
  decimalSeparator_ = LocaleDecimalSeparator();
  controller_->SetDecimalSeparator(decimalSeparator_);

  // Menus and controls both have to exist before the menus are given their states: ApplyEnabling()
  // goes through the items, the modem terminal item and the modem button without testing for null.
  BuildMenus();
  BuildControls();
  shell_.ApplyInitialMenus();
  controller_->RefreshMenus();
  RefreshPortItems();
}

// closing_ leaves Open first, so a message that comes while the parts are torn down goes to stderr
// and a question is answered with no, instead of opening a dialog on a dying window.
MainWindow::~MainWindow() {
  // A job still on the line ends before the window it reports to.
  closing_ = Closing::ReleasingLine;
  // Both are destroyed here and not with the other members, so that the widgets a last report may
  // touch are still alive.
  sites_.reset();
  controller_.reset();
}

// Any of the four may be null; the methods that use them test for it. The graph window gets the
// separator found in the constructor, so both windows write numbers alike.
void MainWindow::AttachWindows(ReportTextWindow* text, ArchiveGraphWindow* graph, PhoneLineDialog* phone,
                               ModemTerminalDialog* terminal) {
  text_ = text;
  graph_ = graph;
  phone_ = phone;
  terminal_ = terminal;
  if (graph_) graph_->SetDecimalSeparator(decimalSeparator_);
}

void MainWindow::BuildMenus() {
  QMenuBar* bar = menuBar();
  // Files the action under its MenuItem in items_. ApplyEnabling() walks the whole array, so a new
  // MenuItem must get its action in this function, or the walk meets an entry that was never set.
  // Exit and the CSV export are made without it and are not part of that array.
  auto item = [this](QMenu* menu, MenuItem id, const char* name, const char* caption, void (MainWindow::*slot)()) {
    QAction* a = menu->addAction(QString::fromUtf8(caption));
    a->setObjectName(QString::fromLatin1(name));
    connect(a, &QAction::triggered, this, slot);
    items_[int(id)] = a;
    return a;
  };

  QMenu* fileD = bar->addMenu(QStringLiteral("Файл-данные"));
  fileD->setObjectName(QStringLiteral("dataFileMenu"));
  item(fileD, MenuItem::OpenData, "openDataFile", "Открыть", &MainWindow::OpenDataFile);
  item(fileD, MenuItem::SaveDataAs, "saveDataFileAs", "Сохранить как...", &MainWindow::SaveDataFileAs);
  item(fileD, MenuItem::CloseData, "closeDataFile", "Закрыть", &MainWindow::CloseDataFile);
  fileD->addSeparator();
  exitItem_ = fileD->addAction(QStringLiteral("Выход"));
  exitItem_->setObjectName(QStringLiteral("exit"));
  connect(exitItem_, &QAction::triggered, this, &QWidget::close);
  fileD->addSeparator();
  exportCsv_ = fileD->addAction(QStringLiteral("Экспорт в CSV..."));
  exportCsv_->setObjectName(QStringLiteral("exportCsv"));
  exportCsv_->setStatusTip(QStringLiteral("Таблицы архива для электронной таблицы (CSV)"));
  // Stays off until SetExportEnabled() turns it on; ApplyEnabling() does not touch it.
  exportCsv_->setEnabled(false);
  connect(exportCsv_, &QAction::triggered, this, &MainWindow::ExportCsv);

  QMenu* fileT = bar->addMenu(QStringLiteral("Файл-текст"));
  fileT->setObjectName(QStringLiteral("textFileMenu"));
  item(fileT, MenuItem::OpenText, "openTextFile", "Открыть", &MainWindow::OpenTextFile);
  item(fileT, MenuItem::SaveTextAs, "saveTextFileAs", "Сохранить как...", &MainWindow::SaveTextFileAs);
  item(fileT, MenuItem::CloseText, "closeTextFile", "Закрыть", &MainWindow::CloseTextFile);

  QMenu* rec = bar->addMenu(QStringLiteral("Прием"));
  rec->setObjectName(QStringLiteral("receptionMenu"));
  item(rec, MenuItem::ReadArchive, "readArchive", "Архив", &MainWindow::ReadArchive);
  item(rec, MenuItem::StartValues, "startValues", "Текущие", &MainWindow::StartValues);
  rec->addSeparator();
  item(rec, MenuItem::StopValues, "stopValues", "Закончить", &MainWindow::StopValues);
  rec->addSeparator();
  keepHistory_ = rec->addAction(QStringLiteral("Сохранять принятые архивы в истории"));
  keepHistory_->setObjectName(QStringLiteral("keepHistory"));
  keepHistory_->setCheckable(true);
  // Checked before the signal is connected, so that building the menu does not write the setting
  // back.
  keepHistory_->setChecked(state_.HistoryEnabled);
  keepHistory_->setStatusTip(QFile::decodeName(state_.HistoryDirectory.c_str()));
  connect(keepHistory_, &QAction::toggled, this, [this](bool on) { state_.HistoryEnabled = on; });

  QMenu* view = bar->addMenu(QStringLiteral("Вид"));
  view->setObjectName(QStringLiteral("viewMenu"));
  // The group is exclusive: checking one view unchecks the other. The handlers hang on
  // triggered(), which setChecked() does not emit, so the view methods can move the check mark
  // without starting the command again.
  auto* viewGroup = new QActionGroup(this);
  for (MenuItem id : {MenuItem::ShowText, MenuItem::ShowGraph}) {
    const bool text = id == MenuItem::ShowText;
    QAction* a = item(view, id, text ? "showText" : "showGraph", text ? "Архив-текст" : "Архив-график",
                      text ? &MainWindow::ShowTextView : &MainWindow::ShowGraphView);
    a->setCheckable(true);
    a->setActionGroup(viewGroup);
  }
  items_[int(MenuItem::ShowText)]->setChecked(true);
  view->addSeparator();

  QMenu* instr = bar->addMenu(QStringLiteral("Прибор"));
  instr->setObjectName(QStringLiteral("instrumentMenu"));
  auto* instrGroup = new QActionGroup(this);
  // The kind is captured by value, since the loop variable is gone when the item is chosen.
  // instruments_ keeps it beside its action for InstrumentItem().
  for (const uint8_t kind : MenuKinds()) {
    QAction* a = instr->addAction(QString::fromUtf8(KindInfo(kind).caption));
    a->setObjectName(QStringLiteral("instrument%1").arg(kind));
    a->setCheckable(true);
    a->setActionGroup(instrGroup);
    connect(a, &QAction::triggered, this, [this, kind] { shell_.SelectInstrument(kind); });
    instruments_.push_back({kind, a});
  }
  // Needs at least one kind from MenuKinds(); front() of an empty list is undefined.
  instruments_.front().second->setChecked(true);

  portMenu_ = bar->addMenu(QStringLiteral("Порт"));
  portMenu_->setObjectName(QStringLiteral("portMenu"));
  portMenu_->setToolTipsVisible(true);
  auto* portGroup = new QActionGroup(this);
  // Ports count from 1 and the array from 0: COM3 is ports_[2].
  for (int n = 1; n <= 8; ++n) {
    QAction* a = portMenu_->addAction(QStringLiteral("COM%1").arg(n));
    a->setObjectName(QStringLiteral("COM%1").arg(n));
    a->setCheckable(true);
    a->setActionGroup(portGroup);
    connect(a, &QAction::triggered, this, [this, n] { shell_.SelectPort(n); });
    ports_[n - 1] = a;
  }
  // Index 1 is COM2.
  ports_[1]->setChecked(true);
  portMenu_->addSeparator();
  assignDevice_ = portMenu_->addAction(QStringLiteral("Устройство порта..."));
  assignDevice_->setObjectName(QStringLiteral("assignPortDevice"));
  assignDevice_->setStatusTip(QStringLiteral("Назначить выбранному порту COM устройство последовательного порта"));
  connect(assignDevice_, &QAction::triggered, this, &MainWindow::AssignPortDevice);
  traceItem_ = portMenu_->addAction(QStringLiteral("Журнал обмена..."));
  traceItem_->setObjectName(QStringLiteral("lineTrace"));
  traceItem_->setCheckable(true);
  traceItem_->setStatusTip(QStringLiteral("Записывать в файл каждый байт и событие линии"));
  connect(traceItem_, &QAction::triggered, this, &MainWindow::TraceItemChosen);
  // The device tips are read from the map file again each time the menu opens, so they follow a
  // change made to the file meanwhile.
  connect(portMenu_, &QMenu::aboutToShow, this, &MainWindow::RefreshPortItems);

  QMenu* modem = bar->addMenu(QStringLiteral("Модем"));
  modem->setObjectName(QStringLiteral("modemMenu"));
  phoneLineItem_ = modem->addAction(QStringLiteral("параметры линии"));
  phoneLineItem_->setObjectName(QStringLiteral("phoneLine"));
  connect(phoneLineItem_, &QAction::triggered, this, &MainWindow::ShowPhoneLineDialog);
  modemTerminalItem_ = modem->addAction(QStringLiteral("настройка модема"));
  modemTerminalItem_->setObjectName(QStringLiteral("modemTerminal"));
  connect(modemTerminalItem_, &QAction::triggered, this, &MainWindow::OpenModemTerminal);

  // These menus are switched as a whole by settingsOn_, whatever the state of their single items.
  settingsMenus_ = {view, instr, portMenu_, modem};

  sitesItem_ = bar->addAction(QStringLiteral("Объекты…"));
  sitesItem_->setObjectName(QStringLiteral("sites"));
  sitesItem_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_L));
  sitesItem_->setStatusTip(QStringLiteral("Объекты записей: состояние опроса, прием с объекта, ряд его записей"));
  addAction(sitesItem_);  // the shortcut works wherever the window has the focus
  connect(sitesItem_, &QAction::triggered, this, &MainWindow::ShowSites);
}

void MainWindow::ShowSites() {
  // Made at the first request and then kept, so a later call brings the same window to the front.
  if (!sites_) sites_ = std::make_unique<SitesWindow>(*this, dialogs_, printers_);
  sites_->show();
  sites_->raise();
  sites_->activateWindow();
}

// Starts a readout from a site and shows the site's settings in the menus meanwhile. False means
// that nothing was started and `done` is not called from here; after true, EndSiteRead() puts the
// window's own port and modem setting back before `done` gets the outcome.
bool MainWindow::ReadSite(const records::Site& site, SiteReadDone done) {
  if (controller_->LineBusy() || closing_ != Closing::Open) return false;
  SiteReadout r;
  r.site = lines::SiteLineOf(site);
  // A site with a COM number goes through the port map as the window's own port does; one without
  // names its device to the opener directly.
  if (r.site.comNumber) {
    r.portNumber = *r.site.comNumber;
    opener_.UseBase();
  } else {
    opener_.UseDevice(r.site.port);
  }
  // The window shows what the readout uses.
  CheckInstrumentItem(r.site.kind);
  if (r.portNumber > 0) CheckPortItem(r.portNumber);
  {
    // Only a click by the operator may act as a modem command; here the button just shows the
    // site's mode, so its signals are held back.
    QSignalBlocker block(modemButton_);
    modemButton_->setChecked(r.site.modem);
  }
  // The outcome can arrive when the window is gone. The pointer is then null and the restoring is
  // skipped, but `done` is still called.
  QPointer<MainWindow> self(this);
  const bool started = controller_->ReadSite(r, [self, done](const Outcome& outcome, const std::vector<uint8_t>& file) {
    if (self) self->EndSiteRead();
    if (done) done(outcome, file);
  });
  // A refused start must undo the opener and the check marks here, as no readout will end to do
  // it.
  if (!started) EndSiteRead();
  return started;
}

// Takes the port and the modem mode from the run state, which ReadSite() did not change for them:
// with PortNumber 2 the mark returns to COM2 after a readout on COM5. The opener goes back to its
// base first, or the next command would open the site's device.
void MainWindow::EndSiteRead() {
  opener_.UseBase();
  CheckPortItem(state_.PortNumber);
  QSignalBlocker block(modemButton_);
  modemButton_->setChecked(state_.ModemMode);
  SetModemButtonEnabled(KindInfo(state_.InstrumentType).modemAllowed);
}

void MainWindow::BuildControls() {
  auto* central = new QWidget(this);
  setCentralWidget(central);

  // The value area: the two labels stand at their places and grow to the
  // left from a common right edge, as right-justified labels do.
  auto* values = new QWidget(central);
  values->setObjectName(QStringLiteral("ValueArea"));
  // The labels are in no layout and keep these places. Each spans x 8 to 418, which leaves 8
  // pixels on the right in the 427 wide window.
  auto label = [values](const char* name, QColor color, int top) {
    auto* l = new QLabel(values);
    l->setObjectName(QString::fromLatin1(name));
    l->setFont(ValueLabelFont());
    QPalette pal = l->palette();
    pal.setColor(QPalette::WindowText, color);
    l->setPalette(pal);
    l->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    l->setGeometry(8, top, 411, 40);
    return l;
  };
  firstValue_ = label("firstValue", QColor(255, 0, 0), 48);
  secondValue_ = label("secondValue", QColor(0, 0, 255), 112);

  auto* panel = new QWidget(central);
  panel->setObjectName(QStringLiteral("statusPanel"));
  panel->setFixedHeight(25);
  auto* panelLayout = new QHBoxLayout(panel);
  panelLayout->setContentsMargins(0, 0, 0, 0);
  panelLayout->setSpacing(0);
  modemButton_ = new QToolButton(panel);
  modemButton_->setObjectName(QStringLiteral("modemButton"));
  modemButton_->setCheckable(true);
  modemButton_->setFixedSize(25, 25);
  modemButton_->setIcon(ModemButtonIcon());
  modemButton_->setIconSize(QSize(21, 21));
  modemButton_->setToolTip(QStringLiteral("Модем"));
  // Whether the instrument allows a modem, kept on the button itself. It is set before the first
  // ApplyEnabling(), since a missing property would read as false and disable the button.
  modemButton_->setProperty("kindAllows", true);
  // Connected to clicked() and not toggled(), so that setting the button from code does not start
  // or end a call.
  connect(modemButton_, &QToolButton::clicked, this, &MainWindow::ModemButtonToggled);
  statusLine_ = new QLabel(panel);
  statusLine_->setObjectName(QStringLiteral("statusLine"));
  statusLine_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
  panelLayout->addWidget(modemButton_);
  panelLayout->addStretch(1);
  panelLayout->addWidget(statusLine_);

  auto* progressRow = new QWidget(central);
  auto* progressLayout = new QHBoxLayout(progressRow);
  progressLayout->setContentsMargins(0, 0, 0, 0);
  progressLayout->setSpacing(2);
  progress_ = new QProgressBar(progressRow);
  progress_->setObjectName(QStringLiteral("progressBar"));
  progress_->setRange(0, 100);
  progress_->setValue(0);
  progress_->setTextVisible(false);
  progress_->setFixedHeight(13);
  cancel_ = new QToolButton(progressRow);
  cancel_->setObjectName(QStringLiteral("cancelButton"));
  cancel_->setText(QStringLiteral("Отмена"));
  cancel_->setToolTip(QStringLiteral("Прервать обмен (Esc)"));
  cancel_->setFixedHeight(13);
  // The font is reduced to 10 pixels to fit the button's height of 13.
  QFont small = font();
  small.setPixelSize(10);
  cancel_->setFont(small);
  cancel_->setAutoRaise(true);
  cancel_->hide();
  connect(cancel_, &QToolButton::clicked, this, &MainWindow::CancelLineJob);
  progressLayout->addWidget(progress_, 1);
  progressLayout->addWidget(cancel_);

  escape_ = new QShortcut(QKeySequence(Qt::Key_Escape), this);
  // An active shortcut would take Escape while nothing runs; SetLineState() enables it together
  // with the cancel button.
  escape_->setEnabled(false);
  connect(escape_, &QShortcut::activated, this, &MainWindow::CancelLineJob);

  auto* layout = new QVBoxLayout(central);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(values, 1);
  layout->addWidget(panel);
  layout->addWidget(progressRow);
}

// Gives nullptr for a kind that has no menu item; a caller must test for it.
QAction* MainWindow::InstrumentItem(int kind) const {
  for (const auto& [k, item] : instruments_)
    if (k == kind) return item;
  return nullptr;
}

// Shows in the tips which device each COM number stands for. A load error is not reported here, as
// this runs each time the menu opens; the commands that use the map report it.
void MainWindow::RefreshPortItems() {
  const std::string path = state_.StartDirectory + "/" + kPortMapFileName;
  PortMap map = PortMap::Load(path).map;
  for (int n = 1; n <= 8; ++n) {
    const QString tip = QStringLiteral("COM%1: %2").arg(n).arg(QFile::decodeName(map.DeviceFor(n).c_str()));
    ports_[n - 1]->setToolTip(tip);
    ports_[n - 1]->setStatusTip(tip);
  }
}

// ------------------------------------------------------------ MainView

void MainWindow::ApplyEnabling() {
  // The one place where the stored flags reach the items, so that a change of the line's state and
  // a change of a single item cannot undo each other. An item switched off by SetItemEnabled()
  // stays off when the line becomes free again.
  for (int i = 0; i < kMenuItemCount; ++i) items_[i]->setEnabled(enabled_[i]);
  for (QMenu* m : settingsMenus_) m->setEnabled(settingsOn_);
  modemTerminalItem_->setEnabled(lineFree_);
  // Both must agree: an instrument that allows a modem still has its button disabled while
  // settingsOn_ is false.
  modemButton_->setEnabled(modemButton_->property("kindAllows").toBool() && settingsOn_);
}

void MainWindow::SetItemEnabled(MenuItem item, bool enabled) {
  enabled_[int(item)] = enabled;
  ApplyEnabling();
}

// The cancel button and Escape go on and off together, so the key works just while the button is
// visible.
void MainWindow::SetLineState(bool settings, bool cancel, bool lineFree) {
  settingsOn_ = settings;
  lineFree_ = lineFree;
  cancel_->setVisible(cancel);
  escape_->setEnabled(cancel);
  ApplyEnabling();
}

void MainWindow::SetExportEnabled(bool enabled) { exportCsv_->setEnabled(enabled); }

bool MainWindow::TextViewChecked() const { return items_[int(MenuItem::ShowText)]->isChecked(); }

void MainWindow::ShowError(const std::string& text) {
  if (closing_ != Closing::Open) {
    // On the way out nothing asks for the operator's attention.
    std::cerr << "kvarol232: " << text << "\n";
    return;
  }
  dialogs_.Error(this, Q(text));
}

// Once closing has begun the answer is no without a dialog, so a caller must make no its harmless
// choice.
bool MainWindow::Ask(const std::string& text) {
  if (closing_ != Closing::Open) return false;
  return dialogs_.Question(this, Q(text));
}

void MainWindow::SetStatus(const std::string& text) { statusLine_->setText(Q(text)); }

void MainWindow::SetValueLabels(const std::string& q, const std::string& y) {
  firstValue_->setText(Q(q));
  secondValue_->setText(Q(y));
}

// Out-of-range positions are clamped, 130 to 100 and -5 to 0, because QProgressBar ignores a value
// outside its range and would keep the old one.
void MainWindow::SetProgress(int position) { progress_->setValue(std::clamp(position, 0, 100)); }

void MainWindow::SetCursor(CursorShape shape) {
  setCursor(shape == CursorShape::Busy ? Qt::WaitCursor : Qt::ArrowCursor);
}

// The casts give both branches the common type QWidget. Either window may be missing; the other is
// then still shown or hidden.
void MainWindow::ShowArchiveWindow(ArchiveWindow window) {
  QWidget* show = window == ArchiveWindow::Text ? static_cast<QWidget*>(text_) : graph_;
  QWidget* hide = window == ArchiveWindow::Text ? static_cast<QWidget*>(graph_) : text_;
  if (show) {
    show->show();
    show->raise();
    // A newly loaded archive shows at the next paint.
    show->update();
  }
  if (hide) hide->hide();
}

void MainWindow::CloseArchiveWindows() {
  if (text_) text_->hide();
  if (graph_) graph_->hide();
}

// ------------------------------------------------------------ ShellView

void MainWindow::CheckInstrumentItem(int kind) {
  if (QAction* a = InstrumentItem(kind)) a->setChecked(true);
}

void MainWindow::CheckPortItem(int port) {
  if (QAction* a = PortItem(port)) a->setChecked(true);
}

// Remembers the instrument's answer even while the settings are locked; ApplyEnabling() uses it
// again when they are released.
void MainWindow::SetModemButtonEnabled(bool enabled) {
  modemButton_->setProperty("kindAllows", enabled);
  ApplyEnabling();
}

void MainWindow::ReleaseModemButton() {
  QSignalBlocker block(modemButton_);
  modemButton_->setChecked(false);
}

void MainWindow::CheckTextView(bool text) {
  items_[int(text ? MenuItem::ShowText : MenuItem::ShowGraph)]->setChecked(true);
}

// ------------------------------------------------------------ handlers

void MainWindow::ExportCsv() {
  // Each way out ends with csvExported(), after a refusal, with no file chosen or when the writing
  // is over, so whoever waits for the signal is not left waiting; it does not tell success from
  // failure.
  CsvExportPlan plan = PlanCsvExport(state_);
  if (!plan.refusal.empty()) {
    ShowError(plan.refusal);
    emit csvExported();
    return;
  }
  std::vector<std::pair<CsvTable, std::string>> targets;
  for (CsvTable t : plan.tables) {
    const FileDialogKind dialog = t == CsvTable::Hourly  ? FileDialogKind::SaveCsvHourly
                                  : t == CsvTable::Daily ? FileDialogKind::SaveCsvDaily
                                                         : FileDialogKind::SaveCsvSeries;
    std::string path = dialogs_.ChooseFile(dialog, this);
    // Cancelling one dialog skips that table alone: with hourly cancelled and daily named, the
    // daily table is written.
    if (!path.empty()) targets.emplace_back(t, std::move(path));
  }
  if (targets.empty()) {
    emit csvExported();
    return;
  }
  SetCursor(CursorShape::Busy);
  // The writes sync their files, which can take a while on a slow disk.
  auto errors = std::make_shared<std::vector<std::string>>();
  // The first function touches no widget and only collects errors; the second shows them. The list
  // is shared between them because this method has returned by the time they need it.
  controller_->RunInBackground(
      [plan = std::move(plan), targets = std::move(targets), errors] {
        for (const auto& [table, path] : targets)
          if (std::string err = WriteCsvTable(plan, table, path); !err.empty()) errors->push_back(std::move(err));
      },
      [this, errors] {
        SetCursor(CursorShape::Arrow);
        for (const std::string& e : *errors) ShowError(e);
        emit csvExported();
      });
}

// A cancelled dialog passes an empty path on, here and in the three other commands that choose a
// file; files_ has to take it as no choice.
void MainWindow::OpenDataFile() { files_.OpenDataFile(dialogs_.ChooseFile(FileDialogKind::OpenData, this)); }
void MainWindow::SaveDataFileAs() { files_.SaveDataFileAs(dialogs_.ChooseFile(FileDialogKind::SaveData, this)); }
void MainWindow::CloseDataFile() { files_.CloseDataFile(); }
void MainWindow::OpenTextFile() { files_.OpenTextFile(dialogs_.ChooseFile(FileDialogKind::OpenText, this)); }
void MainWindow::SaveTextFileAs() { files_.SaveTextFileAs(dialogs_.ChooseFile(FileDialogKind::SaveText, this)); }
void MainWindow::CloseTextFile() { files_.CloseTextFile(); }
void MainWindow::ReadArchive() {
  // Comes before the command, so the operator reads about a doubtful map entry before the port is
  // opened by it.
  WarnAboutPortMap();
  controller_->ReadArchive();
}
void MainWindow::StartValues() {
  WarnAboutPortMap();
  controller_->StartValues();
}
void MainWindow::StopValues() { controller_->StopValues(); }
void MainWindow::ShowTextView() { shell_.ShowTextView(); }
void MainWindow::ShowGraphView() { shell_.ShowGraphView(); }
void MainWindow::CancelLineJob() { controller_->Cancel(); }
void MainWindow::ModemButtonToggled(bool down) {
  // Releasing the button opens no port, so the map matters only when it is pressed.
  if (down) WarnAboutPortMap();
  controller_->ModemButton(down);
}

void MainWindow::WarnAboutPortMap() {
  // Only a command that opens the port reads the map; one that finds the
  // port open already has been told.
  if (state_.PortIsOpen) return;
  const PortMap::LoadResult loaded = PortMap::Load(state_.StartDirectory + "/" + kPortMapFileName);
  // A map that cannot be read stops the opening itself, with its message.
  if (!loaded.error.empty() || loaded.warnings.empty()) return;
  std::string text;
  // All warnings go into one message, a line for each, so that several bad entries do not open a
  // row of boxes.
  for (const Cause& w : loaded.warnings) text += (text.empty() ? "" : "\n") + CauseText(w);
  ShowError(text);
}

void MainWindow::ShowPhoneLineDialog() {
  if (phone_) phone_->show();
}

void MainWindow::OpenModemTerminal() {
  WarnAboutPortMap();
  QPointer<MainWindow> self(this);
  // The terminal is shown only if the check succeeds. The answer may come after this method has
  // returned, hence the guarded pointer and the test of terminal_ at that time.
  controller_->CheckModemForTerminal([self](bool ok) {
    if (self && ok && self->terminal_) self->terminal_->show();
  });
}

void MainWindow::AssignPortDevice() {
  // The port is the one checked in the menu; 0 means none is checked and there is nothing to
  // assign to.
  int port = 0;
  for (int n = 1; n <= 8; ++n)
    if (ports_[n - 1]->isChecked()) port = n;
  if (port == 0) return;
  const std::string path = state_.StartDirectory + "/" + kPortMapFileName;
  PortMap::LoadResult loaded = PortMap::Load(path);
  // Saving over a map that could not be read would lose its entries.
  if (!loaded.error.empty()) {
    ShowError(CauseText(loaded.error));
    return;
  }
  QStringList devices;
  for (const SerialDevice& d : ListSerialDevices()) devices << QFile::decodeName(d.path.c_str());
  auto chosen =
      dialogs_.ChooseDevice(port, devices, QFile::decodeName(loaded.map.DeviceFor(port).c_str()), this);
  // On cancel the map file is left untouched.
  if (!chosen) return;
  loaded.map.Assign(port, *chosen);
  const Cause saved = loaded.map.Save(path);
  // A cause can be worth showing without being a failure. It is then reported and the tips are
  // still refreshed, since the new map was saved; after a failure the tips keep showing the old
  // one.
  if (!saved.empty()) ShowError(CauseText(saved));
  if (saved.failed()) return;
  RefreshPortItems();
}

void MainWindow::TraceItemChosen() {
  // The item works as a switch: with a trace running, choosing it ends the trace and asks for no
  // file.
  if (trace_) {
    StopTrace();
    return;
  }
  // The click has already checked the item. The mark is taken back until StartTrace() succeeds, so
  // a cancelled dialog or a file that cannot be created leaves it clear.
  traceItem_->setChecked(false);
  const std::string path = dialogs_.ChooseFile(FileDialogKind::SaveTrace, this);
  if (!path.empty()) StartTrace(path);
}

bool MainWindow::StartTrace(const std::string& path) {
  // The old trace ends before the new file is created, so two traces never run at once. If the
  // creation fails, no trace is left running.
  StopTrace();
  Cause error;
  auto trace = LineTrace::Create(path, CauseText, &error);
  if (!trace) {
    ShowError(std::string(file_msg::kTraceFailed) + " " + CauseText(error));
    return false;
  }
  // Found on the line's thread; shown once, on the window's.
  QPointer<MainWindow> self(this);
  // The handler runs on the line's thread, where no widget may be touched. It makes the text there
  // and queues the rest to the application object, which lives on the window's thread; whether the
  // window still exists is tested only there.
  trace->OnFailure([self](const Cause& failure) {
    QMetaObject::invokeMethod(
        qApp,
        [self, cause = CauseText(failure)] {
          if (self) self->ShowError(std::string(file_msg::kTraceFailed) + " " + cause);
        },
        Qt::QueuedConnection);
  });
  trace_ = trace;
  // The worker and the window hold the same trace: the worker writes to it, the window keeps it to
  // stop it later.
  worker_.SetTrace(trace);
  traceItem_->setChecked(true);
  return true;
}

void MainWindow::StopTrace() {
  if (!trace_) return;
  // The worker is told to drop the trace before it is stopped and released, so that it is not left
  // set to a finished one.
  worker_.SetTrace(nullptr);
  trace_->Stop();
  trace_.reset();
  traceItem_->setChecked(false);
}

// ------------------------------------------------------------ start and close

void MainWindow::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Spontaneous show events come from the window system, as when a minimised window is restored;
  // they must not repeat the start-up step.
  if (!event->spontaneous()) shell_.WindowShown();
}

// Runs up to twice for one closing. The first call moves closing_ to ReleasingLine and starts the
// shutdown; if that takes time, FinishClosing() calls close() later and the second call accepts.
// Attempts in between are ignored, so the shutdown starts only once.
void MainWindow::closeEvent(QCloseEvent* event) {
  if (closing_ == Closing::Closed) {
    event->accept();
    return;
  }
  // The window stays until the line is released: a job still running is
  // cancelled and makes its orderly end on the worker (a call is hung up
  // with its guard times), which the event loop waits for without
  // blocking. With nothing on the line the window closes at once.
  event->ignore();
  if (closing_ != Closing::Open) return;
  closing_ = Closing::ReleasingLine;
  // The other windows disappear at once, though the line may take a while. The chart is asked for
  // only when the sites window exists.
  for (QWidget* w : {static_cast<QWidget*>(text_), static_cast<QWidget*>(graph_), static_cast<QWidget*>(phone_),
                     static_cast<QWidget*>(terminal_), static_cast<QWidget*>(sites_.get()),
                     static_cast<QWidget*>(sites_ ? sites_->Chart() : nullptr)})
    if (w) w->hide();
  // Shutdown() may call back before it returns. The flag then keeps FinishClosing() from calling
  // close() inside this very event, which is accepted below instead.
  inCloseEvent_ = true;
  QPointer<MainWindow> self(this);
  controller_->Shutdown([self] {
    if (self) self->FinishClosing();
  });
  inCloseEvent_ = false;
  if (closing_ == Closing::Closed) {
    event->accept();
    return;
  }
  // The line is still in use: the window stays visible but takes no more commands until
  // FinishClosing().
  centralWidget()->setEnabled(false);
  menuBar()->setEnabled(false);
  SetCursor(CursorShape::Busy);
}

// The shell closes first, while the window is still whole, and its problems go to stderr because
// no dialog is shown on the way out.
void MainWindow::FinishClosing() {
  auto problems = shell_.Close();
  for (const std::string& p : problems) std::cerr << "kvarol232: " << p << "\n";
  // Must be set before close(), or closeEvent() would take the call for a repeated attempt and
  // ignore it.
  closing_ = Closing::Closed;
  if (!inCloseEvent_) close();
  // Sent on both ways of closing. main() has turned off quitting with the last window and ends the
  // event loop on this signal.
  emit closed();
}

}  // namespace kvarol
