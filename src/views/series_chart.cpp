/*
 * Turns chart data and a time view into pixel geometry for a painter, and turns a pixel column
 * back into the slot or sample under it. LayOutChart places the time ticks, then lays out either
 * slots as bars or samples as lines; both paths take their value scale from NiceAxis and add to
 * one ChartLayout. The binary searches need slots and samples sorted by time. Views are half-open,
 * so a start equal to view.to is outside. Pan, Zoom and PresetRange compute views from the extent
 * of the data, and no state is kept between calls.
 */
#include "views/series_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <utility>

#include "archive/civil_days.h"

namespace kvarol::chart {

namespace {

constexpr Minutes kHourMinutes = 60;
constexpr Minutes kDayMinutes = 24 * 60;
// Ticks of the time axis stand at least this far apart, room for "MM.YYYY".
constexpr int kTimeTickGap = 64;
// And those of the value axis.
constexpr int kValueTickGap = 36;
// A sample is under the cursor this close to it.
constexpr int kSampleReach = 6;

// Minute 0 of the charts is midnight of 1 January 2000; this shifts calendar day numbers to and
// from that origin.
const int64_t kEpochDays = DaysFromCivil(2000, 1, 1);

// Rounds down for negative a too, so times before 2000 fall in the right hour or day: FloorDiv(-1,
// 60) is -1, where plain division gives 0. b must be positive.
Minutes FloorDiv(Minutes a, Minutes b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// The pixel column where time t lies (t clamped to the view).
int XOf(TimeRange view, Rect plot, Minutes t) {
  t = std::clamp(t, view.from, view.to);
  // Multiplying before dividing keeps the fraction until the end. view.to itself maps to plot.x +
  // plot.width, one past the last column, which suits exclusive right edges.
  return plot.x + static_cast<int>((t - view.from) * plot.width / std::max<Minutes>(view.Span(), 1));
}

// Maps values to rows with high at the top: for 0..10 over 200 pixels, 2.5 lands 150 below y. high
// must exceed low, or Y divides by zero.
struct ValueAxis {
  double low = 0, high = 1;
  int y = 0, height = 0;
  int Y(double v) const {
    const double f = (high - v) / (high - low);
    return y + static_cast<int>(std::lround(std::clamp(f, 0.0, 1.0) * height));
  }
};

std::string Format(const char* format, int a, int b = 0) {
  char buf[32];
  std::snprintf(buf, sizeof buf, format, a, b);
  return buf;
}

// The value axis over [low, high], widened to whole steps of 1, 2 or 5
// times a power of ten, with at most `count` steps.
void NiceAxis(double low, double high, int count, ChartLayout& out) {
  // Zero is kept on the axis because bars grow from it. When every value is 0 the next lines widen
  // the axis to 0..1.
  low = std::min(low, 0.0);
  high = std::max(high, 0.0);
  if (high - low <= 0) high = low + 1;
  // For 0..37 and count 5, raw is 7.4 and power 1; 1, 2 and 5 are too small, so the step is 10 and
  // the axis runs 0..40.
  const double raw = (high - low) / std::max(count, 1);
  const double power = std::pow(10.0, std::floor(std::log10(raw)));
  double step = power;
  for (double m : {1.0, 2.0, 5.0, 10.0})
    if (m * power >= raw) {
      step = m * power;
      break;
    }
  out.low = std::floor(low / step) * step;
  out.high = std::ceil(high / step) * step;
  // Just enough decimals to show the step: 0.2 needs one, 0.05 two. The 1e-9 stops rounding noise
  // in the logarithm from adding a digit to 0.1.
  const int decimals = step >= 1 ? 0 : static_cast<int>(std::ceil(-std::log10(step) - 1e-9));
  ValueAxis axis{out.low, out.high, out.plot.y, out.plot.height};
  const int steps = static_cast<int>(std::lround((out.high - out.low) / step));
  for (int k = 0; k <= steps; ++k) {
    const double v = out.low + k * step;
    char buf[48];
    // A tick within half a step of zero is printed as exact 0, since rounding residue could
    // otherwise show as "-0".
    std::snprintf(buf, sizeof buf, "%.*f", decimals, std::abs(v) < step / 2 ? 0.0 : v);
    out.valueTicks.push_back({axis.Y(v), buf});
  }
}

struct TickStep {
  TimeUnit unit;
  int every;
  Minutes nominal;  // about how long
};

// Must stay in ascending order, because TimeTicks takes the first entry that fits. The lengths of
// hours and days are exact and serve as the tick step; those of months and years only judge the
// spacing.
constexpr TickStep kTickSteps[] = {
    {TimeUnit::Hour, 1, kHourMinutes},       {TimeUnit::Hour, 2, 2 * kHourMinutes},
    {TimeUnit::Hour, 3, 3 * kHourMinutes},   {TimeUnit::Hour, 6, 6 * kHourMinutes},
    {TimeUnit::Hour, 12, 12 * kHourMinutes}, {TimeUnit::Day, 1, kDayMinutes},
    {TimeUnit::Day, 2, 2 * kDayMinutes},     {TimeUnit::Day, 7, 7 * kDayMinutes},
    {TimeUnit::Day, 14, 14 * kDayMinutes},   {TimeUnit::Month, 1, 30 * kDayMinutes},
    {TimeUnit::Month, 2, 61 * kDayMinutes},  {TimeUnit::Month, 3, 91 * kDayMinutes},
    {TimeUnit::Month, 6, 182 * kDayMinutes}, {TimeUnit::Year, 1, 365 * kDayMinutes},
    {TimeUnit::Year, 2, 730 * kDayMinutes},  {TimeUnit::Year, 5, 1826 * kDayMinutes},
    {TimeUnit::Year, 10, 3652 * kDayMinutes}, {TimeUnit::Year, 50, 18262 * kDayMinutes},
};

// Index 24000 is January 2000 and gives minute 0.
Minutes MonthStart(int64_t monthIndex) {  // months since year 0
  const int64_t y = FloorDiv(monthIndex, 12);
  const unsigned m = static_cast<unsigned>(monthIndex - y * 12 + 1);
  return (DaysFromCivil(y, m, 1) - kEpochDays) * kDayMinutes;
}

std::string TickLabel(TimeUnit unit, Minutes t) {
  const Minutes day = FloorDiv(t, kDayMinutes);
  const CivilDate d = CivilFromDays(day + kEpochDays);
  switch (unit) {
    case TimeUnit::Hour:
      // A midnight tick among hour ticks shows the date instead of 00:00, so the reader sees where
      // a day begins.
      if (t == day * kDayMinutes) return Format("%02d.%02d", d.day, d.month);
      return Format("%02d:%02d", static_cast<int>((t - day * kDayMinutes) / kHourMinutes), 0);
    case TimeUnit::Day: return Format("%02d.%02d", d.day, d.month);
    case TimeUnit::Month: return Format("%02d.%04d", d.month, d.year);
    case TimeUnit::Year: return Format("%04d", d.year);
  }
  return {};
}

// Ticks on whole hours, days, months or years, as many as fit.
void TimeTicks(TimeRange view, ChartLayout& out) {
  const Rect& plot = out.plot;
  const TickStep* chosen = &kTickSteps[std::size(kTickSteps) - 1];
  // A one-day view 640 pixels wide takes the 3 hour step: 2 hours would give 53 pixels, 3 hours
  // give 80. If nothing fits, the 50 year step stays.
  for (const TickStep& s : kTickSteps)
    if (s.nominal * plot.width >= kTimeTickGap * std::max<Minutes>(view.Span(), 1)) {
      chosen = &s;
      break;
    }
  out.timeUnit = chosen->unit;
  out.timeEvery = chosen->every;
  auto add = [&](Minutes t) { out.timeTicks.push_back({XOf(view, plot, t), TickLabel(chosen->unit, t)}); };
  if (chosen->unit == TimeUnit::Hour || chosen->unit == TimeUnit::Day) {
    const Minutes step = chosen->nominal;
    // Starts at the first multiple of step not before view.from: from 100 with step 60 gives 120.
    // Multiples count from minute 0, so ticks keep their times while the view is panned.
    for (Minutes t = FloorDiv(view.from + step - 1, step) * step; t < view.to; t += step) add(t);
    return;
  }
  const CivilDate first = CivilFromDays(FloorDiv(view.from, kDayMinutes) + kEpochDays);
  const int64_t every = chosen->unit == TimeUnit::Month ? chosen->every : 12 * int64_t(chosen->every);
  // Rounding down to a multiple keeps quarters on January, April and so on. For May 2001 and every
  // 3 this gives April, which lies before the view and is skipped below.
  int64_t k = FloorDiv(int64_t(first.year) * 12 + first.month - 1, every) * every;
  for (; MonthStart(k) < view.to; k += every)
    if (MonthStart(k) >= view.from) add(MonthStart(k));
}

// The visible slots: [begin, end) of the data's slots that overlap the view.
std::pair<size_t, size_t> Visible(const ChartData& data, TimeRange view) {
  const auto& s = data.slotList;
  // A slot that began before the view still counts if it reaches into it: with step 60 and
  // view.from 90, the slot at 60 is kept and the one at 30, ending at 90, is not.
  const auto begin = std::lower_bound(s.begin(), s.end(), view.from - data.step + 1,
                                      [](const Slot& a, Minutes t) { return a.at < t; });
  const auto end = std::lower_bound(begin, s.end(), view.to, [](const Slot& a, Minutes t) { return a.at < t; });
  return {size_t(begin - s.begin()), size_t(end - s.begin())};
}

void LayOutSlots(const ChartData& data, TimeRange view, ChartLayout& out) {
  const Rect& plot = out.plot;
  const auto [begin, end] = Visible(data, view);
  out.folded = end - begin > size_t(plot.width);

  // Each bar's value: a slot's, or in a folded chart a column's.
  struct Column {
    int x1, x2;
    double value;
  };
  std::vector<Column> columns;
  if (out.folded) {
    std::vector<double> sum(plot.width, 0.0);
    std::vector<char> has(plot.width, 0);
    for (size_t i = begin; i < end; ++i) {
      const Slot& s = data.slotList[i];
      if (!s.value) continue;
      const int c = std::min(XOf(view, plot, s.at) - plot.x, plot.width - 1);
      // The first value replaces the initial 0 rather than being compared with it, so the maximum
      // of a column of negative values stays negative.
      sum[c] = !has[c] ? *s.value : data.fold == Fold::Sum ? sum[c] + *s.value : std::max(sum[c], *s.value);
      has[c] = 1;
    }
    for (int c = 0; c < plot.width; ++c)
      if (has[c]) columns.push_back({plot.x + c, plot.x + c + 1, sum[c]});
  } else {
    for (size_t i = begin; i < end; ++i) {
      const Slot& s = data.slotList[i];
      if (!s.value) continue;
      // Both edges come from XOf, so adjoining slots share an edge and rounding leaves no stray
      // gaps or overlaps.
      int x1 = XOf(view, plot, s.at), x2 = XOf(view, plot, s.at + data.step);
      if (x2 - x1 >= 4) --x2;  // a gap between wide bars
      columns.push_back({x1, std::max(x2, x1 + 1), *s.value});
    }
  }

  double low = 0, high = 0;
  for (const Column& c : columns) {
    low = std::min(low, c.value);
    high = std::max(high, c.value);
  }
  NiceAxis(low, high, plot.height / kValueTickGap, out);
  const ValueAxis axis{out.low, out.high, plot.y, plot.height};
  out.zeroY = axis.Y(0);
  for (const Column& c : columns) {
    int y1 = std::min(axis.Y(c.value), out.zeroY), y2 = std::max(axis.Y(c.value), out.zeroY);
    // A small nonzero value that rounds onto the zero line still gets one pixel, above it when
    // positive and below it when negative.
    if (y1 == y2 && c.value != 0) c.value > 0 ? --y1 : ++y2;
    out.bars.push_back({c.x1, c.x2, y1, y2});
  }

  // Runs of one shaded state, at least a pixel wide; runs that meet in a
  // column with the same state merge.
  for (size_t i = begin; i < end;) {
    // A run ends where the state changes or where a slot is missing in time, so shading does not
    // span a hole in the data unless its pixels touch.
    const SlotState state = data.slotList[i].state;
    size_t j = i + 1;
    while (j < end && data.slotList[j].state == state && data.slotList[j].at == data.slotList[j - 1].at + data.step) ++j;
    if (IsShaded(state)) {
      const int x1 = XOf(view, plot, data.slotList[i].at);
      const int x2 = std::max(XOf(view, plot, data.slotList[j - 1].at + data.step), x1 + 1);
      if (!out.shades.empty() && out.shades.back().state == state && out.shades.back().x2 >= x1)
        out.shades.back().x2 = std::max(out.shades.back().x2, x2);
      else
        out.shades.push_back({x1, x2, state});
    }
    i = j;
  }

  for (size_t i = begin; i < end; ++i) {
    const Slot& s = data.slotList[i];
    if (s.state != SlotState::Conflict) continue;
    const int x = (XOf(view, plot, s.at) + XOf(view, plot, s.at + data.step)) / 2;
    // Slots are in time order, so x never decreases and comparing with the last mark is enough to
    // drop duplicates.
    if (out.conflicts.empty() || out.conflicts.back() != x) out.conflicts.push_back(x);
  }
}

void LayOutSamples(const ChartData& data, TimeRange view, ChartLayout& out) {
  const auto& s = data.samples;
  const auto less = [](const Sample& a, Minutes t) { return a.at < t; };
  const size_t begin = std::lower_bound(s.begin(), s.end(), view.from, less) - s.begin();
  const size_t end = std::lower_bound(s.begin() + begin, s.end(), view.to, less) - s.begin();
  double low = 0, high = 0;
  for (size_t i = begin; i < end; ++i) {
    low = std::min(low, s[i].value);
    high = std::max(high, s[i].value);
  }
  NiceAxis(low, high, out.plot.height / kValueTickGap, out);
  const ValueAxis axis{out.low, out.high, out.plot.y, out.plot.height};
  out.zeroY = axis.Y(0);
  // Only a flag here: unlike slots, samples are not summed or reduced to a maximum per column.
  out.folded = end - begin > size_t(out.plot.width);
  // A point per sample; samples that land on the same pixel count once,
  // so a line has at most a few points a column however many there are.
  for (size_t i = begin; i < end; ++i) {
    // A change of series starts a new line, so separate series are not joined.
    if (i == begin || s[i].series != s[i - 1].series) out.lines.emplace_back();
    const Point p{XOf(view, out.plot, s[i].at), axis.Y(s[i].value)};
    if (out.lines.back().empty() || out.lines.back().back() != p) out.lines.back().push_back(p);
  }
}

}  // namespace

TimeRange Extent(const ChartData& data) {
  // The end is exclusive: the last slot counts in full, and a last sample gets one extra minute so
  // that it falls inside the view.
  if (!data.slotList.empty()) return {data.slotList.front().at, data.slotList.back().at + data.step};
  if (!data.samples.empty()) return {data.samples.front().at, data.samples.back().at + 1};
  return {};
}

ChartLayout LayOutChart(const ChartData& data, TimeRange view, Rect plot) {
  ChartLayout out;
  out.plot = plot;
  if (plot.width <= 0 || plot.height <= 0 || view.Span() <= 0) return out;
  TimeTicks(view, out);
  // With no data at all the slot path runs, giving an empty chart with a 0..1 axis.
  if (!data.slotList.empty() || data.samples.empty())
    LayOutSlots(data, view, out);
  else
    LayOutSamples(data, view, out);
  return out;
}

Minutes TimeAtX(TimeRange view, Rect plot, int x) {
  // Rounds down to whole minutes, so it is not an exact inverse of XOf: with 1440 minutes on 640
  // pixels, column 1 gives minute 2, which XOf puts in column 0.
  return view.from + FloorDiv(Minutes(x - plot.x) * view.Span(), std::max(plot.width, 1));
}

std::optional<size_t> SlotAt(const ChartData& data, TimeRange view, Rect plot, int x) {
  if (x < plot.x || x >= plot.Right() || data.slotList.empty()) return std::nullopt;
  const Minutes t = TimeAtX(view, plot, x);
  const auto& s = data.slotList;
  auto it = std::upper_bound(s.begin(), s.end(), t, [](Minutes t, const Slot& a) { return t < a.at; });
  if (it == s.begin()) return std::nullopt;
  --it;
  // The last slot starting at or before t may have ended already; then the cursor is over a gap.
  if (t >= it->at + data.step) return std::nullopt;
  return size_t(it - s.begin());
}

std::optional<size_t> SampleAt(const ChartData& data, TimeRange view, Rect plot, int x) {
  if (x < plot.x || x >= plot.Right() || data.samples.empty()) return std::nullopt;
  const auto& s = data.samples;
  const Minutes t = TimeAtX(view, plot, x);
  const size_t at = std::lower_bound(s.begin(), s.end(), t, [](const Sample& a, Minutes t) { return a.at < t; }) -
                    s.begin();
  std::optional<size_t> best;
  int bestDistance = kSampleReach + 1;
  // Only the samples on either side of t are candidates. On equal distance the earlier one wins.
  for (size_t i = at > 0 ? at - 1 : 0; i < std::min(at + 1, s.size()); ++i) {
    // XOf would clamp a sample outside the view to the plot's edge, where it could be picked
    // though it is not drawn.
    if (s[i].at < view.from || s[i].at >= view.to) continue;
    const int d = std::abs(XOf(view, plot, s[i].at) - x);
    if (d < bestDistance) {
      bestDistance = d;
      best = i;
    }
  }
  return best;
}

TimeRange PresetRange(Preset preset, TimeRange extent) {
  Minutes length = 0;
  switch (preset) {
    case Preset::Day: length = kDayMinutes; break;
    case Preset::Week: length = 7 * kDayMinutes; break;
    case Preset::Month: length = 30 * kDayMinutes; break;
    case Preset::Year: length = 365 * kDayMinutes; break;
    case Preset::All: return extent;
  }
  // The period ends with the data and is cut to the extent when the data is shorter.
  return {std::max(extent.from, extent.to - length), extent.to};
}

// The view keeps its length and stops at the extent: 200..500 moved by 700 within 0..1000 becomes
// 700..1000. A view longer than the extent is aligned to its start.
TimeRange Pan(TimeRange view, Minutes by, TimeRange extent) {
  by = std::clamp(by, extent.from - view.from, std::max(extent.to - view.to, extent.from - view.from));
  return {view.from + by, view.to + by};
}

TimeRange Zoom(TimeRange view, Minutes anchor, double factor, TimeRange extent, Minutes minSpan) {
  if (extent.Span() <= 0 || view.Span() <= 0) return view;
  // The inner minimum keeps the clamp's bounds in order when the whole extent is shorter than
  // minSpan.
  const Minutes span = std::clamp<Minutes>(std::llround(double(view.Span()) * factor), std::min(minSpan, extent.Span()),
                                           extent.Span());
  const double share = double(std::clamp(anchor, view.from, view.to) - view.from) / double(view.Span());
  // The anchor keeps its relative place: halving 0..1000 around 250 gives 125..625. Pan by 0 then
  // pushes the result back inside the extent.
  const Minutes from = anchor - std::llround(share * double(span));
  return Pan({from, from + span}, 0, extent);
}

}  // namespace kvarol::chart
