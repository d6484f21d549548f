#include "archive/decode.h"

#include "archive/instrument_kind.h"

#include <optional>

namespace kvarol {
namespace {

int64_t BcdAt(std::span<const uint8_t> a, size_t offset, int count) {
  int64_t sum = 0;
  int64_t scale = 1;
  for (int k = 0; k < count; ++k) {
    sum += Bcd(ByteAt(a, offset + k)) * scale;
    scale *= 100;
  }
  return sum;
}

float Float24At(std::span<const uint8_t> a, size_t offset) {
  return DecodeFloat24(ByteAt(a, offset), ByteAt(a, offset + 1), ByteAt(a, offset + 2));
}

bool ValidMonth(int m) { return m >= 1 && m <= 12; }

struct TableGeometry {
  size_t slots;
  size_t pointer;
  int count;
};

// The hourly or the daily table of a layout whose slots start at
// `hourlySlots` and `dailySlots`.
TableGeometry Geometry(ArchiveTable t, size_t hourlySlots, size_t dailySlots) {
  return t == ArchiveTable::Hourly ? TableGeometry{hourlySlots, layout::kHourlyPointer, layout::kHourlySlots}
                                   : TableGeometry{dailySlots, layout::kDailyPointer, layout::kDailySlots};
}

}  // namespace

ReportDate ReadReportDate(std::span<const uint8_t> file, uint16_t archiveSize) {
  const size_t t = TrailerOffset(archiveSize);
  ReportDate d;
  d.day = ByteAt(file, t);
  d.month = ByteAt(file, t + 1);
  d.year = U16At(file, t + 2);
  d.hour = ByteAt(file, t + 4);
  d.minute = ByteAt(file, t + 5);
  return d;
}

Counters DecodeCounters(std::span<const uint8_t> a, uint8_t id) {
  Counters c;
  switch (ByteAt(a, layout::kMultiplierCode)) {
    case 0: c.factor = 0.01; c.decimals = 2; break;
    case 1: c.factor = 0.1; c.decimals = 1; break;
    case 3: c.factor = 10; break;
    case 4: c.factor = 100; break;
    default: c.factor = 1; break;
  }
  c.v1 = static_cast<double>(BcdAt(a, layout::kCounter, 4)) * c.factor;
  const bool reverse = TwoCounterMode(a, id);
  if (reverse) c.v2 = -static_cast<double>(BcdAt(a, layout::kReverseCounter, 4)) * c.factor;
  if (id == kIdTenth || id == kIdTwoCounters) {
    c.v1 *= 0.1;
    c.factor *= 0.1;
    if (c.factor < 1) ++c.decimals;
    if (id == kIdTwoCounters) c.v2 *= 0.1;
  }
  c.reversePresent = reverse && c.v2 < 0;
  return c;
}

bool TwoCounterMode(std::span<const uint8_t> a, uint8_t id) {
  return id == kIdTwoCounters && ByteAt(a, layout::kCounterMode) == 2;
}

RunTime DecodeRunTime(std::span<const uint8_t> a) {
  return RunTime{static_cast<int32_t>(BcdAt(a, layout::kRunHours, 3)),
                 static_cast<uint16_t>(Bcd(ByteAt(a, layout::kRunMinutes)))};
}

std::optional<InterruptionRecord> DecodeInterruption(std::span<const uint8_t> a, int i, int kind) {
  const auto slots = InterruptionSlotsOf(ByteAt(a, layout::kInterruptionPointer), i, kind);
  if (!slots) return std::nullopt;
  InterruptionRecord r;
  r.powerOnSlot = slots->powerOn;
  r.powerOffSlot = slots->powerOff;
  const size_t on = layout::kPowerOnTable + 4 * static_cast<size_t>(slots->powerOn);
  const size_t off = layout::kPowerOffTable + 4 * static_cast<size_t>(slots->powerOff);
  r.endMinute = Bcd(ByteAt(a, on));
  r.endHour = Bcd(ByteAt(a, on + 1));
  r.endDay = Bcd(ByteAt(a, on + 2));
  r.endMonth = Bcd(ByteAt(a, on + 3));
  if (ByteAt(a, off + 2) == 255) {
    r.startDay = 255;
  } else {
    r.startMinute = Bcd(ByteAt(a, off));
    r.startHour = Bcd(ByteAt(a, off + 1));
    r.startDay = Bcd(ByteAt(a, off + 2));
    r.startMonth = Bcd(ByteAt(a, off + 3));
  }
  r.cause = ByteAt(a, layout::kCauseTable + static_cast<size_t>(slots->powerOff));
  return r;
}

MonthBefore PreviousMonth(int m, int y) {
  if (!ValidMonth(m)) return {};
  const int pm = m == 1 ? 12 : m - 1;
  switch (pm) {
    case 4: case 6: case 9: case 11: return {30, pm};
    case 2: return {y % 4 == 0 ? 29 : 28, pm};
    default: return {31, pm};
  }
}

bool ContinuityTest(const DayMonthHour& cur, const DayMonthHour& prev, ArchiveTable table, int year) {
  if (!ValidMonth(cur.month) || !ValidMonth(prev.month)) return false;
  const MonthBefore pm = PreviousMonth(cur.month, year);
  if (table == ArchiveTable::Hourly) {
    return (cur.hour - prev.hour == 1 && cur.day == prev.day && cur.month == prev.month) ||
           (cur.hour == 0 && prev.hour == 23 && cur.day - prev.day == 1 && cur.month == prev.month) ||
           // The last clause does not look at the current day.
           (cur.hour == 0 && prev.hour == 23 && prev.day == pm.days && prev.month == pm.month);
  }
  return (cur.day - prev.day == 1 && cur.month == prev.month) ||
         (cur.day == 1 && prev.day == pm.days && prev.month == pm.month);
}

namespace {

// One listing position of a ring table: `value` and `stamp` read a slot at
// an offset; `presentByte` is the slot byte whose 255 marks an empty slot.
template <typename ValueAt, typename StampAt>
ArchiveEntry DecodeEntry(std::span<const uint8_t> a, int i, ArchiveTable table, int year,
                         const TableGeometry& g, size_t slotSize, size_t presentByte,
                         bool erasedMeansSlotZero, ValueAt value, StampAt stamp) {
  ArchiveEntry e;
  const auto slots = EntrySlots(ByteAt(a, g.pointer), i, g.count, erasedMeansSlotZero);
  if (!slots) return e;
  const size_t d = g.slots + slotSize * static_cast<size_t>(slots->slot);
  const size_t p = g.slots + slotSize * static_cast<size_t>(slots->previous);
  e.slot = slots->slot;
  e.previousSlot = slots->previous;
  e.present = ByteAt(a, d + presentByte) != 255;
  e.previousPresent = ByteAt(a, p + presentByte) != 255;
  if (!e.present) return e;
  e.value = value(d);
  e.previousValue = value(p);
  e.at = stamp(d);
  e.previousAt = stamp(p);
  if (e.previousPresent) e.gap = !ContinuityTest(e.at, e.previousAt, table, year);
  return e;
}

}  // namespace

ArchiveEntry DecodeEntry8(std::span<const uint8_t> a, int i, ArchiveTable table, int year) {
  return DecodeEntry(
      a, i, table, year, Geometry(table, layout::kHourly8, layout::kDaily8), 8, 0, true,
      [&](size_t s) {
        const double v = static_cast<double>(BcdAt(a, s, 4));
        return (ByteAt(a, s + 7) & 0x80) ? -v : v;  // bit 7 of the month byte: negative
      },
      [&](size_t s) {
        return DayMonthHour{Bcd(ByteAt(a, s + 6)), Bcd(ByteAt(a, s + 7) & 0x1F), Bcd(ByteAt(a, s + 5))};
      });
}

ArchiveEntry DecodeEntry7(std::span<const uint8_t> a, int i, ArchiveTable table, int year) {
  return DecodeEntry(
      a, i, table, year, Geometry(table, layout::kHourly7, layout::kDaily7), 7, 6, false,
      [&](size_t s) { return static_cast<double>(Float24At(a, s)); },
      [&](size_t s) {
        return DayMonthHour{Bcd(ByteAt(a, s + 5)), Bcd(ByteAt(a, s + 6)), Bcd(ByteAt(a, s + 4))};
      });
}

namespace {

// How many hours the hourly entry `a` lies before the anchor, when it is
// of the anchor's day or the day before; none for anything else.
std::optional<int> HoursBack(const DayMonthHour& anchor, const MonthBefore& anchorPm, const DayMonthHour& a) {
  if (a.day == anchor.day && a.month == anchor.month) return anchor.hour - a.hour;
  if ((anchor.day - a.day == 1 && a.month == anchor.month) ||
      (anchor.day == 1 && a.day == anchorPm.days && a.month == anchorPm.month))
    return anchor.hour + 24 - a.hour;
  return std::nullopt;
}

// How many days the daily entry `a` lies before the anchor, when it is of
// the anchor's month or the month before; none for anything else.
std::optional<int> DaysBack(const DayMonthHour& anchor, const MonthBefore& anchorPm, const DayMonthHour& a) {
  if (a.month == anchor.month) return anchor.day - a.day;
  if (a.month == anchorPm.month) return anchor.day + anchorPm.days - a.day;
  return std::nullopt;
}

// Start of the hourly window: the anchor's hour a day before it.
DayMonthHour DayBefore(const DayMonthHour& a, const MonthBefore& anchorPm, int) {
  return a.day == 1 ? DayMonthHour{anchorPm.days, anchorPm.month, a.hour}
                    : DayMonthHour{a.day - 1, a.month, a.hour};
}

// Start of the daily window: the calendar date 30 days before the anchor.
DayMonthHour ThirtyDaysBefore(const DayMonthHour& a, const MonthBefore&, int year) {
  DayMonthHour start{a.day - 30, a.month, a.hour};
  while (start.day < 1) {
    const MonthBefore pm = PreviousMonth(start.month, year);
    start.day += pm.days;
    start.month = pm.month;
  }
  return start;
}

// What sets the hourly and the daily series apart.
struct MeansSeries {
  ArchiveTable table;
  int bars;             // 24 hours or 30 days
  double hoursPerBar;   // a flow mean divides the increment by this times the full-scale flow
  std::optional<int> (*stepsBack)(const DayMonthHour& anchor, const MonthBefore& anchorPm,
                                  const DayMonthHour& a);
  DayMonthHour (*windowStart)(const DayMonthHour& anchor, const MonthBefore& anchorPm, int year);
};

constexpr MeansSeries kHourlySeries{ArchiveTable::Hourly, 24, 1.0, HoursBack, DayBefore};
constexpr MeansSeries kDailySeries{ArchiveTable::Daily, 30, 24.0, DaysBack, ThirtyDaysBefore};

// Each continuous pair of entries (k newer, k + 1 older) gives the mean of
// the hour or day ending at entry k, placed by its distance in steps from
// the newest such entry (the anchor). The first pair too far back ends the
// series. `means` and `window` are expected cleared.
void FillMeans(const MeansSeries& s, std::span<const DayMonthHour> entries, std::span<const float> values,
               std::span<float> means, MeansWindow& window, bool level, double levelScale,
               float fullScaleValue, int year) {
  bool anchored = false;
  DayMonthHour anchor;
  MonthBefore anchorPm;
  for (int k = 1; k <= s.bars; ++k) {
    const DayMonthHour& a = entries[k];
    if (!ContinuityTest(a, entries[k + 1], s.table, year)) continue;
    if (!anchored) {
      anchored = true;
      anchor = a;
      anchorPm = PreviousMonth(a.month, year);
      window.end = a;
      window.start = s.windowStart(a, anchorPm, year);
    }
    const std::optional<int> offs = s.stepsBack(anchor, anchorPm, a);
    if (!offs || *offs < 0 || *offs > s.bars - 1) break;
    const double mean =
        level ? (static_cast<double>(values[k]) + values[k + 1]) / (2 * levelScale)
              : (static_cast<double>(values[k]) - values[k + 1]) / (s.hoursPerBar * fullScaleValue);
    means[s.bars - *offs] = static_cast<float>(mean);
  }
}

}  // namespace

void ComputeMeans(GraphTables& t, int kind, float fullScaleValue, float fullScaleLevel,
                  bool fullScaleKnown, int year) {
  t.HourlyMeans.fill(0.0f);
  t.DailyMeans.fill(0.0f);
  t.HourlyWindow = {};
  t.DailyWindow = {};
  const bool level = KindInfo(kind).values == ValueLayout::Level;
  const double scale = fullScaleKnown ? fullScaleValue : fullScaleLevel;
  FillMeans(kHourlySeries, t.HourlyEntries, t.HourlyValues, t.HourlyMeans, t.HourlyWindow, level, scale,
            fullScaleValue, year);
  FillMeans(kDailySeries, t.DailyEntries, t.DailyValues, t.DailyMeans, t.DailyWindow, level, scale,
            fullScaleValue, year);
}

}  // namespace kvarol
