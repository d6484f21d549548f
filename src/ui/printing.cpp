#include "ui/printing.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include "ui/fonts.h"
#include "ui/graph_painter.h"

namespace kvarol {

bool QtPrintDialogs::PrinterSetup(QPrinter& printer, QWidget* parent) {
  QPrintDialog dialog(&printer, parent);
  dialog.setWindowTitle(QStringLiteral("Настройка принтера"));
  return dialog.exec() == QDialog::Accepted;
}

bool QtPrintDialogs::Print(QPrinter& printer, QWidget* parent) {
  QPrintDialog dialog(&printer, parent);
  dialog.setWindowTitle(QStringLiteral("Печать"));
  return dialog.exec() == QDialog::Accepted;
}

PrinterHub::PrinterHub(PrintDialogs& dialogs)
    : dialogs_(dialogs), printer_(std::make_unique<QPrinter>(QPrinter::HighResolution)) {}

PrinterHub::~PrinterHub() = default;

namespace {

QString NoPrinter() {
  return QStringLiteral("Принтер не выбран: выберите принтер или печать в файл кнопкой «Принтер»");
}

// Why a job could not be begun on the printer: the message names it.
QString CannotBegin(const QPrinter& printer) {
  QString name = printer.outputFormat() == QPrinter::PdfFormat ? printer.outputFileName() : printer.printerName();
  if (name.isEmpty()) return NoPrinter();
  return QStringLiteral("Не удается начать печать на «%1»").arg(name);
}

// Starts the job; the message names the printer when it cannot be started.
QString Begin(QPainter& painter, QPrinter& printer) {
  // A file printer without a file would be left half-started by a failed
  // begin and refuse every later setting: say so before.
  if (printer.outputFormat() == QPrinter::PdfFormat && printer.outputFileName().isEmpty()) return NoPrinter();
  if (painter.begin(&printer)) return {};
  return CannotBegin(printer);
}

QString End(QPainter& painter, QPrinter& printer) {
  painter.end();
  if (printer.printerState() == QPrinter::Error) return QStringLiteral("Ошибка при печати");
  return {};
}

}  // namespace

Printout LinesPrintout(QStringList lines) {
  return [lines = std::move(lines)](QPainter& painter, QPrinter& printer) -> QString {
    painter.setFont(ReportPrintFont());
    const QFontMetrics fm = painter.fontMetrics();
    const int pageHeight = painter.viewport().height();
    const int step = fm.lineSpacing();
    int y = 0;
    for (const QString& line : lines) {
      if (y > 0 && y + step > pageHeight) {
        if (!printer.newPage()) return QStringLiteral("Ошибка при печати: не удается начать новую страницу");
        y = 0;
      }
      painter.drawText(0, y + fm.ascent(), line);
      y += step;
    }
    return {};
  };
}

Printout DrawingPrintout(DrawList items) {
  return [items = std::move(items)](QPainter& painter, QPrinter& printer) -> QString {
    const double scale = double(printer.resolution()) / kPrintUnitsPerInch;
    painter.scale(scale, scale);
    // "Arial" 10 points in units of 1/300 inch.
    QFont font = ReportPrintFont();
    font.setPixelSize(10 * kPrintUnitsPerInch / 72);
    RenderDrawList(painter, items, font);
    return {};
  };
}

QString PrintOut(QPrinter& printer, const Printout& printout) {
  QPainter painter;
  if (QString error = Begin(painter, printer); !error.isEmpty()) return error;
  if (QString error = printout(painter, printer); !error.isEmpty()) {
    painter.end();
    return error;
  }
  return End(painter, printer);
}

QString PrintLines(QPrinter& printer, const QStringList& lines) { return PrintOut(printer, LinesPrintout(lines)); }

QString PrintDrawing(QPrinter& printer, const DrawList& items) { return PrintOut(printer, DrawingPrintout(items)); }

QString Preview(QPrinter& printer, QWidget* parent, const Printout& printout) {
  QPrintPreviewDialog dialog(&printer, parent);
  dialog.setObjectName(QStringLiteral("printPreview"));
  dialog.setWindowTitle(QStringLiteral("Предварительный просмотр"));
  QString error;
  // The dialog asks for the pages once for the preview (on a printer that
  // only records them) and once more when its print button prints them;
  // the file or printer is then chosen by the dialog, so the job is begun
  // as it is.
  QObject::connect(&dialog, &QPrintPreviewDialog::paintRequested, &dialog, [&](QPrinter* target) {
    QPainter painter;
    if (!painter.begin(target)) {
      error = CannotBegin(*target);
      return;
    }
    error = printout(painter, *target);
    if (QString end = End(painter, *target); error.isEmpty()) error = end;
  });
  dialog.exec();
  return error;
}

}  // namespace kvarol
