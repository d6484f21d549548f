#include "ui/printing.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPrintDialog>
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

// Starts the job; the message names the printer when it cannot be started.
QString Begin(QPainter& painter, QPrinter& printer) {
  // A file printer without a file would be left half-started by a failed
  // begin and refuse every later setting: say so before.
  if (printer.outputFormat() == QPrinter::PdfFormat && printer.outputFileName().isEmpty())
    return QStringLiteral("Принтер не выбран: выберите принтер или печать в файл кнопкой «Принтер»");
  if (painter.begin(&printer)) return {};
  QString name = printer.outputFormat() == QPrinter::PdfFormat ? printer.outputFileName() : printer.printerName();
  if (name.isEmpty())
    return QStringLiteral("Принтер не выбран: выберите принтер или печать в файл кнопкой «Принтер»");
  return QStringLiteral("Не удается начать печать на «%1»").arg(name);
}

QString End(QPainter& painter, QPrinter& printer) {
  painter.end();
  if (printer.printerState() == QPrinter::Error) return QStringLiteral("Ошибка при печати");
  return {};
}

}  // namespace

QString PrintLines(QPrinter& printer, const QStringList& lines) {
  QPainter painter;
  if (QString error = Begin(painter, printer); !error.isEmpty()) return error;
  painter.setFont(ReportPrintFont());
  const QFontMetrics fm = painter.fontMetrics();
  const int pageHeight = painter.viewport().height();
  const int step = fm.lineSpacing();
  int y = 0;
  for (const QString& line : lines) {
    if (y > 0 && y + step > pageHeight) {
      if (!printer.newPage()) {
        painter.end();
        return QStringLiteral("Ошибка при печати: не удается начать новую страницу");
      }
      y = 0;
    }
    painter.drawText(0, y + fm.ascent(), line);
    y += step;
  }
  return End(painter, printer);
}

QString PrintDrawing(QPrinter& printer, const DrawList& items) {
  QPainter painter;
  if (QString error = Begin(painter, printer); !error.isEmpty()) return error;
  const double scale = double(printer.resolution()) / kPrintUnitsPerInch;
  painter.scale(scale, scale);
  // "Arial" 10 points in units of 1/300 inch.
  QFont font = ReportPrintFont();
  font.setPixelSize(10 * kPrintUnitsPerInch / 72);
  RenderDrawList(painter, items, font);
  return End(painter, printer);
}

}  // namespace kvarol
