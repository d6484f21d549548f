/*
 * Draws the archive graph afresh from the run state at every paint, and prints or previews it. The
 * page number in graph_ is the state that the paging buttons, the painting and both print paths
 * share: a paging button changes it and asks for a repaint. Painting in turn sets the paging
 * buttons, because the computed picture carries the flags for showing and enabling them. Errors of
 * printing and preview come back as text, empty on success.
 */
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
// Used both to place the button strip and in Metrics(), so that the graph is computed for the same
// strip the buttons cover; the two must not drift apart.
constexpr int kPanelHeight = 21;
}

ArchiveGraphWindow::ArchiveGraphWindow(const RunState& state, PrinterHub& printers, MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent, Qt::Window), state_(state), printers_(printers), boxes_(boxes) {
  setObjectName(QStringLiteral("ArchiveGraphWindow"));
  setWindowTitle(QStringLiteral("ГРАФИК АРХИВА"));
  setFont(SecondaryWindowFont());
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  move(181, 153);
  resize(434, 269);  // the client area of a 442 x 296 window

  panel_ = new QWidget(this);
  panel_->setObjectName(QStringLiteral("buttonPanel"));
  panel_->setAutoFillBackground(true);
  auto button = [this](const char* name, const char* caption, int left, int width) {
    auto* b = new QPushButton(QString::fromUtf8(caption), panel_);
    b->setObjectName(QString::fromLatin1(name));
    b->setGeometry(left, 0, width, 17);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
  };
  // The two print buttons are offered: an operator wants the graph on paper.
  printerSetupButton_ = button("printerSetupButton", "Принтер", 0, 57);
  // Neighbouring buttons overlap by at least a pixel: the one before covers x 0 to 56 and this one
  // starts at 56.
  printButton_ = button("printButton", "Печать", 56, 57);
  previousPageButton_ = button("previousPageButton", "Назад", 112, 59);
  nextPageButton_ = button("nextPageButton", "Далее", 168, 59);
  // The print preview comes after the buttons the window has always had.
  previewButton_ = button("previewButton", "Просмотр", 226, 65);
  // Hidden until a drawing reports that the graph has pages.
  previousPageButton_->hide();
  nextPageButton_->hide();
  connect(nextPageButton_, &QPushButton::clicked, this, &ArchiveGraphWindow::NextPage);
  connect(previousPageButton_, &QPushButton::clicked, this, &ArchiveGraphWindow::PreviousPage);
  connect(printButton_, &QPushButton::clicked, this, &ArchiveGraphWindow::Print);
  connect(printerSetupButton_, &QPushButton::clicked, this, &ArchiveGraphWindow::SetUpPrinter);
  connect(previewButton_, &QPushButton::clicked, this, &ArchiveGraphWindow::PreviewPrint);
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
  // The panel is in no layout, so each drawing puts it back at the bottom edge; at the initial
  // height of 269 its top is at 248.
  panel_->setGeometry(0, height() - kPanelHeight, width(), kPanelHeight);
  GraphPicture pic = PaintGraph(GraphInputsFrom(state_), graph_, Metrics(), decimalSeparator_);
  previousPageButton_->setVisible(pic.pagingShown);
  nextPageButton_->setVisible(pic.pagingShown);
  previousPageButton_->setEnabled(pic.prevEnabled);
  nextPageButton_->setEnabled(pic.nextEnabled);
  RenderDrawList(painter, pic.items, font());
}

void ArchiveGraphWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  DrawOn(painter);
}

void ArchiveGraphWindow::NextPage() {
  ++graph_.page;
  update();
}

// Pages count from 0: a step back from page 0 stays there and only repaints.
void ArchiveGraphWindow::PreviousPage() {
  if (graph_.page > 0) --graph_.page;
  update();
}

void ArchiveGraphWindow::SetUpPrinter() { printers_.dialogs().PrinterSetup(printers_.printer(), this); }

void ArchiveGraphWindow::Print() {
  if (!printers_.dialogs().Print(printers_.printer(), this)) return;
  // The drawing is made after the dialog is accepted, from the run state and page of that moment.
  QString error = PrintDrawing(printers_.printer(), PrintGraph(GraphInputsFrom(state_), graph_));
  if (!error.isEmpty()) boxes_.Error(this, error);
}

void ArchiveGraphWindow::PreviewPrint() {
  QString error = Preview(printers_.printer(), this, DrawingPrintout(PrintGraph(GraphInputsFrom(state_), graph_)));
  if (!error.isEmpty()) boxes_.Error(this, error);
}

}  // namespace kvarol
