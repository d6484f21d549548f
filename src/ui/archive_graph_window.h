// ArchiveGraphWindow, the archive graph window: the hourly and daily bar charts, or
// the flow curve of a portable flowmeter series with paging, drawn afresh
// at every paint from the run state; and the graph printout.
#pragma once

#include <QWidget>

#include "app/run_state.h"
#include "views/graph_drawing.h"

class QPushButton;

namespace kvarol {

class MessageBoxes;
class PrinterHub;

class ArchiveGraphWindow : public QWidget {
  Q_OBJECT

 public:
  ArchiveGraphWindow(const RunState& state, PrinterHub& printers, MessageBoxes& boxes, QWidget* parent = nullptr);

  // The locale's decimal separator, for the series maximum.
  void SetDecimalSeparator(char sep) { decimalSeparator_ = sep; }

  GraphState& State() { return graph_; }
  ScreenMetrics Metrics() const;
  // One drawing of the window as a paint event does it (the paging buttons
  // set too), on any painter.
  void DrawOn(class QPainter& painter);

  QPushButton* PrinterSetupButton() const { return printerSetupButton_; }
  QPushButton* PrintButton() const { return printButton_; }
  QPushButton* PreviewButton() const { return previewButton_; }
  QPushButton* PreviousPageButton() const { return previousPageButton_; }
  QPushButton* NextPageButton() const { return nextPageButton_; }

 public slots:
  // "Далее" and "Назад": the next or previous page of a series.
  void NextPage();
  void PreviousPage();
  // "Печать" and "Принтер".
  void Print();
  void SetUpPrinter();
  // "Просмотр": the print preview of the page "Печать" prints, with
  // printing from the preview.
  void PreviewPrint();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const RunState& state_;
  PrinterHub& printers_;
  MessageBoxes& boxes_;
  GraphState graph_;
  char decimalSeparator_ = '.';
  QWidget* panel_;
  QPushButton* printerSetupButton_;
  QPushButton* printButton_;
  QPushButton* previousPageButton_;
  QPushButton* nextPageButton_;
  QPushButton* previewButton_;
};

}  // namespace kvarol
