// A site's record as chart geometry: bars and folded columns, shaded
// stretches, conflict marks, the ticks of both axes, the slot under a
// pixel, and the ranges zooming and panning give.
#include "views/series_chart.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace kvarol::chart {
namespace {

constexpr Minutes kH = 60, kD = 24 * 60;
// 2026-01-01 00:00 in minutes since 2000-01-01.
constexpr Minutes k2026 = (26 * 365 + 7) * kD;

// Slots an hour apart from `from`, one per letter: M measured, C conflict,
// O off, E empty, L lost, U unread; measured ones carry `value`.
ChartData Hours(Minutes from, const std::string& states, double value = 1.0) {
  ChartData d;
  d.step = kH;
  for (size_t i = 0; i < states.size(); ++i) {
    const auto s = static_cast<SlotState>(std::string("MCOELU").find(states[i]));
    d.slotList.push_back({from + Minutes(i) * kH, s, IsShaded(s) ? std::nullopt : std::optional<double>(value)});
  }
  return d;
}

ChartData Year(Fold fold) {
  ChartData d = Hours(k2026, std::string(8760, 'M'));
  d.fold = fold;
  return d;
}

TEST(SeriesChartTimeAxis, UnitFollowsTheSpan) {
  struct Case {
    Minutes span;
    TimeUnit unit;
    int every;
    const char* first;  // label of the first tick (the view starts 2026-01-01)
    int firstPos;
    const char* second;
  };
  const Case cases[] = {
      {kD, TimeUnit::Hour, 2, "01.01", 50, "02:00"},
      {7 * kD, TimeUnit::Hour, 12, "01.01", 50, "12:00"},
      // Every other day counted from 2000-01-01: the even days of 2026.
      {30 * kD, TimeUnit::Day, 2, "02.01", 90, "04.01"},
      {365 * kD, TimeUnit::Month, 1, "01.2026", 50, "02.2026"},
      {10 * 365 * kD, TimeUnit::Year, 1, "2026", 50, "2027"},
  };
  const Rect plot{50, 10, 1200, 400};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.span);
    const ChartLayout l = LayOutChart(Hours(k2026, "M"), {k2026, k2026 + c.span}, plot);
    EXPECT_EQ(l.timeUnit, c.unit);
    EXPECT_EQ(l.timeEvery, c.every);
    ASSERT_GE(l.timeTicks.size(), 2u);
    EXPECT_EQ(l.timeTicks[0].label, c.first);
    EXPECT_EQ(l.timeTicks[0].pos, c.firstPos);
    EXPECT_EQ(l.timeTicks[1].label, c.second);
    // Ticks never crowd their labels.
    for (size_t i = 1; i < l.timeTicks.size(); ++i) EXPECT_GE(l.timeTicks[i].pos - l.timeTicks[i - 1].pos, 60);
  }
}

TEST(SeriesChartTimeAxis, MonthTicksStandOnTheFirstOfTheMonth) {
  // A year from 15 March: the first tick is 1 April, 17 days in, the next
  // 1 May, on a view of 365 days over 1200 pixels.
  const Minutes from = k2026 + (31 + 28 + 14) * kD;
  const ChartLayout l = LayOutChart(Hours(from, "M"), {from, from + 365 * kD}, {0, 0, 1200, 300});
  ASSERT_GE(l.timeTicks.size(), 12u);
  EXPECT_EQ(l.timeTicks[0].label, "04.2026");
  EXPECT_EQ(l.timeTicks[0].pos, 17 * 1200 / 365);
  EXPECT_EQ(l.timeTicks[1].label, "05.2026");
  EXPECT_EQ(l.timeTicks[1].pos, 47 * 1200 / 365);
  EXPECT_EQ(l.timeTicks[9].label, "01.2027");
}

TEST(SeriesChartValueAxis, NiceSteps) {
  struct Case {
    double low, high;
    double axisLow, axisHigh;
    std::vector<std::string> labels;
  };
  const Case cases[] = {
      {0, 7.3, 0, 8, {"0", "1", "2", "3", "4", "5", "6", "7", "8"}},
      {0, 0.37, 0, 0.4, {"0.00", "0.05", "0.10", "0.15", "0.20", "0.25", "0.30", "0.35", "0.40"}},
      {-2, 3, -2, 3, {"-2", "-1", "0", "1", "2", "3"}},
      {0, 1200, 0, 1200, {"0", "200", "400", "600", "800", "1000", "1200"}},
      {0, 0, 0, 1, {"0.0", "0.2", "0.4", "0.6", "0.8", "1.0"}},  // nothing measured
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.high);
    ChartData d = Hours(k2026, "MM");
    d.slotList[0].value = c.low;
    d.slotList[1].value = c.high;
    const ChartLayout l = LayOutChart(d, {k2026, k2026 + 2 * kH}, {0, 0, 100, 300});
    EXPECT_DOUBLE_EQ(l.low, c.axisLow);
    EXPECT_NEAR(l.high, c.axisHigh, 1e-9);
    std::vector<std::string> labels;
    for (const Tick& t : l.valueTicks) labels.push_back(t.label);
    EXPECT_EQ(labels, c.labels);
    EXPECT_EQ(l.valueTicks.front().pos, 300);  // the lowest at the bottom
    EXPECT_EQ(l.valueTicks.back().pos, 0);
  }
}

TEST(SeriesChartBars, OneBarPerSlotWithAGapWhenWide) {
  ChartData d = Hours(k2026, "MMEM");
  d.slotList[0].value = 4;
  d.slotList[1].value = 2;
  d.slotList[3].value = -1;
  const ChartLayout l = LayOutChart(d, {k2026, k2026 + 4 * kH}, {10, 0, 40, 250});
  EXPECT_FALSE(l.folded);
  ASSERT_EQ(l.bars.size(), 3u);
  // Axis -1..4 in steps of 1 over 250 px: 50 px a unit, zero at y 200.
  EXPECT_EQ(l.zeroY, 200);
  const auto same = [](const Bar& a, const Bar& b) { return a.x1 == b.x1 && a.x2 == b.x2 && a.y1 == b.y1 && a.y2 == b.y2; };
  EXPECT_TRUE(same(l.bars[0], {10, 19, 0, 200}));
  EXPECT_TRUE(same(l.bars[1], {20, 29, 100, 200}));
  EXPECT_TRUE(same(l.bars[2], {40, 49, 200, 250}));  // below zero
}

TEST(SeriesChartBars, FoldedColumnsSumConsumptionAndTakeTheHighestLevel) {
  struct Case {
    Fold fold;
    double high;  // the axis: the columns' largest value, rounded up
  };
  for (const Case& c : {Case{Fold::Sum, 10}, Case{Fold::Max, 1}}) {
    ChartData d = Year(c.fold);
    d.slotList[100].value = 0.5;  // a lower level does not pull the column down
    const ChartLayout l = LayOutChart(d, Extent(d), {0, 0, 1000, 200});
    EXPECT_TRUE(l.folded);
    EXPECT_EQ(l.bars.size(), 1000u);  // one a column: 8.76 hours each
    EXPECT_DOUBLE_EQ(l.high, c.high);
    for (const Bar& b : l.bars) EXPECT_EQ(b.x2 - b.x1, 1);
  }
}

TEST(SeriesChartShades, StretchesPerStateAndMarksOnConflicts) {
  const ChartData d = Hours(k2026, "MMOOELLUUC");
  const ChartLayout l = LayOutChart(d, {k2026, k2026 + 10 * kH}, {0, 0, 100, 50});
  ASSERT_EQ(l.shades.size(), 4u);
  const struct {
    int x1, x2;
    SlotState state;
  } expected[] = {{20, 40, SlotState::Off}, {40, 50, SlotState::Empty}, {50, 70, SlotState::Lost}, {70, 90, SlotState::Unread}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(l.shades[i].x1, expected[i].x1) << i;
    EXPECT_EQ(l.shades[i].x2, expected[i].x2) << i;
    EXPECT_EQ(l.shades[i].state, expected[i].state) << i;
  }
  EXPECT_EQ(l.conflicts, std::vector<int>{95});
  EXPECT_EQ(l.bars.size(), 3u);  // the conflict has its bar too
}

TEST(SeriesChartShades, ALostHourInAYearStaysVisibleAndNeighboursMerge) {
  ChartData d = Year(Fold::Sum);
  d.slotList[4000] = {d.slotList[4000].at, SlotState::Lost, std::nullopt};
  // Two off hours with a measured one between fall into neighbouring
  // columns: one stretch.
  d.slotList[6000] = {d.slotList[6000].at, SlotState::Off, std::nullopt};
  d.slotList[6002] = {d.slotList[6002].at, SlotState::Off, std::nullopt};
  const ChartLayout l = LayOutChart(d, Extent(d), {0, 0, 1000, 200});
  ASSERT_EQ(l.shades.size(), 2u);
  EXPECT_EQ(l.shades[0].state, SlotState::Lost);
  EXPECT_EQ(l.shades[0].x2 - l.shades[0].x1, 1);
  EXPECT_EQ(l.shades[0].x1, 4000 * 1000 / 8760);
  EXPECT_EQ(l.shades[1].state, SlotState::Off);
  EXPECT_EQ(l.shades[1].x1, 6000 * 1000 / 8760);
}

TEST(SeriesChartPointer, SlotUnderAColumn) {
  const ChartData d = Hours(k2026, "MMLM");
  const Rect plot{10, 0, 80, 50};  // 20 px an hour
  const TimeRange view{k2026, k2026 + 4 * kH};
  struct Case {
    int x;
    std::optional<size_t> slot;
  };
  for (const Case& c : {Case{10, 0}, Case{29, 0}, Case{30, 1}, Case{55, 2}, Case{89, 3}, Case{9, std::nullopt},
                        Case{90, std::nullopt}}) {
    EXPECT_EQ(SlotAt(d, view, plot, c.x), c.slot) << c.x;
  }
  // A view beyond the record has no slot under it.
  EXPECT_EQ(SlotAt(d, {k2026 + 10 * kH, k2026 + 14 * kH}, plot, 50), std::nullopt);
  // Zoomed out, the column's first slot.
  const ChartData year = Year(Fold::Sum);
  EXPECT_EQ(SlotAt(year, Extent(year), {0, 0, 876, 50}, 1), 10u);
}

TEST(SeriesChartNavigation, PresetsZoomAndPan) {
  const TimeRange extent{k2026, k2026 + 100 * kD};
  EXPECT_EQ(PresetRange(Preset::Week, extent), (TimeRange{extent.to - 7 * kD, extent.to}));
  EXPECT_EQ(PresetRange(Preset::Year, extent), extent);  // shorter than a year: all of it
  EXPECT_EQ(PresetRange(Preset::All, extent), extent);

  struct ZoomCase {
    TimeRange view;
    Minutes anchor;
    double factor;
    TimeRange expected;
  };
  const TimeRange week{k2026 + 50 * kD, k2026 + 57 * kD};
  const ZoomCase zooms[] = {
      // In by half around the middle of the week: the middle stays.
      {week, week.from + 84 * kH, 0.5, {week.from + 42 * kH, week.from + 126 * kH}},
      // Around its start: the start stays.
      {week, week.from, 0.5, {week.from, week.from + 84 * kH}},
      // No closer than the least span.
      {week, week.from, 0.0001, {week.from, week.from + 6 * kH}},
      // Out beyond the record: all of it, not more.
      {week, week.from, 100, extent},
      // Out near the end: pushed back inside.
      {{extent.to - kD, extent.to}, extent.to, 3, {extent.to - 3 * kD, extent.to}},
  };
  for (const ZoomCase& c : zooms)
    EXPECT_EQ(Zoom(c.view, c.anchor, c.factor, extent, 6 * kH), c.expected) << c.factor;

  EXPECT_EQ(Pan(week, kD, extent), (TimeRange{week.from + kD, week.to + kD}));
  EXPECT_EQ(Pan(week, -1000 * kD, extent), (TimeRange{extent.from, extent.from + 7 * kD}));
  EXPECT_EQ(Pan(week, 1000 * kD, extent), (TimeRange{extent.to - 7 * kD, extent.to}));
}

TEST(SeriesChartSamples, LinesPerSeriesAndTheNearestSample) {
  ChartData d;
  d.samples = {{k2026, 1, 10}, {k2026 + 10, 1, 20}, {k2026 + 20, 1, 20}, {k2026 + 30, 2, 5}, {k2026 + 40, 2, 0}};
  const TimeRange view{k2026, k2026 + 50};
  const ChartLayout l = LayOutChart(d, view, {0, 0, 100, 100});
  ASSERT_EQ(l.lines.size(), 2u);
  // Axis 0..20 in steps of 10, 2 px a minute.
  EXPECT_EQ(l.lines[0], (std::vector<Point>{{0, 50}, {20, 0}, {40, 0}}));
  EXPECT_EQ(l.lines[1], (std::vector<Point>{{60, 75}, {80, 100}}));
  EXPECT_EQ(SampleAt(d, view, {0, 0, 100, 100}, 23), 1u);
  EXPECT_EQ(SampleAt(d, view, {0, 0, 100, 100}, 31), std::nullopt);  // nothing within reach
  EXPECT_EQ(Extent(d), (TimeRange{k2026, k2026 + 41}));
}

}  // namespace
}  // namespace kvarol::chart
