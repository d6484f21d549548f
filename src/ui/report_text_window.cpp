#include "ui/report_text_window.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include "archive/cp1251.h"
#include "files/file_io.h"
#include "ui/fonts.h"
#include "ui/messages.h"
#include "ui/printing.h"

namespace kvarol {

QStringList ReportLines(const std::string& cp1251) {
  QString text = QString::fromStdString(Cp1251ToUtf8(cp1251));
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QStringList lines = text.split(QLatin1Char('\n'));
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  return lines;
}

ReportTextWindow::ReportTextWindow(const RunState& state, PrinterHub& printers, MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent, Qt::Window), state_(state), printers_(printers), boxes_(boxes) {
  setObjectName(QStringLiteral("TSecondaryForm"));
  setWindowTitle(QStringLiteral("ТЕКСТ АРХИВА"));
  setFont(SecondaryWindowFont());
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  move(420, 185);
  resize(427, 273);  // a 435 x 300 window less its frame and caption

  richEdit_ = new QPlainTextEdit(this);
  richEdit_->setObjectName(QStringLiteral("RichEdit1"));
  richEdit_->setReadOnly(true);
  richEdit_->setLineWrapMode(QPlainTextEdit::NoWrap);
  richEdit_->setWordWrapMode(QTextOption::NoWrap);
  richEdit_->setFont(ReportViewFont());
  richEdit_->setUndoRedoEnabled(false);

  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("Panel1"));
  panel->setFixedHeight(17);
  setupBtn_ = new QToolButton(panel);
  setupBtn_->setObjectName(QStringLiteral("PrinterSetupBtn"));
  setupBtn_->setText(QStringLiteral("Принтер"));
  setupBtn_->setAutoRaise(true);
  setupBtn_->setGeometry(0, 0, 49, 17);
  printBtn_ = new QToolButton(panel);
  printBtn_->setObjectName(QStringLiteral("PrintBtn"));
  printBtn_->setText(QStringLiteral("Печать"));
  printBtn_->setAutoRaise(true);
  printBtn_->setGeometry(48, 0, 49, 17);
  connect(setupBtn_, &QToolButton::clicked, this, &ReportTextWindow::PrinterSetupBtnClick);
  connect(printBtn_, &QToolButton::clicked, this, &ReportTextWindow::PrintBtnClick);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(richEdit_, 1);
  layout->addWidget(panel);
}

QStringList ReportTextWindow::Lines() const {
  QStringList lines;
  for (QTextBlock b = richEdit_->document()->begin(); b.isValid(); b = b.next()) lines << b.text();
  return lines;
}

bool ReportTextWindow::Reload() {
  std::string data, error;
  if (!ReadWholeFile(state_.TextFilePath, kNoReadLimit, data, error)) {
    boxes_.Error(this, QString::fromStdString(error));
    return false;
  }
  richEdit_->setPlainText(ReportLines(data).join(QLatin1Char('\n')));
  // A new report is shown from its top-left corner.
  richEdit_->moveCursor(QTextCursor::Start);
  richEdit_->horizontalScrollBar()->setValue(0);
  richEdit_->verticalScrollBar()->setValue(0);
  return true;
}

void ReportTextWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show (the window coming back from the task bar) is no
  // new showing of the window and reloads nothing.
  if (event->spontaneous()) return;
  if (Reload()) printBtn_->setEnabled(true);
}

void ReportTextWindow::PrinterSetupBtnClick() { printers_.dialogs().PrinterSetup(printers_.printer(), this); }

void ReportTextWindow::PrintBtnClick() {
  QStringList lines = Lines();
  // An empty view has nothing to print: no job, no blank sheet.
  if (lines.size() == 1 && lines[0].isEmpty()) return;
  QString error = PrintLines(printers_.printer(), lines);
  if (!error.isEmpty()) boxes_.Error(this, error);
}

}  // namespace kvarol
