// The archive graph window drawn into an image and onto a PDF printer:
// pixels at the coordinates of the 442 x 296 window, paging, printouts.
#include <QImage>
#include <QPainter>
#include <QPushButton>

#include "simkit/archive_builder.h"
#include "gui/program_fixture.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;

QColor At(const QImage& img, int x, int y) { return QColor(img.pixel(x, y)); }

class GraphWindowTest : public ProgramTest {
 protected:
  void SetUp() override { Start(); }
  ArchiveGraphWindow& Graph() { return program->Graph(); }

  QImage Draw() {
    QImage img(Graph().size(), QImage::Format_RGB32);
    img.fill(QColor(240, 240, 240));
    QPainter p(&img);
    Graph().DrawOn(p);
    return img;
  }

  // A portable flowmeter archive of `series` series; series 1 has samples
  // at minutes 00, 10, 20, 40 (a gap before the fourth).
  void LoadPortable(int series) {
    ArchiveBuilder b(4);
    int first = 0;
    for (int s = 1; s <= series; ++s) {
      b.SetSeries(s, uint16_t(first), 100.0f, 1, 1, 10, 0);
      const int minutes[4] = {0, 10, 20, 40};
      for (int i = 0; i < 4; ++i) b.SetSample(first + i, 10.0f * float(i + 1), Stamp{5, 3, 14, minutes[i]});
      first += 4;
    }
    if (series < 12) b.SetSeriesFirst(series + 1, 65535);
    b.EraseSample(first);
    auto file = b.DirectFile();
    State().InstrumentType = 4;
    State().ArchiveBuffer.assign(file.begin(), file.end());
  }
};

TEST_F(GraphWindowTest, BarChartsAtTheirPixels) {
  ASSERT_EQ(Graph().size(), QSize(434, 269));
  const int th = Graph().Metrics().textHeight;
  State().InstrumentType = 3;
  State().FullScaleValue = 120;
  auto& t = State().Tables;
  t.HourlyMeans[1] = -0.5f;
  t.HourlyMeans[3] = 1.0f;
  t.DailyMeans[2] = 0.5f;
  t.HourlyWindow = {{5, 3, 14}, {6, 3, 13}};
  QImage img = Draw();

  // dH = 16, dD = 13, R = 124; hourly chart from y th + 15 to 109.
  const int top = th + 15, bottom = 109, height = bottom - top;
  const QColor purple(128, 0, 128), white(255, 255, 255);
  EXPECT_EQ(At(img, 404, 60), purple) << "right edge of the hourly frame";
  EXPECT_EQ(At(img, 410, 124 + top + 10), purple) << "right edge of the daily frame";
  EXPECT_EQ(At(img, 300, 60), white);
  // Bar 1 (-0.5): its outline from x 19 to 35, inside in RGB(0, 128, 192).
  const int h1 = int(0.5 * height);
  EXPECT_EQ(At(img, 28, bottom - h1 / 2), QColor(0, 128, 192));
  EXPECT_EQ(At(img, 19, bottom - h1 / 2), purple);
  EXPECT_EQ(At(img, 35, bottom - h1 / 2), purple);
  EXPECT_EQ(At(img, 28, bottom - h1 - 2), white) << "above the bar";
  // Bar 2 (0): nothing to see.
  EXPECT_EQ(At(img, 44, bottom - 2), white);
  // Bar 3 (1.0): the full chart height, RGB(210, 0, 96).
  EXPECT_EQ(At(img, 60, top + 2), QColor(210, 0, 96));
  EXPECT_EQ(At(img, 60, bottom - 2), QColor(210, 0, 96));
  // Ticks below the chart, 4 pixels long.
  for (int k : {0, 5, 24}) {
    EXPECT_EQ(At(img, 20 + 16 * k, bottom + 2), purple) << k;
    EXPECT_NE(At(img, 20 + 16 * k, bottom + 4), purple) << k;
  }
  // Daily bar 2 (0.5) at x 33..46.
  const int dailyBottom = 124 + top + height;
  EXPECT_EQ(At(img, 40, dailyBottom - 3), QColor(210, 0, 96));
  for (int k : {0, 30}) EXPECT_EQ(At(img, 20 + 13 * k, dailyBottom + 3), purple) << k;

  // Titles on the border colour, as the lines the printout takes.
  EXPECT_EQ(Graph().State().lines[0], "Среднечасовые значения // MAX: 120куб.м/ч // 5.3-14:00...6.3-13:00");
  EXPECT_EQ(Graph().State().lines[1], "Среднесуточные значения // MAX: 120куб.м/ч // Нет данных");
  int background = 0;
  for (int x = 20; x < 200; ++x)
    if (At(img, x, 5 + th / 2) == QColor(212, 208, 200)) ++background;
  EXPECT_GT(background, 20);
  int ink = 0;
  for (int x = 20; x < 200; ++x)
    for (int y = 5; y < 5 + th; ++y)
      if (At(img, x, y).lightness() < 100) ++ink;
  EXPECT_GT(ink, 50) << "the title's letters";
  EXPECT_FALSE(Graph().PreviousPageButton()->isVisibleTo(&Graph()));
  EXPECT_FALSE(Graph().NextPageButton()->isVisibleTo(&Graph()));
}

TEST_F(GraphWindowTest, SeriesCurveWithItsGapAndPaging) {
  LoadPortable(3);
  QImage img = Draw();
  const int th = Graph().Metrics().textHeight;
  const int top = 7 * th + 20, bottom = 269 - 21 - 2, height = bottom - top;
  // Points: x 20, 151, 282, 413 (s = 394 / 3); flows 10, 20, 30, 40 of 40.
  const QColor blue(0, 0, 255);
  EXPECT_EQ(At(img, 20, bottom - int(height * 0.25)), blue);
  EXPECT_EQ(At(img, 282, bottom - int(height * 0.75)), blue);
  EXPECT_EQ(At(img, 413, top), blue);
  // The red line of the gap at 20 + trunc(2.5 s) = 348, from the bottom up
  // to (not onto) the top line.
  EXPECT_EQ(At(img, 348, bottom), QColor(255, 0, 0));
  EXPECT_EQ(At(img, 348, top + 1), QColor(255, 0, 0));
  EXPECT_NE(At(img, 348, top), QColor(255, 0, 0));
  EXPECT_EQ(At(img, 380, bottom - int(height * 0.875)), QColor(255, 255, 255)) << "no line across the gap";
  // A line joins the first two points.
  EXPECT_EQ(At(img, 85, bottom - int(height * 0.375)), blue);

  EXPECT_EQ(Graph().State().lines[5], " MAX: 40.00 куб.м/ч // ИНТЕРВАЛ: от 05.03-14:00 до 05.03-14:40");
  EXPECT_TRUE(Graph().PreviousPageButton()->isVisibleTo(&Graph()));
  EXPECT_FALSE(Graph().PreviousPageButton()->isEnabled());
  EXPECT_TRUE(Graph().NextPageButton()->isEnabled());

  Graph().NextPage();
  Graph().NextPage();
  Draw();
  EXPECT_EQ(Graph().State().page, 2);
  EXPECT_TRUE(Graph().PreviousPageButton()->isEnabled());
  EXPECT_FALSE(Graph().NextPageButton()->isEnabled());
  Graph().PreviousPage();
  Draw();
  EXPECT_EQ(Graph().State().page, 1);
  EXPECT_TRUE(Graph().NextPageButton()->isEnabled());

  // Kind 2 draws nothing and hides the paging buttons.
  State().InstrumentType = 2;
  img = Draw();
  EXPECT_FALSE(Graph().NextPageButton()->isVisibleTo(&Graph()));
  EXPECT_EQ(At(img, 200, 100), QColor(240, 240, 240));
}

TEST_F(GraphWindowTest, PrintButtonsAreOfferedAndPrintEveryKindWithCharts) {
  EXPECT_TRUE(Graph().PrintButton()->isVisibleTo(&Graph()));
  EXPECT_TRUE(Graph().PrintButton()->isEnabled());
  EXPECT_TRUE(Graph().PrinterSetupButton()->isEnabled());
  EXPECT_EQ(Graph().PrintButton()->text(), "Печать");
  EXPECT_EQ(Graph().PrinterSetupButton()->geometry(), QRect(0, 0, 57, 17));
  EXPECT_EQ(Graph().NextPageButton()->geometry(), QRect(168, 0, 59, 17));

  struct Case {
    const char* name;
    std::function<void()> load;
  };
  const Case cases[] = {
      {"flowmeter", [&] { State().InstrumentType = 3; }},
      {"level meter", [&] { State().InstrumentType = 5; }},
      {"portable flowmeter", [&] { LoadPortable(1); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.load();
    State().Tables.HourlyMeans[2] = 0.7f;
    Draw();
    const std::string pdf = dir.file(std::string(c.name) + ".pdf");
    prints.nextFile = pdf;
    Graph().PrinterSetupButton()->click();
    const int before = prints.prints;
    Graph().PrintButton()->click();
    EXPECT_EQ(prints.prints, before + 1) << "the print dialog comes first";
    EXPECT_TRUE(dialogs.errors.empty());
    EXPECT_EQ(PdfPageCount(pdf), 1);
    EXPECT_GT(fs::file_size(pdf), 1000u);
  }

  // A cancelled print dialog prints nothing.
  prints.acceptPrint = false;
  prints.nextFile = dir.file("cancelled.pdf");
  Graph().PrinterSetupButton()->click();
  Graph().PrintButton()->click();
  EXPECT_FALSE(fs::exists(dir.file("cancelled.pdf")));
}

}  // namespace
}  // namespace kvarol
