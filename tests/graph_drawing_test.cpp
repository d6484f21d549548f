// The archive graph as drawing primitives: geometry, colours and texts of
// the bar charts, the series curve and both printouts.
#include "views/graph_drawing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "app/graph_inputs.h"
#include "archive/value_format.h"
#include "simkit/archive_builder.h"

namespace kvarol {
namespace {

using namespace graph_colors;

}  // namespace

void PrintTo(const Primitive& p, std::ostream* os) {
  static const char* const kNames[] = {"Line", "Rectangle", "Fill", "Text"};
  *os << kNames[int(p.shape)] << " (" << p.x1 << ", " << p.y1 << ")-(" << p.x2 << ", " << p.y2 << ") pen "
      << int(p.pen.r) << "," << int(p.pen.g) << "," << int(p.pen.b) << " w" << p.penWidth << " fill "
      << int(p.fill.r) << "," << int(p.fill.g) << "," << int(p.fill.b) << " \"" << p.text << "\"";
}

namespace {

std::vector<Primitive> Select(const DrawList& list, Shape shape) {
  std::vector<Primitive> out;
  for (const auto& p : list)
    if (p.shape == shape) out.push_back(p);
  return out;
}

bool HasLine(const DrawList& list, int x1, int y1, int x2, int y2, Rgb pen) {
  return std::any_of(list.begin(), list.end(), [&](const Primitive& p) {
    return p.shape == Shape::Line && p.x1 == x1 && p.y1 == y1 && p.x2 == x2 && p.y2 == y2 && p.pen == pen;
  });
}

// ------------------------------------------------------------ bar charts

TEST(BarChartGeometry, TheWindowOf442By296) {
  GraphTables t;
  t.HourlyMeans[1] = -0.5f;
  t.HourlyMeans[2] = 0.0f;
  t.HourlyMeans[3] = 1.0f;
  t.HourlyMeans[4] = 1.5f;  // higher than the chart: not clipped
  t.DailyMeans[1] = 0.25f;
  GraphLines lines{"hourly", "daily"};
  const ScreenMetrics m{434, 269, 13, 21};
  DrawList d = DrawBarCharts(m, t, lines);

  // dH = round(394 / 24) = 16, dD = round(394 / 30) = 13, R = round(124.5) = 124.
  // Hourly chart: top 13 + 15 = 28, bottom 124 - 15 = 109, height 81.
  // Daily chart: top 124 + 28 = 152, bottom 152 + 81 = 233.
  EXPECT_TRUE(HasLine(d, 20, 109, 20, 28, kPurple));
  EXPECT_TRUE(HasLine(d, 20, 28, 404, 28, kPurple));
  EXPECT_TRUE(HasLine(d, 404, 28, 404, 109, kPurple));
  EXPECT_TRUE(HasLine(d, 20, 233, 20, 152, kPurple));
  EXPECT_TRUE(HasLine(d, 410, 152, 410, 233, kPurple));

  auto fills = Select(d, Shape::Fill);
  ASSERT_GE(fills.size(), 2u);
  EXPECT_EQ(fills[0], (Primitive{Shape::Fill, 20, 28, 404, 109, kPurple, 1, kWhite, ""}));
  EXPECT_EQ(fills[1], (Primitive{Shape::Fill, 20, 152, 410, 233, kPurple, 1, kWhite, ""}));

  auto texts = Select(d, Shape::Text);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0], (Primitive{Shape::Text, 20, 5, 20, 5, kPurple, 1, kTitleBackground, "hourly"}));
  EXPECT_EQ(texts[1], (Primitive{Shape::Text, 20, 129, 20, 129, kPurple, 1, kTitleBackground, "daily"}));

  auto rects = Select(d, Shape::Rectangle);
  ASSERT_EQ(rects.size(), 24u + 30u);
  // Bar 1, mean -0.5: h = trunc(0.5 * 81) = 40; its outline takes the fill
  // current before it (the title background), its inside the bar colour.
  EXPECT_EQ(rects[0], (Primitive{Shape::Rectangle, 19, 69, 36, 109, kPurple, 1, kTitleBackground, ""}));
  EXPECT_EQ(fills[2], (Primitive{Shape::Fill, 21, 70, 35, 108, kPurple, 1, kNegative, ""}));
  // Bar 2, mean 0: empty outline and fill, black from now on.
  EXPECT_EQ(rects[1], (Primitive{Shape::Rectangle, 35, 109, 52, 109, kPurple, 1, kNegative, ""}));
  EXPECT_EQ(fills[3].fill, kBlack);
  // Bar 3, full height; bar 4 above the chart.
  EXPECT_EQ(rects[2], (Primitive{Shape::Rectangle, 51, 28, 68, 109, kPurple, 1, kBlack, ""}));
  EXPECT_EQ(fills[4], (Primitive{Shape::Fill, 53, 29, 67, 108, kPurple, 1, kPositive, ""}));
  EXPECT_EQ(rects[3].y1, 109 - 121);
  // Daily bar 1 starts on the blue fill, 0.25 of 81 = 20 high.
  EXPECT_EQ(rects[24], (Primitive{Shape::Rectangle, 19, 213, 33, 233, kPurple, 1, kBlue, ""}));

  // Ticks under both charts, the last at the right ends.
  for (int k = 0; k <= 24; ++k) EXPECT_TRUE(HasLine(d, 20 + 16 * k, 109, 20 + 16 * k, 113, kPurple)) << k;
  for (int k = 0; k <= 30; ++k) EXPECT_TRUE(HasLine(d, 20 + 13 * k, 233, 20 + 13 * k, 237, kPurple)) << k;
}

TEST(BarChartGeometry, FollowsTheWindowSize) {
  struct Case {
    int w, h, th;
    int dH, dD, r;
  };
  const Case cases[] = {
      {434, 269, 13, 16, 13, 124},
      {424, 270, 13, 16, 13, 125},  // 384/24 = 16, 384/30 = 12.8
      {460, 290, 15, 18, 14, 135},  // 420/24 = 17.5 -> 18 (half to even), R = 135
      {436, 268, 13, 16, 13, 124},  // 396/24 = 16.5 -> 16, 396/30 = 13.2, 248/2 = 124
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    DrawList d = DrawBarCharts({c.w, c.h, c.th, 21}, GraphTables{}, GraphLines{});
    EXPECT_TRUE(HasLine(d, 20 + 24 * c.dH, c.th + 15, 20 + 24 * c.dH, c.r - 15, kPurple));
    EXPECT_TRUE(HasLine(d, 20 + 30 * c.dD, c.r + c.th + 15, 20 + 30 * c.dD, c.r - 15 + c.r, kPurple));
    auto texts = Select(d, Shape::Text);
    EXPECT_EQ(texts[1].y1, c.r + 5);
  }
}

TEST(BarChartGeometry, BrokenMeansStayOnTheSurface) {
  GraphTables t;
  t.HourlyMeans[1] = std::numeric_limits<float>::quiet_NaN();
  t.HourlyMeans[2] = std::numeric_limits<float>::infinity();
  t.DailyMeans[1] = -1e30f;
  DrawList d = DrawBarCharts({434, 269, 13, 21}, t, GraphLines{});
  auto rects = Select(d, Shape::Rectangle);
  EXPECT_EQ(rects[0].y1, 109);  // NaN: no height
  EXPECT_GT(rects[1].y1, -2000000);
}

TEST(BarChartTitles, TextsForEveryKindAndWindow) {
  GraphTables t;
  t.HourlyWindow = {{5, 3, 14}, {6, 3, 13}};
  t.DailyWindow = {};  // start day 0: no means
  struct Case {
    int kind;
    float value, level;
    bool known;
    const char* hourly;
    const char* daily;
  };
  const Case cases[] = {
      {3, 120.0f, 0, false, "Среднечасовые значения // MAX: 120куб.м/ч // 5.3-14:00...6.3-13:00",
       "Среднесуточные значения // MAX: 120куб.м/ч // Нет данных"},
      {1, 112.5f, 0, true, "Среднечасовые значения // MAX: 112куб.м/ч // 5.3-14:00...6.3-13:00",
       "Среднесуточные значения // MAX: 112куб.м/ч // Нет данных"},
      {5, 4000.0f, 3.5f, true, "Среднечасовые значения // MAX: 4000л // 5.3-14:00...6.3-13:00",
       "Среднесуточные значения // MAX: 4000л // Нет данных"},
      {5, 4000.0f, 3.5f, false, "Среднечасовые значения // MAX: 4м // 5.3-14:00...6.3-13:00",
       "Среднесуточные значения // MAX: 4м // Нет данных"},
      {5, 4000.0f, 2.5f, false, "Среднечасовые значения // MAX: 2м // 5.3-14:00...6.3-13:00",
       "Среднесуточные значения // MAX: 2м // Нет данных"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hourly);
    auto titles = BarChartTitles(c.kind, t, c.value, c.level, c.known);
    EXPECT_EQ(titles[0], c.hourly);
    EXPECT_EQ(titles[1], c.daily);
  }
}

// ------------------------------------------------------------ series curve

// A kind-4 image with series of the given sample minutes, one after the
// other, each with a sampling period of 10 minutes.
std::vector<uint8_t> PortableImage(const std::vector<std::vector<int>>& seriesMinutes,
                                   const std::vector<std::vector<float>>& flows = {}) {
  ArchiveBuilder b(4);
  int first = 0;
  for (size_t s = 0; s < seriesMinutes.size(); ++s) {
    b.SetSeries(int(s) + 1, uint16_t(first), 150.0f, 2, 3, 10, 0);
    for (size_t i = 0; i < seriesMinutes[s].size(); ++i) {
      float flow = flows.size() > s ? flows[s][i] : 10.0f * float(i + 1);
      b.SetSample(first + int(i), flow, Stamp{5, 3, 14, seriesMinutes[s][i]});
    }
    first += int(seriesMinutes[s].size());
  }
  if (seriesMinutes.size() < 12) b.SetSeriesFirst(int(seriesMinutes.size()) + 1, 65535);
  b.EraseSample(first);
  return b.DirectFile();
}

TEST(SeriesCurve, AGapGetsARedLineAndNoJoin) {
  auto image = PortableImage({{0, 10, 20, 40}}, {{10, 20, 40, 40}});
  FlowPage flow = ExtractFlowPage(image, 0);
  ASSERT_FALSE(flow.noData);
  ASSERT_EQ(flow.values.size(), 4u);
  GraphLines lines{"1", "2", "3", "4", "5", "6"};
  const ScreenMetrics m{434, 269, 13, 21};
  DrawList d = DrawSeriesCurve(m, lines, flow);

  // Text tops 18, 33, 48, 63, 81, 96; plot 111..246 (269 - 21 - 2), height 135.
  auto texts = Select(d, Shape::Text);
  ASSERT_EQ(texts.size(), 6u);
  const int tops[6] = {18, 33, 48, 63, 81, 96};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(texts[k].y1, tops[k]);
  auto rects = Select(d, Shape::Rectangle);
  EXPECT_EQ(rects[0], (Primitive{Shape::Rectangle, 20, 111, 414, 246, kPurple, 1, kTitleBackground, ""}));

  // s = 394 / 3 as a single-precision real (131.33333 rounded down), so the
  // points lie at x 20, 151, 282 and 413; y = 246 - trunc(135 v).
  const int ys[4] = {246 - 33, 246 - 67, 246 - 135, 246 - 135};
  const int xs[4] = {20, 151, 282, 413};
  EXPECT_TRUE(HasLine(d, xs[0], ys[0], xs[1], ys[1], kBlue));
  EXPECT_TRUE(HasLine(d, xs[1], ys[1], xs[2], ys[2], kBlue));
  // Halfway between the third and the fourth point: 20 + trunc(2.5 s) = 348.
  EXPECT_TRUE(HasLine(d, 348, 246, 348, 111, kRed));
  EXPECT_FALSE(HasLine(d, xs[2], ys[2], xs[3], ys[3], kBlue));
  // One marker per point, blue outline and blue fill.
  auto markers = std::vector<Primitive>(rects.begin() + 1, rects.end());
  ASSERT_EQ(markers.size(), 4u);
  for (int k = 0; k < 4; ++k) {
    EXPECT_EQ(markers[k], (Primitive{Shape::Rectangle, xs[k] - 2, ys[k] - 2, xs[k] + 2, ys[k] + 2, kBlue, 1, kBlue, ""}))
        << k;
  }
}

TEST(SeriesCurve, WithoutDataOnlyTheHeaderAndTheEmptyFrame) {
  auto image = PortableImage({{0, 10}});
  FlowPage flow = ExtractFlowPage(image, 3);
  ASSERT_TRUE(flow.noData);
  DrawList d = DrawSeriesCurve({434, 269, 13, 21}, GraphLines{}, flow);
  EXPECT_EQ(Select(d, Shape::Text).size(), 6u);
  EXPECT_EQ(Select(d, Shape::Rectangle).size(), 1u);
  EXPECT_TRUE(Select(d, Shape::Line).empty());
  EXPECT_TRUE(PrintSeriesCurve(GraphLines{}, flow).empty());
}

TEST(SeriesCurve, ASingleSampleIsOnePointAtTheLeftEdge) {
  auto image = PortableImage({{0}});
  FlowPage flow = ExtractFlowPage(image, 0);
  ASSERT_EQ(flow.values.size(), 1u);
  DrawList d = DrawSeriesCurve({434, 269, 13, 21}, GraphLines{}, flow);
  auto rects = Select(d, Shape::Rectangle);
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[1].x1, 18);
  EXPECT_EQ(rects[1].y1, 111 - 2);
  auto printed = Select(PrintSeriesCurve(GraphLines{}, flow), Shape::Rectangle);
  ASSERT_EQ(printed.size(), 2u);
  EXPECT_EQ(printed[1], (Primitive{Shape::Rectangle, 196, 316, 204, 324, kBlack, 1, kWhite, ""}));
}

TEST(SeriesCurve, HeaderLinesUseTheLocaleSeparator) {
  ArchiveBuilder b(4);
  b.SetSeries(1, 0, 150.0f, 4, 6, 20, 0);
  b.SetSample(0, 12.34f, Stamp{5, 3, 14, 20});
  b.SetSample(1, 6.0f, Stamp{6, 3, 10, 0});
  b.EraseSample(2);
  auto image = b.DirectFile();
  FlowPage flow = ExtractFlowPage(image, 0);
  GraphLines lines = SeriesHeaderLines(image, 0, flow, ',');
  EXPECT_EQ(lines[0], "Внутренний диаметр трубопровода - 150 мм");
  EXPECT_EQ(lines[1], "Тип жидкости - мазут при 60..100 град.");
  EXPECT_EQ(lines[2], "Срок эксплуатации трубопровода - не более 2лет");
  EXPECT_EQ(lines[3], "Период дискретизации - 20мин.");
  EXPECT_EQ(lines[4], "***** ЗАВИСИМОСТЬ РАСХОДА ОТ ВРЕМЕНИ *****");
  EXPECT_EQ(lines[5], " MAX: 12,34 куб.м/ч // ИНТЕРВАЛ: от 05.03-14:20 до 06.03-10:00");
  EXPECT_EQ(SeriesHeaderLines(image, 0, flow, '.')[5].substr(0, 11), " MAX: 12.34");

  // Unknown codes give empty lines; a page without data says so.
  b.SetSeries(1, 0, 150.0f, 9, 0, 20, 0);
  image = b.DirectFile();
  FlowPage none = ExtractFlowPage(image, 5);
  lines = SeriesHeaderLines(image, 0, none, ',');
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[5], " MAX: 0,00 куб.м/ч // ИНТЕРВАЛ: нет данных");
}

TEST(SeriesCurve, PagingButtonsFollowThePage) {
  std::vector<std::vector<int>> three(3, {0, 10, 20});
  std::vector<std::vector<int>> twelve(12, {0, 10});
  struct Case {
    const std::vector<std::vector<int>>* series;
    uint16_t page;
    bool prev, next;
  };
  const Case cases[] = {
      {&three, 0, false, true},
      {&three, 1, true, true},
      {&three, 2, true, false},
      {&twelve, 11, true, false},
      // Page 4 of an archive of 3 series: empty, last page.
      {&three, 4, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.series->size() << " series, page " << c.page);
    RunState run;
    run.InstrumentType = 4;
    auto image = PortableImage(*c.series);
    run.ArchiveBuffer.assign(image.begin(), image.end());
    GraphState gs;
    gs.page = c.page;
    GraphPicture pic = PaintGraph(GraphInputsFrom(run), gs, {434, 269, 13, 21}, ',');
    EXPECT_TRUE(pic.pagingShown);
    EXPECT_EQ(pic.prevEnabled, c.prev);
    EXPECT_EQ(pic.nextEnabled, c.next);
    EXPECT_EQ(gs.lines[4], "***** ЗАВИСИМОСТЬ РАСХОДА ОТ ВРЕМЕНИ *****");
  }
}

TEST(PaintGraph, KindDecidesWhatIsDrawn) {
  for (int kind : {1, 2, 3, 4, 5}) {
    SCOPED_TRACE(kind);
    RunState run;
    run.InstrumentType = uint8_t(kind);
    run.FullScaleValue = 120;
    run.FullScaleKnown = true;
    GraphState gs;
    GraphPicture pic = PaintGraph(GraphInputsFrom(run), gs, {434, 269, 13, 21}, '.');
    EXPECT_EQ(pic.pagingShown, kind == 4);
    EXPECT_EQ(pic.items.empty(), kind == 2);
    if (kind != 2 && kind != 4) {
      EXPECT_EQ(gs.lines[0].rfind("Среднечасовые значения // MAX: 120", 0), 0u);
    }
    // Printing: bar charts for 1, 3 and 5 (the level meter too), the curve
    // for 4, nothing for 2.
    DrawList printed = PrintGraph(GraphInputsFrom(run), gs);
    EXPECT_EQ(printed.empty(), kind == 2 || kind == 4) << "kind 4 here has no series";
  }
}

// ------------------------------------------------------------ printouts

TEST(GraphPrintout, BarChartsInPrinterUnits) {
  GraphTables t;
  t.HourlyMeans[1] = 0.0f;
  t.HourlyMeans[2] = -0.3f;
  t.HourlyMeans[3] = 1.0f;
  t.DailyMeans[30] = 0.5f;
  DrawList d = PrintBarCharts(t, GraphLines{"h", "d"});
  // Closed frames with their ticks.
  EXPECT_TRUE(HasLine(d, 150, 50, 150, 550, kBlack));
  EXPECT_TRUE(HasLine(d, 1350, 550, 1350, 50, kBlack));
  EXPECT_TRUE(HasLine(d, 1350, 50, 150, 50, kBlack));
  EXPECT_TRUE(HasLine(d, 150, 650, 150, 1150, kBlack));
  EXPECT_TRUE(HasLine(d, 150 + 50 * 24, 550, 150 + 50 * 24, 554, kBlack));
  EXPECT_TRUE(HasLine(d, 150 + 40 * 30, 1150, 150 + 40 * 30, 1154, kBlack));
  auto texts = Select(d, Shape::Text);
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(texts[0].x1, 150);
  EXPECT_EQ(texts[0].y1, 10);
  EXPECT_EQ(texts[1].y1, 610);

  auto wide = [&] {
    std::vector<Primitive> out;
    for (const auto& p : d)
      if (p.penWidth == 6) out.push_back(p);
    return out;
  }();
  // 24 + 30 bars minus the negative one, three lines each.
  ASSERT_EQ(wide.size() % 3, 1u) << "the daily title is drawn with width 6 too";
  EXPECT_TRUE(HasLine(d, 200, 550, 200, 550, kBlack));  // mean 0: a line along the bottom
  EXPECT_FALSE(HasLine(d, 250, 550, 250, 400, kBlack));  // -0.3: left out
  EXPECT_TRUE(HasLine(d, 300, 550, 300, 50, kBlack));
  EXPECT_TRUE(HasLine(d, 300, 50, 250, 50, kBlack));
  EXPECT_TRUE(HasLine(d, 250, 50, 250, 550, kBlack));
  EXPECT_TRUE(HasLine(d, 1350, 1150, 1350, 900, kBlack));
  EXPECT_EQ((wide.size() - 1) / 3, 53u);
}

TEST(GraphPrintout, DashesOfAGapIn101Samples) {
  // Sample 51 (index 50) comes 20 minutes after sample 50: a gap.
  ArchiveBuilder b(4);
  b.SetSeries(1, 0, 100.0f, 1, 1, 10, 0);
  int t = 0;
  for (int i = 0; i < 101; ++i) {
    t += (i == 50) ? 20 : (i == 0 ? 0 : 10);
    b.SetSample(i, 5.0f, Stamp{1, 1, (t / 60) % 24, t % 60});
  }
  b.EraseSample(101);
  auto image = b.DirectFile();
  FlowPage flow = ExtractFlowPage(image, 0);
  ASSERT_EQ(flow.values.size(), 101u);
  DrawList d = PrintSeriesCurve(GraphLines{"a", "b", "c", "d", "e", "f"}, flow);

  auto texts = Select(d, Shape::Text);
  const int ys[6] = {40, 80, 120, 160, 240, 280};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(texts[k].y1, ys[k]);
  // Step 1500 / 100 = 15; the gap's dashes at 200 + trunc(49.5 * 15) = 942.
  std::vector<Primitive> dashes;
  for (const auto& p : Select(d, Shape::Line))
    if (p.x1 == 942 && p.x2 == 942) dashes.push_back(p);
  ASSERT_EQ(dashes.size(), 10u);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(dashes[i].y1, 880 - (i * 56)) << i;
    EXPECT_EQ(dashes[i].y2, 880 - int((i + 0.5) * 56)) << i;
    EXPECT_EQ(dashes[i].penWidth, 1);
  }
  // All flows equal the maximum: the curve runs along the top of the plot
  // with width 4, and no line crosses the gap.
  EXPECT_TRUE(HasLine(d, 200, 320, 215, 320, kBlack));
  EXPECT_FALSE(HasLine(d, 200 + 49 * 15, 320, 200 + 50 * 15, 320, kBlack));
  EXPECT_TRUE(HasLine(d, 200 + 50 * 15, 320, 200 + 51 * 15, 320, kBlack));
  EXPECT_EQ(Select(d, Shape::Rectangle).size(), 1u + 101u);
}

// Every place a decoded real becomes an integer (pixel positions, the
// rounding of the graph's texts, the values display's progress) takes
// reals no integer can hold: damaged memory decodes to them. The
// sanitizer build checks each such conversion, so an unguarded one ends
// the run there.
TEST(OutOfRangeReals, BecomeIntegersOnlyWithinRange) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float huge[] = {inf, -inf, nan, 3e38f, -3e38f, 4.3e9f, -2.2e9f};
  constexpr int kFar = 2000000;  // beyond every surface, yet an int
  for (float v : huge) {
    SCOPED_TRACE(v);
    FlowPage flow;
    flow.noData = false;
    flow.first = 0;
    flow.last = 3;
    flow.values = {v, 0.5f, v, v + 2.0f};  // the last one follows a gap
    for (const DrawList& d : {DrawSeriesCurve({434, 269, 13, 21}, GraphLines{}, flow),
                              PrintSeriesCurve(GraphLines{}, flow)}) {
      for (const Primitive& p : d) {
        EXPECT_LT(std::abs(p.x1), kFar);
        EXPECT_LT(std::abs(p.y1), kFar);
        EXPECT_LT(std::abs(p.x2), kFar);
        EXPECT_LT(std::abs(p.y2), kFar);
      }
    }
    const int rounded = RoundHalfEven(double(v));
    EXPECT_EQ(rounded, std::isnan(v) ? 0 : v > 0 ? 1000000 : -1000000);
    for (int kind : {1, 3, 5}) {
      // As the first and as the second value of a frame, over a full
      // scale that is tiny, so that even a plain value overflows.
      const ValueDisplay a = ComputeValueDisplay(kind, v, 1.0f, 1e-30f, 1e-30f, true, '.');
      const ValueDisplay b = ComputeValueDisplay(kind, 1.0f, v, 1e-30f, 1e-30f, true, '.');
      for (const ValueDisplay& d : {a, b}) {
        EXPECT_GE(d.progress, 0);
        EXPECT_LE(d.progress, 100);
      }
    }
  }
}

}  // namespace
}  // namespace kvarol
