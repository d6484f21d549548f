// The print preview of both archive windows: the real preview dialog shows
// the pages "Печать" puts on a PDF printer, and its print button prints
// the same document.
#include <QAction>
#include <QApplication>
#include <QImage>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>
#include <regex>

#include "archive/cp1251.h"
#include "gui/program_fixture.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;

// Calls `fn` once with the modal dialog of type T as soon as one is shown;
// a modal dialog of another kind that stays open for 10 s is closed (its
// class noted in `strayClosed`), so a test fails instead of hanging.
template <class T>
QTimer* WhenShown(std::function<void(T*)> fn, std::string* strayClosed = nullptr) {
  auto* timer = new QTimer;
  timer->setInterval(10);
  auto ticks = std::make_shared<int>(0);
  QObject::connect(timer, &QTimer::timeout, [timer, fn, ticks, strayClosed] {
    QWidget* modal = QApplication::activeModalWidget();
    if (auto* d = qobject_cast<T*>(modal); d && d->isVisible()) {
      timer->stop();
      timer->deleteLater();
      fn(d);
    } else if (modal && ++*ticks > 1000) {
      if (strayClosed) *strayClosed = modal->metaObject()->className();
      modal->close();
    }
  });
  timer->start();
  return timer;
}

// A PDF without what differs between two writings of one document (the
// time it was made and its random identifier).
std::string PdfBody(const std::string& path) {
  static const std::regex varying(R"(/CreationDate \([^)]*\)|/ID \[[^\]]*\]|<[0-9a-fA-F]{32}>)");
  return std::regex_replace(ReadFile(path), varying, "");
}

class PrintPreviewTest : public ProgramTest {
 protected:
  void SetUp() override { Start(); }

  struct Previewed {
    int pages = -1;
    bool inked = false;  // the page shown holds some dark pixels
  };

  // Opens the preview with `open`, notes what it shows, and prints from it
  // to `pdf` (the file the printer is set to).
  Previewed PreviewAndPrint(const std::function<void()>& open, const std::string& pdf) {
    prints.nextFile = pdf;
    EXPECT_TRUE(prints.PrinterSetup(program->Printers().printer(), nullptr));
    Previewed seen;
    std::string stray;
    WhenShown<QPrintPreviewDialog>(
        [&](QPrintPreviewDialog* dialog) {
          auto* widget = dialog->findChild<QPrintPreviewWidget*>();
          if (!widget) return dialog->reject();
          seen.pages = widget->pageCount();
          widget->setViewMode(QPrintPreviewWidget::SinglePageView);
          widget->setZoomMode(QPrintPreviewWidget::FitInView);
          Spin(50);
          const QImage shot = widget->grab().toImage();
          for (int y = 0; y < shot.height() && !seen.inked; ++y)
            for (int x = 0; x < shot.width() && !seen.inked; ++x) seen.inked = qGray(shot.pixel(x, y)) < 64;
          // The dialog's print button asks with the print dialog, which
          // offers the printer's own PDF file.
          WhenShown<QPrintDialog>([](QPrintDialog* print) { static_cast<QDialog*>(print)->accept(); }, &stray);
          for (QAction* a : dialog->findChildren<QAction*>())
            if (a->text() == QLatin1String("Print")) return a->trigger();
          dialog->reject();
        },
        &stray);
    open();
    EXPECT_EQ(stray, "") << "a dialog nobody expected";
    return seen;
  }

  // Prints with "Печать" to `pdf`.
  void PrintTo(QAbstractButton* print, const std::string& pdf) {
    prints.nextFile = pdf;
    EXPECT_TRUE(prints.PrinterSetup(program->Printers().printer(), nullptr));
    print->click();
  }
};

TEST_F(PrintPreviewTest, TextPreviewShowsAndPrintsThePagesOfPrinting) {
  std::string report;
  for (int i = 1; i <= 150; ++i) report += "строка архива " + std::to_string(i) + "\r\n";
  WriteFile("temp.txt", Utf8ToCp1251(report));
  ReportTextWindow& text = program->Text();
  text.show();

  const std::string printed = dir.file("printed.pdf"), previewed = dir.file("previewed.pdf");
  PrintTo(text.PrintButton(), printed);
  const Previewed seen = PreviewAndPrint([&] { text.PreviewButton()->click(); }, previewed);
  ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];

  ASSERT_GT(PdfPageCount(printed), 1) << "a report of several pages";
  EXPECT_EQ(seen.pages, PdfPageCount(printed));
  EXPECT_TRUE(seen.inked);
  EXPECT_EQ(PdfBody(previewed), PdfBody(printed)) << "printing from the preview prints the same document";
}

TEST_F(PrintPreviewTest, GraphPreviewShowsAndPrintsThePageOfPrinting) {
  ArchiveGraphWindow& graph = program->Graph();
  State().InstrumentType = 3;
  State().FullScaleValue = 120;
  State().Tables.HourlyMeans[2] = 0.7f;
  State().Tables.DailyMeans[5] = 0.4f;
  State().Tables.HourlyWindow = {{5, 3, 14}, {6, 3, 13}};
  graph.show();
  graph.repaint();

  const std::string printed = dir.file("printed.pdf"), previewed = dir.file("previewed.pdf");
  PrintTo(graph.PrintButton(), printed);
  const Previewed seen = PreviewAndPrint([&] { graph.PreviewButton()->click(); }, previewed);
  ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];

  EXPECT_EQ(PdfPageCount(printed), 1);
  EXPECT_EQ(seen.pages, 1);
  EXPECT_TRUE(seen.inked);
  EXPECT_EQ(PdfBody(previewed), PdfBody(printed));
}

TEST_F(PrintPreviewTest, OfferedAfterThePrintButtonsAndEnabledWithPrinting) {
  ReportTextWindow& text = program->Text();
  ArchiveGraphWindow& graph = program->Graph();
  EXPECT_EQ(text.PreviewButton()->text(), "Просмотр");
  EXPECT_EQ(graph.PreviewButton()->text(), "Просмотр");
  EXPECT_EQ(text.PreviewButton()->geometry(), QRect(96, 0, 57, 17));
  EXPECT_EQ(graph.PreviewButton()->geometry(), QRect(226, 0, 65, 17));
  EXPECT_TRUE(graph.PreviewButton()->isVisibleTo(&graph));
  EXPECT_EQ(graph.PreviewButton()->isEnabled(), graph.PrintButton()->isEnabled());

  WriteFile("temp.txt", "");
  text.PrintButton()->setEnabled(false);
  text.PreviewButton()->setEnabled(false);
  text.show();
  EXPECT_TRUE(text.PrintButton()->isEnabled());
  EXPECT_EQ(text.PreviewButton()->isEnabled(), text.PrintButton()->isEnabled());

  // An empty view: like "Печать", the preview has nothing to show and
  // opens no dialog.
  bool opened = false;
  QTimer* watch = WhenShown<QDialog>([&](QDialog* d) {
    opened = true;
    d->reject();
  });
  text.PreviewButton()->click();
  Spin(100);
  delete watch;
  EXPECT_FALSE(opened);
  EXPECT_TRUE(dialogs.errors.empty());
}

}  // namespace
}  // namespace kvarol
