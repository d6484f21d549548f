// Printing through Qt's print support: the one current printer of the
// program, the dialogs that choose it, and the two kinds of printout (the
// lines of the report text, and a graph drawing list).
#pragma once

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

#include "views/graph_drawing.h"

class QPainter;
class QPrinter;
class QWidget;

namespace kvarol {

// The printer dialogs, behind an interface: a machine without a printer
// (or a test) answers them with a file printer.
class PrintDialogs {
 public:
  virtual ~PrintDialogs() = default;
  // "Принтер": chooses the current printer and its settings for all later
  // printing. False when cancelled; the printer is then unchanged.
  virtual bool PrinterSetup(QPrinter& printer, QWidget* parent) = 0;
  // The print dialog before a graph printout. False when cancelled.
  virtual bool Print(QPrinter& printer, QWidget* parent) = 0;
};

class QtPrintDialogs : public PrintDialogs {
 public:
  bool PrinterSetup(QPrinter& printer, QWidget* parent) override;
  bool Print(QPrinter& printer, QWidget* parent) override;
};

// The current printer, shared by the text window and the graph window.
class PrinterHub {
 public:
  explicit PrinterHub(PrintDialogs& dialogs);
  ~PrinterHub();
  QPrinter& printer() { return *printer_; }
  PrintDialogs& dialogs() { return dialogs_; }

 private:
  PrintDialogs& dialogs_;
  std::unique_ptr<QPrinter> printer_;
};

// What a printout draws on a painter begun on the printer (which starts
// the pages after the first). Returns an empty string, or what went wrong.
using Printout = std::function<QString(QPainter& painter, QPrinter& printer)>;

// Prints the lines one below the other from the top of the printable area
// in "Arial" 10 points, as one job; a line that does not fit on the page
// starts a new one. Lines are neither wrapped nor cut. Returns an empty
// string, or what went wrong.
QString PrintLines(QPrinter& printer, const QStringList& lines);

// Prints a graph drawing list on one page; its units are 1/300 inch
// (kPrintUnitsPerInch), so the picture has the same size on any printer.
QString PrintDrawing(QPrinter& printer, const DrawList& items);

// The two printouts above, for PrintOut and Preview.
Printout LinesPrintout(QStringList lines);
Printout DrawingPrintout(DrawList items);

// Prints one printout on the printer as one job.
QString PrintOut(QPrinter& printer, const Printout& printout);

// The print preview of a printout on the printer: its pages exactly as
// PrintOut puts them on paper, drawn by the same printout on the printer's
// page layout; the dialog's print button prints it on the printer. Returns
// after the dialog closes, with an empty string or what went wrong.
QString Preview(QPrinter& printer, QWidget* parent, const Printout& printout);

}  // namespace kvarol
