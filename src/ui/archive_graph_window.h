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
  // One drawing of the window as FormPaint does it (buttons included) on
  // any painter.
  void DrawOn(class QPainter& painter);

  QPushButton* PrnSetupButton() const { return prnSetupButton_; }
  QPushButton* PrnButton() const { return prnButton_; }
  QPushButton* BtnPrev() const { return btnPrev_; }
  QPushButton* BtnNext() const { return btnNext_; }

 public slots:
  void btnNextClick();
  void btnPrevClick();
  void PrnButtonClick();
  void PrnSetupButtonClick();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  const RunState& state_;
  PrinterHub& printers_;
  MessageBoxes& boxes_;
  GraphState graph_;
  char decimalSeparator_ = '.';
  QWidget* panel_;
  QPushButton* prnSetupButton_;
  QPushButton* prnButton_;
  QPushButton* btnPrev_;
  QPushButton* btnNext_;
};

}  // namespace kvarol
