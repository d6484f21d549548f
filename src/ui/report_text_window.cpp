/*
 * Loads the working report file into a read-only text view and sends that view's text to the
 * printer or to a preview. A non-spontaneous show runs Reload, which reads the file, splits it
 * with ReportLines and replaces the text. Print and PreviewPrint don't go back to the file: both
 * take PrintedLines, built from the view's own blocks. A failed reload therefore leaves the old
 * text visible and printable. Read, print and preview errors all go to the MessageBoxes passed in.
 */
#include "ui/report_text_window.h"
#include "app/messages.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QShowEvent>
#include <QTextBlock>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/file_commands.h"
#include "archive/cp1251.h"
#include "files/file_io.h"
#include "ui/fonts.h"
#include "ui/messages.h"
#include "ui/printing.h"

namespace kvarol {

QStringList ReportLines(const std::string& cp1251) {
  QString text = QString::fromStdString(Cp1251ToUtf8(cp1251));
  // CR LF is folded to LF before the split; otherwise lines ending in CR LF would keep a trailing
  // CR.
  text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  QStringList lines = text.split(QLatin1Char('\n'));
  // Only one trailing empty entry goes: "a\r\n\r\n" splits into "a", "" and "", and keeps its
  // blank second line. Empty input splits into one empty string and so ends as an empty list.
  if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
  return lines;
}

ReportTextWindow::ReportTextWindow(const RunState& state, PrinterHub& printers, MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent, Qt::Window), state_(state), printers_(printers), boxes_(boxes) {
  setObjectName(QStringLiteral("ReportTextWindow"));
  setWindowTitle(QStringLiteral("ТЕКСТ АРХИВА"));
  setFont(SecondaryWindowFont());
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);
  move(420, 185);
  resize(427, 273);  // a 435 x 300 window less its frame and caption

  textView_ = new QPlainTextEdit(this);
  textView_->setObjectName(QStringLiteral("textView"));
  textView_->setReadOnly(true);
  textView_->setLineWrapMode(QPlainTextEdit::NoWrap);
  textView_->setWordWrapMode(QTextOption::NoWrap);
  textView_->setFont(ReportViewFont());
  textView_->setUndoRedoEnabled(false);

  auto* panel = new QWidget(this);
  panel->setObjectName(QStringLiteral("printPanel"));
  panel->setFixedHeight(17);
  printerSetupButton_ = new QToolButton(panel);
  printerSetupButton_->setObjectName(QStringLiteral("printerSetupButton"));
  printerSetupButton_->setText(QStringLiteral("Принтер"));
  printerSetupButton_->setAutoRaise(true);
  printerSetupButton_->setGeometry(0, 0, 49, 17);
  printButton_ = new QToolButton(panel);
  printButton_->setObjectName(QStringLiteral("printButton"));
  printButton_->setText(QStringLiteral("Печать"));
  printButton_->setAutoRaise(true);
  // Starts at 48 although the button before it is 49 wide, so the two share one pixel column; the
  // preview button at 96 does the same.
  printButton_->setGeometry(48, 0, 49, 17);
  // The print preview comes after the two print buttons, and is enabled
  // with "Печать".
  previewButton_ = new QToolButton(panel);
  previewButton_->setObjectName(QStringLiteral("previewButton"));
  previewButton_->setText(QStringLiteral("Просмотр"));
  previewButton_->setAutoRaise(true);
  previewButton_->setGeometry(96, 0, 57, 17);
  connect(printerSetupButton_, &QToolButton::clicked, this, &ReportTextWindow::SetUpPrinter);
  connect(printButton_, &QToolButton::clicked, this, &ReportTextWindow::Print);
  connect(previewButton_, &QToolButton::clicked, this, &ReportTextWindow::PreviewPrint);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(textView_, 1);
  layout->addWidget(panel);
}

QStringList ReportTextWindow::Lines() const {
  QStringList lines;
  // One block is one paragraph of the document. An empty document still has one block, so it
  // yields one empty string, not an empty list.
  for (QTextBlock b = textView_->document()->begin(); b.isValid(); b = b.next()) lines << b.text();
  return lines;
}

bool ReportTextWindow::Reload() {
  std::string data;
  if (const Cause read = ReadWholeFile(state_.TextFilePath, kTextFileLimit, data); read.failed()) {
    boxes_.Error(this, QString::fromStdString(CauseText(read)));
    return false;
  }
  // Reached only after the whole file has been read, so a failed read can't leave the view half
  // replaced.
  textView_->setPlainText(ReportLines(data).join(QLatin1Char('\n')));
  // A new report is shown from its top-left corner.
  textView_->moveCursor(QTextCursor::Start);
  textView_->horizontalScrollBar()->setValue(0);
  textView_->verticalScrollBar()->setValue(0);
  return true;
}

void ReportTextWindow::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A spontaneous show (the window coming back from the task bar) is no
  // new showing of the window and reloads nothing.
  if (event->spontaneous()) return;
  if (Reload()) {
    printButton_->setEnabled(true);
    previewButton_->setEnabled(true);
  }
}

void ReportTextWindow::SetUpPrinter() { printers_.dialogs().PrinterSetup(printers_.printer(), this); }

QStringList ReportTextWindow::PrintedLines() const {
  // Turns the single empty string of an empty view into an empty list, which Print and
  // PreviewPrint take as nothing to do. Two or more blank lines still print as lines.
  QStringList lines = Lines();
  // An empty view has nothing to print: no job, no blank sheet.
  if (lines.size() == 1 && lines[0].isEmpty()) return {};
  return lines;
}

void ReportTextWindow::Print() {
  QStringList lines = PrintedLines();
  if (lines.isEmpty()) return;
  QString error = PrintLines(printers_.printer(), lines);
  if (!error.isEmpty()) boxes_.Error(this, error);
}

void ReportTextWindow::PreviewPrint() {
  QStringList lines = PrintedLines();
  if (lines.isEmpty()) return;
  QString error = Preview(printers_.printer(), this, LinesPrintout(lines));
  if (!error.isEmpty()) boxes_.Error(this, error);
}

}  // namespace kvarol
