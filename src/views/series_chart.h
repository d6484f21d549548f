// The geometry of a site's record drawn as a chart: bars of the slots (an
// hour's or a day's consumption, or a level), the stretches of slots that
// hold no value shaded by their state, marks on conflicting slots, the
// axes with their ticks, or for a portable flowmeter the lines of its
// samples; and the slot under a pixel column. Plain numbers in, pixel
// coordinates out: a thin painter draws them on the screen, an image or a
// printer page, and tests read them directly.
//
// Times are whole minutes of local civil time since 2000-01-01 00:00 (the
// records' clock). Pixels: x to the right, y downwards; a bar or a shaded
// stretch covers x1..x2 - 1 and y1..y2 - 1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kvarol::chart {

using Minutes = int64_t;

// The states of a slot, in the records' order.
enum class SlotState { Measured, Conflict, Off, Empty, Lost, Unread };
// The states drawn as shaded stretches, in the legend's order.
inline constexpr SlotState kShadedStates[] = {SlotState::Off, SlotState::Empty, SlotState::Lost, SlotState::Unread};
inline bool IsShaded(SlotState s) { return s != SlotState::Measured && s != SlotState::Conflict; }

struct Slot {
  Minutes at = 0;  // its start
  SlotState state = SlotState::Lost;
  std::optional<double> value;  // the bar; none draws none
};

// A point of the portable flowmeter's measurement series.
struct Sample {
  Minutes at = 0;
  int series = 0;
  double value = 0;
};

// How the slots that fall into one pixel column make its bar.
enum class Fold {
  Sum,  // consumption: the column's bar is what was consumed within it
  Max,  // a level: the highest level within the column
};

struct ChartData {
  Minutes step = 60;            // a slot's length
  std::vector<Slot> slotList;   // ascending, one per step
  std::vector<Sample> samples;  // ascending; drawn as lines when there are no slots
  Fold fold = Fold::Sum;
};

struct TimeRange {
  Minutes from = 0, to = 0;  // [from, to)
  Minutes Span() const { return to - from; }
  bool operator==(const TimeRange&) const = default;
};

struct Rect {
  int x = 0, y = 0, width = 0, height = 0;
  int Right() const { return x + width; }
  int Bottom() const { return y + height; }
};

struct Bar {
  int x1 = 0, x2 = 0, y1 = 0, y2 = 0;
};

// A stretch of slots of one shaded state, over the plot's whole height.
struct Shade {
  int x1 = 0, x2 = 0;
  SlotState state = SlotState::Lost;
};

struct Point {
  int x = 0, y = 0;
  bool operator==(const Point&) const = default;
};

// A tick of an axis: its pixel (x on the time axis, y on the value axis)
// and its label.
struct Tick {
  int pos = 0;
  std::string label;
};

enum class TimeUnit { Hour, Day, Month, Year };

struct ChartLayout {
  Rect plot;
  std::vector<Shade> shades;
  std::vector<Bar> bars;
  std::vector<int> conflicts;             // x of a mark above each conflicting slot (one per column)
  std::vector<std::vector<Point>> lines;  // samples: one line per run of a series
  TimeUnit timeUnit = TimeUnit::Hour;
  int timeEvery = 1;  // ticks every so many units
  std::vector<Tick> timeTicks, valueTicks;
  double low = 0, high = 1;  // the value axis, bottom and top of the plot
  int zeroY = 0;             // where the bars stand
  bool folded = false;       // more slots than pixel columns: a bar per column
};

// The time the record covers: from its first slot (or sample) to the end
// of its last; empty without data.
TimeRange Extent(const ChartData& data);

// Lays out `view` of the data in the plot rectangle. When more slots fall
// into the view than the plot has pixel columns, each column gets one bar
// made by the data's fold (the sum of the consumption in it, or the
// highest level), so the work and the bars stay bounded by the width
// whatever the span; a shaded stretch is at least one pixel wide, so a
// single lost hour in a year stays visible.
ChartLayout LayOutChart(const ChartData& data, TimeRange view, Rect plot);

// The time at the left edge of pixel column x.
Minutes TimeAtX(TimeRange view, Rect plot, int x);
// The slot under pixel column x, or for samples the one nearest to it
// within a few pixels; nullopt outside the plot or where there is none.
std::optional<size_t> SlotAt(const ChartData& data, TimeRange view, Rect plot, int x);
std::optional<size_t> SampleAt(const ChartData& data, TimeRange view, Rect plot, int x);

// The ranges the window offers, ending with the record: a day, a week,
// 30 days, 365 days, or all of it.
enum class Preset { Day, Week, Month, Year, All };
TimeRange PresetRange(Preset preset, TimeRange extent);

// The view scaled by `factor` (below 1 zooms in) around `anchor`, which
// stays at its place; never shorter than `minSpan`, never beyond the
// extent.
TimeRange Zoom(TimeRange view, Minutes anchor, double factor, TimeRange extent, Minutes minSpan);
// The view moved by `by` minutes (later for a positive one), kept within
// the extent.
TimeRange Pan(TimeRange view, Minutes by, TimeRange extent);

}  // namespace kvarol::chart
