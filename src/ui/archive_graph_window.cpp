#include "ui/archive_graph_window.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPushButton>
#include <QResizeEvent>

#include "app/graph_inputs.h"
#include "ui/fonts.h"
#include "ui/graph_painter.h"
#include "ui/messages.h"
#include "ui/printing.h"

namespace kvarol {

namespace {
constexpr int kPanelHeight = 21;
}

ArchiveGraphWindow::ArchiveGraphWindow(const RunState& state, PrinterHub& printers, MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent, Qt::Window), state_(state), printers_(printers), boxes_(boxes) {
  setObjectName(QStringLiteral("TArGrForm"));
  setWindowTitle(QStringLiteral("ГРАФИК АРХИВА"));
  setFont(SecondaryWindowFont());
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  move(181, 153);
  resize(434, 269);  // the client area of a 442 x 296 window

  panel_ = new QWidget(this);
  panel_->setObjectName(QStringLiteral("Panel1"));
  panel_->setAutoFillBackground(true);
  auto button = [this](const char* name, const char* caption, int left, int width) {
    auto* b = new QPushButton(QString::fromUtf8(caption), panel_);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(left, 0, width, 17);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
  };
  // The two print buttons are offered: an operator wants the graph on paper.
  prnSetupButton_ = button("PrnSetupButton", "Принтер", 0, 57);
  prnButton_ = button("PrnButton", "Печать", 56, 57);
  btnPrev_ = button("btnPrev", "Назад", 112, 59);
  btnNext_ = button("btnNext", "Далее", 168, 59);
  btnPrev_->hide();
  btnNext_->hide();
  connect(btnNext_, &QPushButton::clicked, this, &ArchiveGraphWindow::btnNextClick);
  connect(btnPrev_, &QPushButton::clicked, this, &ArchiveGraphWindow::btnPrevClick);
  connect(prnButton_, &QPushButton::clicked, this, &ArchiveGraphWindow::PrnButtonClick);
  connect(prnSetupButton_, &QPushButton::clicked, this, &ArchiveGraphWindow::PrnSetupButtonClick);
  panel_->setGeometry(0, height() - kPanelHeight, width(), kPanelHeight);
}

ScreenMetrics ArchiveGraphWindow::Metrics() const {
  ScreenMetrics m;
  m.clientWidth = width();
  m.clientHeight = height();
  m.textHeight = QFontMetrics(font()).height();
  m.panelHeight = kPanelHeight;
  return m;
}

void ArchiveGraphWindow::DrawOn(QPainter& painter) {
  panel_->setGeometry(0, height() - kPanelHeight, width(), kPanelHeight);
  GraphPicture pic = PaintGraph(GraphInputsFrom(state_), graph_, Metrics(), decimalSeparator_);
  btnPrev_->setVisible(pic.pagingShown);
  btnNext_->setVisible(pic.pagingShown);
  btnPrev_->setEnabled(pic.prevEnabled);
  btnNext_->setEnabled(pic.nextEnabled);
  RenderDrawList(painter, pic.items, font());
}

void ArchiveGraphWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  DrawOn(painter);
}

void ArchiveGraphWindow::btnNextClick() {
  ++graph_.page;
  update();
}

void ArchiveGraphWindow::btnPrevClick() {
  if (graph_.page > 0) --graph_.page;
  update();
}

void ArchiveGraphWindow::PrnSetupButtonClick() { printers_.dialogs().PrinterSetup(printers_.printer(), this); }

void ArchiveGraphWindow::PrnButtonClick() {
  if (!printers_.dialogs().Print(printers_.printer(), this)) return;
  QString error = PrintDrawing(printers_.printer(), PrintGraph(GraphInputsFrom(state_), graph_));
  if (!error.isEmpty()) boxes_.Error(this, error);
}

}  // namespace kvarol
