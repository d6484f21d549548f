// The archive text window: when it loads the report, how it shows it, and
// printing it to a PDF printer.
#include <QFontInfo>
#include <QPainter>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QToolButton>

#include "archive/cp1251.h"
#include "gui/program_fixture.h"
#include "ui/fonts.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;

// Drives the text window of a running program through its working file and its buttons. Report()
// puts temp.txt in the start directory, a show of the closed window loads it, and the tests then
// compare the lines, the messages collected in dialogs or the PDF printed through prints. SetUp
// starts the program before any report exists, so a test writes its report first and shows the
// window afterwards. To load a rewritten report it must close the window and show it again.
class TextWindowTest : public ProgramTest {
 protected:
  void SetUp() override { Start(); }
  ReportTextWindow& Text() { return program->Text(); }
  // The window decodes the file as CP1251, so the UTF-8 literals are converted first: "ОТЧЕТ" goes
  // to disk as the five bytes CE D2 D7 C5 D2.
  void Report(const std::string& utf8) { WriteFile("temp.txt", Utf8ToCp1251(utf8)); }
};

TEST_F(TextWindowTest, LoadsWhenShownAndOnlyThen) {
  EXPECT_EQ(Text().Lines(), QStringList{""}) << "one empty line until the first load";
  Report("ОТЧЕТ\r\nпервый\r\n");
  Text().show();
  EXPECT_EQ(Text().Lines(), QStringList({"ОТЧЕТ", "первый"}));
  EXPECT_TRUE(Text().PrintButton()->isEnabled());

  // Shown again while visible: no reload.
  Report("второй\r\n");
  Text().show();
  EXPECT_EQ(Text().Lines(), QStringList({"ОТЧЕТ", "первый"}));
  // Closed and shown again: the report rewritten meanwhile is shown.
  Text().close();
  Text().show();
  EXPECT_EQ(Text().Lines(), QStringList{"второй"});
  EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(TextWindowTest, AMissingReportIsReportedAndTheViewKeepsItsContent) {
  Report("старое\r\n");
  Text().show();
  Text().close();
  fs::remove(dir.file("temp.txt"));
  Text().show();
  ASSERT_EQ(dialogs.errors.size(), 1u);
  EXPECT_NE(dialogs.errors[0].find("temp.txt"), std::string::npos);
  EXPECT_EQ(Text().Lines(), QStringList{"старое"});
}

TEST_F(TextWindowTest, ReadOnlyUnwrappedFixedPitch) {
  Report(std::string(400, '=') + "\r\nкороткая\r\n");
  Text().show();
  QPlainTextEdit* view = Text().TextView();
  EXPECT_TRUE(view->isReadOnly());
  EXPECT_EQ(view->lineWrapMode(), QPlainTextEdit::NoWrap);
  // Blocks follow line breaks, not the visual wrapping; a count of 2 also shows that the final CR
  // LF adds no empty third line.
  EXPECT_EQ(view->document()->blockCount(), 2) << "the long line is one line";
  EXPECT_GT(view->horizontalScrollBar()->maximum(), 0) << "it scrolls sideways";
  EXPECT_TRUE(QFontInfo(view->font()).fixedPitch());
  EXPECT_EQ(Text().PrinterSetupButton()->text(), "Принтер");
  EXPECT_EQ(Text().PrinterSetupButton()->geometry(), QRect(0, 0, 49, 17));
  // The first button covers columns 0 to 48, so this one, starting at 48, shares one column of
  // pixels with it.
  EXPECT_EQ(Text().PrintButton()->geometry(), QRect(48, 0, 49, 17));
}

TEST_F(TextWindowTest, PrintsAllLinesAtOnceOnTheChosenPrinter) {
  std::string report;
  for (int i = 1; i <= 150; ++i) report += "строка " + std::to_string(i) + "\r\n";
  Report(report);
  Text().show();

  // "Принтер" chooses the printer; "Печать" then prints without asking.
  prints.nextFile = dir.file("report.pdf");
  Text().PrinterSetupButton()->click();
  EXPECT_EQ(prints.setups, 1);
  Text().PrintButton()->click();
  EXPECT_EQ(prints.prints, 0);
  EXPECT_EQ(prints.setups, 1);
  ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];

  // Pages break where a page is full, in "Arial" 10 points.
  QPrinter& printer = program->Printers().printer();
  // Metrics are taken for the printer, not the screen, so that the line spacing is in the same
  // device pixels as the page height.
  QFontMetrics fm(ReportPrintFont(), &printer);
  const int perPage = int(printer.pageRect(QPrinter::DevicePixel).height()) / fm.lineSpacing();
  ASSERT_GT(perPage, 10);
  // Rounds up, so a partly filled last page counts: with 60 lines a page, (150 + 59) / 60 gives 3.
  EXPECT_EQ(PdfPageCount(dir.file("report.pdf")), (150 + perPage - 1) / perPage);

  // Another printer for the next printout.
  prints.nextFile = dir.file("again.pdf");
  Text().PrinterSetupButton()->click();
  Text().PrintButton()->click();
  EXPECT_GT(PdfPageCount(dir.file("again.pdf")), 0);
}

TEST_F(TextWindowTest, NoPrinterIsReportedAndAnEmptyViewPrintsNothing) {
  Report("x\r\n");
  Text().show();
  // A PDF printer without a file: the job cannot start.
  program->Printers().printer().setOutputFormat(QPrinter::PdfFormat);
  program->Printers().printer().setOutputFileName(QString());
  Text().PrintButton()->click();
  ASSERT_EQ(dialogs.errors.size(), 1u);

  Report("");
  Text().close();
  Text().show();
  prints.nextFile = dir.file("empty.pdf");
  // A usable printer is chosen first, so a missing PDF can only come from the empty view.
  Text().PrinterSetupButton()->click();
  Text().PrintButton()->click();
  EXPECT_FALSE(fs::exists(dir.file("empty.pdf")));
  // Still the one message from the failed job above: printing nothing is no error.
  EXPECT_EQ(dialogs.errors.size(), 1u);
}

TEST(ReportLines, SplitsCrLfAndLfWithoutATrailingEmptyLine) {
  EXPECT_EQ(ReportLines("a\r\nb\r\n"), QStringList({"a", "b"}));
  EXPECT_EQ(ReportLines("a\nb"), QStringList({"a", "b"}));
  EXPECT_EQ(ReportLines("a\r\n\r\nb\r\n"), QStringList({"a", "", "b"}));
  // No text gives no lines at all, unlike the single empty line of a view not yet loaded.
  EXPECT_EQ(ReportLines(""), QStringList());
  EXPECT_EQ(ReportLines("\xCE\xD2\xD7\xC5\xD2"), QStringList{"ОТЧЕТ"});
}

}  // namespace
}  // namespace kvarol
