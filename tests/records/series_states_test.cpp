// The states of a series from given rows: one table of cases, each a short
// stretch of hours (or days) written as one letter a slot:
//   M measured, C conflict, O off, E empty, L lost, U unread.
#include <gtest/gtest.h>

#include "records/model_testing.h"
#include "records/series_states.h"

namespace kvarol::records {
namespace {

using testing::At;
using testing::Letters;

// One row of the table. The range includes both ends, so expected has one letter for every slot
// from `from` through `to`: 10:00 to 13:00 by the hour is four letters.
struct StatesCase {
  const char* name;
  Table table;
  const char* from;
  const char* to;
  // The clock of the case. It decides whether slots after the newest entry are still unread or
  // already lost.
  const char* now;
  std::vector<const char*> entries;     // times with one value
  std::vector<const char*> conflicts;   // times with two values
  // Stretches a listing covered, both ends included; a span from 10:00 to 10:00 covers that one
  // slot.
  std::vector<std::pair<const char*, const char*>> spans;
  // Pairs of the time off and the time on again. A slot at the very time of switching on no longer
  // counts as off.
  std::vector<std::pair<const char*, const char*>> offs;
  const char* newest;                   // newest entry of the whole record, or nullptr
  const char* expected;
};

// The deadline is the newest entry plus 25 hours, or 31 days in the daily table, and reaching it
// counts as past. Newest 1 March 12:00 gives 2 March 13:00: at 12:59 the tail is UUU, at 13:00 it
// is LLL. Daily, 4 January gives 4 February. An interruption takes the slots whose time falls
// inside it: 10:30 to 13:10 covers 11:00, 12:00 and 13:00, while 14:00 stays lost.
const StatesCase kCases[] = {
    {"every hour read", Table::Hourly, "2026-03-01T10:00", "2026-03-01T13:00", "2026-03-01T14:10",
     {"2026-03-01T10:00", "2026-03-01T11:00", "2026-03-01T12:00", "2026-03-01T13:00"}, {},
     {{"2026-03-01T10:00", "2026-03-01T13:00"}}, {}, "2026-03-01T13:00", "MMMM"},
    {"a hole inside a listing is empty, outside every listing lost", Table::Hourly, "2026-03-01T10:00",
     "2026-03-01T16:00", "2026-03-01T17:00",
     {"2026-03-01T10:00", "2026-03-01T12:00", "2026-03-01T15:00", "2026-03-01T16:00"}, {},
     {{"2026-03-01T10:00", "2026-03-01T12:00"}, {"2026-03-01T15:00", "2026-03-01T16:00"}}, {}, "2026-03-01T16:00",
     "MEMLLMM"},
    {"an interruption explains missing hours, also outside the listings", Table::Hourly, "2026-03-01T10:00",
     "2026-03-01T15:00", "2026-03-01T16:00", {"2026-03-01T10:00", "2026-03-01T15:00"}, {},
     {{"2026-03-01T10:00", "2026-03-01T10:00"}, {"2026-03-01T15:00", "2026-03-01T15:00"}},
     {{"2026-03-01T10:30", "2026-03-01T13:10"}}, "2026-03-01T15:00", "MOOOLM"},
    {"on again before the hour: a missing entry after it is empty", Table::Hourly,
     "2026-03-01T10:00", "2026-03-01T12:00", "2026-03-01T13:00", {"2026-03-01T10:00", "2026-03-01T12:00"}, {},
     {{"2026-03-01T10:00", "2026-03-01T12:00"}}, {{"2026-03-01T09:10", "2026-03-01T10:00"}}, "2026-03-01T12:00",
     "MEM"},
    {"after the newest entry: unread until the deadline", Table::Hourly, "2026-03-01T12:00", "2026-03-01T15:00",
     "2026-03-02T12:59", {"2026-03-01T12:00"}, {}, {{"2026-03-01T12:00", "2026-03-01T12:00"}}, {},
     "2026-03-01T12:00", "MUUU"},
    {"from the deadline on the unread stretch is lost", Table::Hourly, "2026-03-01T12:00", "2026-03-01T15:00",
     "2026-03-02T13:00", {"2026-03-01T12:00"}, {}, {{"2026-03-01T12:00", "2026-03-01T12:00"}}, {},
     "2026-03-01T12:00", "MLLL"},
    {"a conflict is measured twice", Table::Hourly, "2026-03-01T10:00", "2026-03-01T11:00", "2026-03-01T12:00",
     {"2026-03-01T10:00"}, {"2026-03-01T11:00"}, {{"2026-03-01T10:00", "2026-03-01T11:00"}}, {},
     "2026-03-01T11:00", "MC"},
    {"nothing read yet: unread without a deadline", Table::Hourly, "2026-03-01T10:00", "2026-03-01T11:00",
     "2026-03-05T00:00", {}, {}, {}, {}, nullptr, "UU"},
    {"daily: off at midnight is off, the deadline is 31 days", Table::Daily, "2026-01-01",
     "2026-01-05", "2026-02-03T00:00", {"2026-01-01", "2026-01-02", "2026-01-04"}, {},
     {{"2026-01-01", "2026-01-04"}}, {{"2026-01-02T22:00", "2026-01-03T02:00"}}, "2026-01-04", "MMOMU"},
    {"daily: past the deadline", Table::Daily, "2026-01-03", "2026-01-05", "2026-02-04T00:00",
     {"2026-01-04"}, {}, {{"2026-01-04", "2026-01-04"}}, {}, "2026-01-04", "LML"},
};

TEST(SeriesStates, TableOfCases) {
  for (const StatesCase& c : kCases) {
    SCOPED_TRACE(c.name);
    SeriesInputs in;
    in.table = c.table;
    in.from = At(c.from);
    in.to = At(c.to);
    in.now = At(c.now);
    std::vector<StoredValues> all;
    // The value plays no part in the state. What makes a conflict is a second value in the last
    // member, as in the next loop.
    for (const char* t : c.entries) all.push_back({At(t), 1.0, {}});
    for (const char* t : c.conflicts) all.push_back({At(t), 1.0, {2.0}});
    // Conflicts were appended after the plain entries, so sorting by time restores one ascending
    // list.
    std::sort(all.begin(), all.end(), [](auto& a, auto& b) { return a.at < b.at; });
    in.entries = all;
    for (auto [a, b] : c.spans) in.spans.push_back({At(a), At(b)});
    for (auto [a, b] : c.offs) in.interruptions.push_back({At(a), At(b)});
    // Left unset for nullptr, which is how a series that was never read gets unread slots without
    // a deadline.
    if (c.newest) in.newestEntry = At(c.newest);
    const auto rows = ComputeSeries(in);
    EXPECT_EQ(Letters(rows), c.expected);
    for (const SeriesRow& r : rows) {
      // A deadline belongs to unread slots alone, and needs a newest entry to count from; every
      // other row must leave it empty.
      if (r.state == SlotState::Unread && in.newestEntry)
        EXPECT_EQ(r.deadline, *in.newestEntry + (c.table == Table::Hourly ? 25 * kHour : 31 * kDay));
      else
        EXPECT_FALSE(r.deadline);
    }
  }
}

// 12:00 is missing on purpose, so the rows are 5, 7.5, none and 9.
TEST(SeriesStates, IncrementsOnlyBetweenNeighboursBothMeasured) {
  SeriesInputs in;
  in.from = At("2026-03-01T10:00");
  in.to = At("2026-03-01T13:00");
  in.now = in.to + kHour;
  in.entries = {{At("2026-03-01T10:00"), 5, {}}, {At("2026-03-01T11:00"), 7.5, {}}, {At("2026-03-01T13:00"), 9, {}}};
  // With the newest entry at the end of the range, no slot falls into the unread tail.
  in.newestEntry = in.to;
  auto rows = ComputeSeries(in);
  ASSERT_EQ(rows.size(), 4u);
  // The first row has no neighbour inside the range, so without `before` there is nothing to
  // subtract.
  EXPECT_FALSE(rows[0].increment);
  EXPECT_EQ(rows[1].increment, 2.5);
  in.before = 4;  // the hour before the range was measured
  EXPECT_EQ(ComputeSeries(in)[0].increment, 1);
  in.before.reset();
  // These rows come from the first computation, made before `before` was set. The row at 13:00 has
  // a value, but 9 is not compared with 7.5 across the hole.
  EXPECT_FALSE(rows[2].increment);
  EXPECT_FALSE(rows[3].increment);
  // Now both rows have a measured neighbour, so the switch alone must suppress the increments.
  in.increments = false;  // the level meter
  in.before = 4;
  EXPECT_FALSE(ComputeSeries(in)[0].increment);
  EXPECT_FALSE(ComputeSeries(in)[1].increment);
}

// The seven slots read M E L C M U U. Measured and conflict slots are no gaps, and 01:00 and 02:00
// stay two gaps although they touch, because their states differ.
TEST(SeriesStates, GapsMergeRunsOfOneState) {
  SeriesInputs in;
  in.from = At("2026-03-01T00:00");
  in.to = At("2026-03-01T06:00");
  in.now = in.to;
  in.entries = {{At("2026-03-01T00:00"), 1, {}}, {At("2026-03-01T03:00"), 1, {2}}, {At("2026-03-01T04:00"), 1, {}}};
  in.spans = {{At("2026-03-01T00:00"), At("2026-03-01T01:00")}};
  in.newestEntry = At("2026-03-01T04:00");
  const auto gaps = MergeGaps(ComputeSeries(in), Table::Hourly);
  ASSERT_EQ(gaps.size(), 3u);
  EXPECT_EQ(gaps[0].state, SlotState::Empty);
  EXPECT_EQ(gaps[0].slotCount, 1);
  EXPECT_EQ(gaps[1].state, SlotState::Lost);
  EXPECT_EQ(gaps[1].from, At("2026-03-01T02:00"));
  EXPECT_EQ(gaps[2].state, SlotState::Unread);
  EXPECT_EQ(gaps[2].slotCount, 2);
  // Newest entry 04:00 plus 25 hours.
  EXPECT_EQ(gaps[2].deadline, At("2026-03-02T05:00"));
}

TEST(RecordsTime, MinutesRoundTripAndLeapDays) {
  for (const char* t : {"2000-01-01T00:00", "2026-12-31T23:59", "2028-02-29T13:00", "1999-12-31T23:00"})
    EXPECT_EQ(FormatTime(At(t)), t);
  // 2028 has a 29 February, so the step is two days; 2100 is divisible by 100 but not by 400 and
  // has none, so it is one.
  EXPECT_EQ(At("2028-03-01") - At("2028-02-28"), 2 * kDay);
  EXPECT_EQ(At("2100-03-01") - At("2100-02-28"), kDay);
  // Dates outside the calendar are refused rather than carried over into the next month or year.
  EXPECT_FALSE(ParseDate("2027-02-29"));
  EXPECT_FALSE(ParseDate("2026-13-01"));
  EXPECT_EQ(FloorTo(At("1999-12-31T23:30"), kHour), At("1999-12-31T23:00"));
}

}  // namespace
}  // namespace kvarol::records
