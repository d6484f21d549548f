// ReportTextWindow, the archive text window: the working report file shown
// read-only, unwrapped, in a fixed-pitch font, and printed.
#pragma once

#include <QStringList>
#include <QWidget>

#include "app/run_state.h"

class QPlainTextEdit;
class QToolButton;

namespace kvarol {

class MessageBoxes;
class PrinterHub;

class ReportTextWindow : public QWidget {
  Q_OBJECT

 public:
  ReportTextWindow(const RunState& state, PrinterHub& printers, MessageBoxes& boxes, QWidget* parent = nullptr);

  // The lines of the view, which printing reads (not the file).
  QStringList Lines() const;

  QPlainTextEdit* TextView() const { return textView_; }
  QToolButton* PrinterSetupButton() const { return printerSetupButton_; }
  QToolButton* PrintButton() const { return printButton_; }
  QToolButton* PreviewButton() const { return previewButton_; }

  // Replaces the view's content with the working report file. False (after
  // a message) when it cannot be read; the view then keeps its content.
  bool Reload();

 public slots:
  // "Принтер" and "Печать".
  void SetUpPrinter();
  void Print();
  // "Просмотр": the print preview of what "Печать" prints, with printing
  // from the preview.
  void PreviewPrint();

 protected:
  // Each time the window is shown it loads the report.
  void showEvent(QShowEvent* event) override;

 private:
  const RunState& state_;
  PrinterHub& printers_;
  MessageBoxes& boxes_;
  QPlainTextEdit* textView_;
  QToolButton* printerSetupButton_;
  QToolButton* printButton_;
  QToolButton* previewButton_;

  // The lines "Печать" prints; none when the view is empty.
  QStringList PrintedLines() const;
};

// Splits a Windows-1251 report into its lines (CR LF, or a lone LF); a line
// end at the very end gives no extra empty line.
QStringList ReportLines(const std::string& cp1251);

}  // namespace kvarol
