// Archive image layout and decoding routines of the 1025/1026-byte archives.
#include <gtest/gtest.h>

#include <cmath>

#include "simkit/archive_builder.h"
#include "archive/archive_image.h"
#include "archive/decode.h"

namespace kvarol {
namespace {

// The three bytes are the upper three of a little-endian IEEE single, with the lowest mantissa
// byte taken as zero: 128, 192, 66 is 0x42C08000, which is 64 * 1.50390625 = 96.25. Values that
// need that lowest byte would lose precision, so the numbers compared exactly here are ones that
// fit.
TEST(ArchiveImage, Float24AndBcd) {
  EXPECT_EQ(DecodeFloat24(128, 192, 66), 96.25f);  // the modem trailer's default
  EXPECT_EQ(DecodeFloat24(0, 0, 64), 2.0f);
  EXPECT_TRUE(std::isnan(DecodeFloat24(255, 255, 255)));
  EXPECT_EQ(DecodeFloat24(0, 0x80, 0xBF), -1.0f);
  // 120 is 0x42F00000, whose lowest byte is zero, so encoding and decoding give back exactly the
  // same float.
  const auto b = EncodeFloat24(120.0f);
  EXPECT_EQ(DecodeFloat24(b[0], b[1], b[2]), 120.0f);
  EXPECT_EQ(Bcd(0x59), 59);
  // High nibble times ten plus low nibble: 15 * 10 + 15 = 165. Erased bytes therefore come out as
  // numbers no calendar has, and the routines that take months have to refuse them.
  EXPECT_EQ(Bcd(0xFF), 165);  // nibbles above 9 are taken as they are
  EXPECT_EQ(Bcd(0x1A), 20);
}

// A length is accepted by its distance from the archive size, and the distance depends on the
// report: 9 or 10 bytes more for Flowmeter, 12 or 13 for Level, exactly 1 for Portable. The rows
// step one byte past each end of those ranges. The last rows have a right distance (1000 + 13,
// 1026 + 1, 40000 + 1) and are refused for the archive size alone.
TEST(ArchiveImage, AcceptedFileLengths) {
  struct Case {
    ReportChoice report;
    uint16_t archiveSize;
    size_t length;
    bool accepted;
  };
  const Case cases[] = {
      {ReportChoice::Flowmeter, 1026, 1034, false},
      {ReportChoice::Flowmeter, 1026, 1035, true},   // modem-made
      {ReportChoice::Flowmeter, 1026, 1036, true},   // direct
      {ReportChoice::Flowmeter, 1026, 1037, false},
      {ReportChoice::Level, 1025, 1036, false},
      {ReportChoice::Level, 1025, 1037, true},
      {ReportChoice::Level, 1025, 1038, true},
      {ReportChoice::Level, 1025, 1039, false},
      {ReportChoice::Portable, 32589, 32589, false},
      {ReportChoice::Portable, 32589, 32590, true},
      {ReportChoice::Portable, 32589, 32591, false},
      {ReportChoice::None, 32481, 32481, false},
      // A run state whose ArchiveSize cannot hold the kind's layout.
      {ReportChoice::Level, 1000, 1013, false},
      {ReportChoice::Portable, 1026, 1027, false},
      {ReportChoice::Portable, 40000, 40001, false},  // beyond ArchiveBuffer
  };
  for (const Case& c : cases)
    EXPECT_EQ(AcceptedFileLength(c.report, c.archiveSize, c.length), c.accepted)
        << static_cast<int>(c.report) << " n=" << c.archiveSize << " len=" << c.length;
}

// Position 1 is the newest entry and higher positions go back in time, so the slot is (pointer -
// position + 1) wrapped into the ring: pointer 10, position 12 gives -1, which is slot 24 of 25.
// The previous entry is one slot further back, with the same wrap.
TEST(ArchiveImage, RingSlotsOfTheListings) {
  struct Case {
    uint8_t pointer;
    int position, slots;
    bool eightByte;
    int slot, previous;  // -1: no slot (empty table)
  };
  // With pointer 255 in an 8-byte table the position plays no part: position 7 still yields slot
  // 0, where a pointer of 0 would have led to slot 25 of 31.
  const Case cases[] = {
      {10, 1, 25, true, 10, 9},
      {10, 11, 25, true, 0, 24},
      {10, 12, 25, true, 24, 23},
      {0, 1, 25, true, 0, 24},
      {24, 25, 25, true, 0, 24},
      {30, 31, 31, false, 0, 30},
      {255, 1, 25, true, 0, 24},    // 8-byte table never written: slot 0
      {255, 7, 31, true, 0, 30},
      {25, 1, 25, true, -1, -1},    // out of range: empty
      {31, 1, 31, true, -1, -1},
      {255, 1, 25, false, -1, -1},  // 7-byte tables know no 255 rule
      {200, 1, 31, false, -1, -1},
  };
  for (const Case& c : cases) {
    const auto s = EntrySlots(c.pointer, c.position, c.slots, c.eightByte);
    if (c.slot < 0) {
      EXPECT_FALSE(s) << int(c.pointer);
      continue;
    }
    ASSERT_TRUE(s) << int(c.pointer);
    EXPECT_EQ(s->slot, c.slot) << int(c.pointer) << " i=" << c.position;
    EXPECT_EQ(s->previous, c.previous) << int(c.pointer) << " i=" << c.position;
  }
}

// The ring has 50 slots. For kinds 1 and 5 the pointer is one past the newest power-on, so the
// slot is pointer - i; for kind 3 it is pointer - i + 1. Both wrap: kind 3 with pointer 0 and i 49
// gives -48, which is slot 2. The power-off belonging to it lies one slot before, so slot 0 pairs
// with 49.
TEST(ArchiveImage, InterruptionSlots) {
  struct Case {
    uint8_t pointer;
    int i, kind;
    int on, off;  // -1: none
  };
  const Case cases[] = {
      {0, 1, 1, 49, 48},   // pointer 0: power-on 49, power-off 48
      {5, 1, 1, 4, 3},
      {5, 5, 5, 0, 49},
      {5, 6, 1, 49, 48},
      {5, 1, 3, 5, 4},     // kind 3: the pointer is the newest power-on slot
      {5, 6, 3, 0, 49},
      {0, 49, 3, 2, 1},
      {49, 49, 1, 0, 49},
      {50, 1, 1, -1, -1},  // out of range: no entries
      {255, 1, 3, -1, -1},
  };
  for (const Case& c : cases) {
    const auto s = InterruptionSlotsOf(c.pointer, c.i, c.kind);
    if (c.on < 0) {
      EXPECT_FALSE(s);
      continue;
    }
    ASSERT_TRUE(s);
    EXPECT_EQ(s->powerOn, c.on) << int(c.pointer) << " i=" << c.i << " kind " << c.kind;
    EXPECT_EQ(s->powerOff, c.off) << int(c.pointer) << " i=" << c.i << " kind " << c.kind;
  }
}

// The multiplier code selects a factor from 0.01 (code 0) to 100 (code 4), and a code outside that
// range counts as 1. Id code 17 makes the factor ten times smaller, as does 18 in the rows here:
// code 0 with id 17 gives 0.001, so 12345 reads 12.345. The decimals follow the final factor, and
// are 0 once it is 1 or more.
TEST(DecodeCounters, FactorsDecimalsAndReverseCounter) {
  struct Case {
    uint8_t multiplier, idCode, counterMode;
    uint32_t forward, reverse;
    double v1, v2, factor;
    // The reverse counter is present only when three things hold together: id code 18, counter
    // mode 2 and a reading other than zero. It then comes out negative, 1000 * 0.1 as -100.
    int decimals;
    bool reverse_present;
  };
  const Case cases[] = {
      {1, 0, 255, 12345678, 0, 1234567.8, 0, 0.1, 1, false},
      {0, 0, 255, 12345678, 0, 123456.78, 0, 0.01, 2, false},
      {2, 0, 255, 12345678, 0, 12345678, 0, 1, 0, false},
      {3, 0, 255, 12345678, 0, 123456780, 0, 10, 0, false},
      {4, 0, 255, 12, 0, 1200, 0, 100, 0, false},
      {9, 0, 255, 12, 0, 12, 0, 1, 0, false},
      {0, 17, 255, 12345, 0, 12.345, 0, 0.001, 3, false},
      {3, 17, 255, 12345, 0, 12345, 0, 1, 0, false},   // factor exactly 1
      {4, 17, 255, 12345, 0, 123450, 0, 10, 0, false},
      {9, 17, 255, 12345, 0, 1234.5, 0, 0.1, 1, false},
      {2, 18, 2, 5000, 1000, 500, -100, 0.1, 1, true},
      {2, 18, 2, 5000, 0, 500, 0, 0.1, 1, false},      // reverse reads zero: absent
      {2, 18, 1, 5000, 1000, 500, 0, 0.1, 1, false},   // other counter mode
      {2, 0, 2, 5000, 1000, 5000, 0, 1, 0, false},     // mode byte without code 18
  };
  for (const Case& c : cases) {
    ArchiveBuilder a(1);
    a.SetMultiplierCode(c.multiplier).SetCounterMode(c.counterMode).SetCounter(c.forward);
    a.SetReverseCounter(c.reverse);
    const Counters k = DecodeCounters(a.DirectFile(), c.idCode);
    SCOPED_TRACE(testing::Message() << "multiplier " << int(c.multiplier) << " id " << int(c.idCode));
    EXPECT_DOUBLE_EQ(k.v1, c.v1);
    EXPECT_DOUBLE_EQ(k.factor, c.factor);
    EXPECT_EQ(k.decimals, c.decimals);
    EXPECT_EQ(k.reversePresent, c.reverse_present);
    // v2 is compared only where the reverse counter is present; the zeros in the other rows are
    // fillers and check nothing.
    if (c.reverse_present) EXPECT_DOUBLE_EQ(k.v2, c.v2);
  }
}

TEST(DecodeRunTime, SixDigitHoursAndMinutes) {
  ArchiveBuilder a(1);
  // The minutes come first, then the hours as three BCD bytes with the lowest pair of digits
  // first, so 0x56, 0x34, 0x12 reads 123456.
  a.Set(4, {0x07, 0x56, 0x34, 0x12});
  const RunTime r = DecodeRunTime(a.DirectFile());
  EXPECT_EQ(r.hours, 123456);
  EXPECT_EQ(r.minutes, 7);
}

// An interruption starts at a power-off and ends at the power-on one slot later, so each record is
// put together from two slots. The cause is stored under the power-off's slot, 48 here.
TEST(DecodeInterruption, StartEndCauseAndFirstSwitchOn) {
  ArchiveBuilder a(1);
  a.SetInterruptionPointer(0);
  // Position 1 with pointer 0: power-on slot 49, power-off slot 48.
  a.SetPowerOn(49, {6, 3, 10, 0}).SetPowerOff(48, {5, 3, 14, 7}).SetCause(48, 16);
  // Position 2 uses power-on slot 48 and power-off slot 47. With slot 47 erased there is a
  // power-on without a start, which is reported as a first switch-on rather than as no record.
  a.SetPowerOn(48, {1, 3, 9, 30}).ErasePowerOff(47);
  const auto file = a.DirectFile();
  const auto r1 = DecodeInterruption(file, 1, 1);
  ASSERT_TRUE(r1);
  EXPECT_FALSE(r1->FirstSwitchOn());
  EXPECT_EQ((std::array{r1->startDay, r1->startMonth, r1->startHour, r1->startMinute}),
            (std::array{5, 3, 14, 7}));
  EXPECT_EQ((std::array{r1->endDay, r1->endMonth, r1->endHour, r1->endMinute}), (std::array{6, 3, 10, 0}));
  EXPECT_EQ(r1->cause, 16);
  const auto r2 = DecodeInterruption(file, 2, 1);
  ASSERT_TRUE(r2);
  EXPECT_TRUE(r2->FirstSwitchOn());
  EXPECT_EQ(r2->endDay, 1);

  // 77 lies outside the 50 slots, so no record comes back at all, unlike the erased power-off
  // above.
  a.SetInterruptionPointer(77);
  EXPECT_FALSE(DecodeInterruption(a.DirectFile(), 1, 1));
}

// The result is the length and number of the month before m; the year matters only for m = 3.
// Months outside 1..12 give 0 and 0, including 165, which is what Bcd makes of an erased 0xFF
// byte.
TEST(PreviousMonth, LengthsAndYear) {
  struct Case {
    int m, y, days, month;
  };
  const Case cases[] = {
      {1, 2003, 31, 12}, {3, 2003, 28, 2}, {3, 2004, 29, 2}, {3, 1900, 29, 2},  // divisible by 4
      {5, 2004, 30, 4},  {8, 2004, 31, 7}, {10, 2004, 30, 9}, {12, 2004, 30, 11},
      {0, 2004, 0, 0},   {13, 2004, 0, 0}, {165, 2004, 0, 0},
  };
  for (const Case& c : cases) {
    const MonthBefore p = PreviousMonth(c.m, c.y);
    EXPECT_EQ(p.days, c.days) << c.m << "/" << c.y;
    EXPECT_EQ(p.month, c.month) << c.m << "/" << c.y;
  }
}

// Two entries are continuous when the older is exactly one step, an hour or a day, before the
// newer. The entries carry no year, so it is passed in and decides how long February is: 29
// February 23 h before 1 March 0 h is continuous in 2004 but not in 2003.
TEST(ContinuityTest, HourlyAndDaily) {
  struct Case {
    DayMonthHour cur, prev;
    ArchiveTable table;
    int year;
    bool continuous;
  };
  using enum ArchiveTable;
  const Case cases[] = {
      {{5, 3, 14}, {5, 3, 13}, Hourly, 2004, true},
      {{5, 3, 14}, {5, 3, 12}, Hourly, 2004, false},   // an hour missing
      {{5, 3, 0}, {4, 3, 23}, Hourly, 2004, true},     // midnight, same month
      {{1, 3, 0}, {29, 2, 23}, Hourly, 2004, true},    // midnight, month change, leap year
      {{1, 3, 0}, {29, 2, 23}, Hourly, 2003, false},
      {{1, 3, 0}, {28, 2, 23}, Hourly, 2003, true},
      {{2, 3, 0}, {28, 2, 23}, Hourly, 2003, true},    // the last clause ignores the day
      {{5, 13, 14}, {5, 13, 13}, Hourly, 2004, false}, // month outside 1..12
      {{5, 0, 14}, {5, 0, 13}, Hourly, 2004, false},
      {{6, 3, 0}, {5, 3, 0}, Daily, 2004, true},
      {{7, 3, 0}, {5, 3, 0}, Daily, 2004, false},
      {{1, 5, 0}, {30, 4, 0}, Daily, 2004, true},
      {{1, 5, 0}, {31, 4, 0}, Daily, 2004, false},
      {{1, 1, 0}, {31, 12, 0}, Daily, 2004, true},
      {{6, 14, 0}, {5, 14, 0}, Daily, 2004, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ContinuityTest(c.cur, c.prev, c.table, c.year), c.continuous)
        << c.cur.day << "." << c.cur.month << "-" << c.cur.hour << " after " << c.prev.day << "."
        << c.prev.month << "-" << c.prev.hour << (c.table == Hourly ? " hourly " : " daily ") << c.year;
}

TEST(DecodeEntry8, ValueSignStampAndGap) {
  using enum ArchiveTable;
  ArchiveBuilder a(1);
  // Pointer 0 puts position 1 in slot 0 and wraps position 2 to slot 24 and position 3 to slot 23,
  // so the three slots filled below are the three newest entries, in that order.
  a.SetHourlyPointer(0);
  a.SetSlot8(Hourly, 0, 12345678, 5, 12, 0).SetSlot8(Hourly, 24, -250, 4, 12, 23);
  a.SetSlot8(Hourly, 23, 100, 4, 12, 20);  // three hours before: a gap
  // Bits 5 and 6 of the month byte are ignored.
  a.Set(496 + 8 * 24 + 7, static_cast<uint8_t>(0x80 | 0x60 | 0x12));
  const auto file = a.DirectFile();
  const ArchiveEntry e1 = DecodeEntry8(file, 1, Hourly, 2004);
  ASSERT_TRUE(e1.present);
  EXPECT_EQ(e1.value, 12345678);
  EXPECT_EQ(e1.at, (DayMonthHour{5, 12, 0}));
  EXPECT_TRUE(e1.previousPresent);
  EXPECT_EQ(e1.previousValue, -250);
  EXPECT_EQ(e1.previousAt, (DayMonthHour{4, 12, 23}));
  EXPECT_FALSE(e1.gap);
  // Slot 24 is stamped 23 h and slot 23 is stamped 20 h on the same day, so both entries are
  // present but not continuous.
  const ArchiveEntry e2 = DecodeEntry8(file, 2, Hourly, 2004);
  EXPECT_TRUE(e2.gap);
  // Slot 23 holds a value while slot 22 was not filled: the entry itself is present and only its
  // previous one is missing. Position 4 then lands on slot 22 and has no entry.
  const ArchiveEntry e3 = DecodeEntry8(file, 3, Hourly, 2004);
  EXPECT_TRUE(e3.present);
  EXPECT_FALSE(e3.previousPresent);
  EXPECT_FALSE(DecodeEntry8(file, 4, Hourly, 2004).present);
}

TEST(DecodeEntry7, FloatValueAndEmptyMarker) {
  using enum ArchiveTable;
  ArchiveBuilder a(5);
  a.SetDailyPointer(30);
  // 1.5 and 2.25 fit into the three-byte float without loss, so they can be compared exactly.
  a.SetSlot7(Daily, 30, 1.5f, 2, 3, 0).SetSlot7(Daily, 29, 2.25f, 1, 3, 0);
  const auto file = a.DirectFile();
  const ArchiveEntry e = DecodeEntry7(file, 1, Daily, 2004);
  ASSERT_TRUE(e.present);
  EXPECT_EQ(e.value, 1.5);
  EXPECT_EQ(e.at, (DayMonthHour{2, 3, 0}));
  EXPECT_EQ(e.previousValue, 2.25);
  EXPECT_FALSE(e.gap);
  EXPECT_FALSE(DecodeEntry7(file, 3, Daily, 2004).present);
  a.SetDailyPointer(255);  // no 255 rule in 7-byte tables: empty
  EXPECT_FALSE(DecodeEntry7(a.DirectFile(), 1, Daily, 2004).present);
}

// Tables as a report leaves them: positions 1.. filled, the rest cleared.
GraphTables Entries(std::vector<DayMonthHour> hourly, std::vector<float> hourlyValues,
                    std::vector<DayMonthHour> daily = {}, std::vector<float> dailyValues = {}) {
  // The tables are used from index 1, like the positions of a report, and index 0 stays unused.
  // Each list of values must be at least as long as its list of entries, since it is indexed
  // without a check.
  GraphTables t;
  t.HourlyValues.fill(-1);
  t.DailyValues.fill(-1);
  for (size_t k = 0; k < hourly.size(); ++k) {
    t.HourlyEntries[k + 1] = hourly[k];
    t.HourlyValues[k + 1] = hourlyValues[k];
  }
  for (size_t k = 0; k < daily.size(); ++k) {
    t.DailyEntries[k + 1] = daily[k];
    t.DailyValues[k + 1] = dailyValues[k];
  }
  return t;
}

TEST(ComputeMeans, AnchorIsTheNewestContinuousPair) {
  // Positions 1 and 2 are not continuous, 2 and 3 are.
  GraphTables t = Entries({{5, 3, 14}, {5, 3, 10}, {5, 3, 9}, {5, 3, 8}}, {500, 400, 300, 250});
  // The pair 14 h and 10 h is skipped, so the anchor is 10 h and the window is the 24 hours up to
  // it. A mean's index is 24 less its hours before the anchor: the pair 10 h and 9 h goes to 24,
  // the pair 9 h and 8 h to 23 as (300 - 250) / 100. Hours without a pair stay 0.
  ComputeMeans(t, 1, 100.0f, 0, false, 2004);
  EXPECT_EQ(t.HourlyWindow.end, (DayMonthHour{5, 3, 10}));
  EXPECT_EQ(t.HourlyWindow.start, (DayMonthHour{4, 3, 10}));
  EXPECT_FLOAT_EQ(t.HourlyMeans[24], 1.0f);  // (400 - 300) / 100
  EXPECT_FLOAT_EQ(t.HourlyMeans[23], 0.5f);
  EXPECT_EQ(t.HourlyMeans[22], 0.0f);
  EXPECT_EQ(t.DailyWindow, MeansWindow{});
}

TEST(ComputeMeans, HourlyAcrossMidnightAndTheEndOfTheWindow) {
  // Anchor 1 March 01 h; pairs continue over midnight into February (leap
  // year); a pair 24 hours before the anchor ends the pass.
  std::vector<DayMonthHour> e;
  std::vector<float> v;
  DayMonthHour at{1, 3, 1};
  for (int k = 0; k < 25; ++k) {
    e.push_back(at);
    v.push_back(1000.0f - 10 * k);
    // The 25 entries run from 1 March 01 h back to 29 February 01 h and cross a single midnight,
    // so one fixed date is enough for the step back.
    if (--at.hour < 0) at = {29, 2, 23};
  }
  GraphTables t = Entries(e, v);
  ComputeMeans(t, 3, 20.0f, 0, false, 2004);
  EXPECT_EQ(t.HourlyWindow.start, (DayMonthHour{29, 2, 1}));
  EXPECT_EQ(t.HourlyWindow.end, (DayMonthHour{1, 3, 1}));
  // 25 entries make 24 pairs, which fill every index from 1 to 24; each pair differs by 10, and 10
  // / 20 = 0.5.
  for (int k = 1; k <= 24; ++k) EXPECT_FLOAT_EQ(t.HourlyMeans[k], 0.5f) << k;

}

TEST(ComputeMeans, HourlyPairADayOrMoreBeforeTheAnchorEndsThePass) {
  struct Case {
    DayMonthHour older;  // newer entry of the second continuous pair
    const char* why;
  };
  const Case cases[] = {
      {{4, 3, 9}, "offset 25 hours"},
      {{4, 3, 10}, "offset 24 hours"},
      {{3, 3, 20}, "two days before"},
  };
  for (const Case& c : cases) {
    DayMonthHour before = c.older;
    --before.hour;
    // The third and fourth entries form the continuous pair that lies too far back. The last two
    // are again within the window, 5 hours before the anchor, and would put (4 - 3) / 10 at index
    // 19 if the pass merely skipped the far pair instead of ending.
    GraphTables t = Entries({{5, 3, 10}, {5, 3, 9}, c.older, before, {5, 3, 5}, {5, 3, 4}},
                            {30, 20, 10, 5, 4, 3});
    ComputeMeans(t, 1, 10.0f, 0, false, 2004);
    EXPECT_FLOAT_EQ(t.HourlyMeans[24], 1.0f) << c.why;
    // Nothing after the pass ended, not even the later pair at 5 h.
    for (int k = 1; k < 24; ++k) EXPECT_EQ(t.HourlyMeans[k], 0.0f) << c.why << " k=" << k;
  }
}

// The window starts 30 days before the anchor, counted through real month lengths: from 1 March
// 2003, 28 days lead to 1 February and two more to 30 January. The anchor's hour is carried over,
// as the row with 7 h shows.
TEST(ComputeMeans, DailyWindowStartAndLevelMeans) {
  struct Case {
    DayMonthHour anchor;
    int year;
    DayMonthHour start;
  };
  const Case cases[] = {
      {{31, 5, 0}, 2004, {1, 5, 0}},
      {{10, 5, 0}, 2004, {10, 4, 0}},
      {{1, 3, 0}, 2003, {30, 1, 0}},   // across a 28-day February
      {{15, 1, 7}, 2004, {16, 12, 7}},
  };
  for (const Case& c : cases) {
    DayMonthHour prev = c.anchor;
    // The second entry must be exactly one day older, or there would be no continuous pair and so
    // no anchor. For 1 March 2003 it becomes 28 February.
    if (--prev.day < 1) {
      const MonthBefore pm = PreviousMonth(c.anchor.month, c.year);
      prev = {pm.days, pm.month, c.anchor.hour};
    }
    GraphTables t = Entries({}, {}, {c.anchor, prev}, {2.0f, 1.0f});
    ComputeMeans(t, 5, 100.0f, 3.0f, false, c.year);
    EXPECT_EQ(t.DailyWindow.start, c.start) << c.anchor.day << "." << c.anchor.month;
    // For this kind the mean is the average of the pair's two values over the scale, not their
    // difference over time as for the counters.
    EXPECT_FLOAT_EQ(t.DailyMeans[30], 0.5f);  // (2 + 1) / (2 * 3), level scale
    // The same tables are computed again, so the second call must replace the first result and not
    // add to it: 3 / (2 * 100) = 0.015.
    ComputeMeans(t, 5, 100.0f, 3.0f, true, c.year);
    EXPECT_FLOAT_EQ(t.DailyMeans[30], 0.015f);  // volume scale when known
  }
}

TEST(ComputeMeans, DailyPairThirtyDaysBackEndsThePass) {
  std::vector<DayMonthHour> e;
  std::vector<float> v;
  for (int k = 0; k < 31; ++k) {
    // The days run from 30 April down to 1 April, and the 31st entry is 31 March, so 30 continuous
    // pairs fill the indexes 30 down to 1.
    e.push_back(k < 30 ? DayMonthHour{30 - k, 4, 0} : DayMonthHour{31, 3, 0});
    v.push_back(3000.0f - 48 * k);
  }
  GraphTables t = Entries({}, {}, e, v);
  ComputeMeans(t, 1, 1.0f, 0, false, 2004);
  // A day's difference is divided by its 24 hours as well as by the scale, so the daily means are
  // hourly rates like the hourly ones.
  for (int k = 1; k <= 30; ++k) EXPECT_FLOAT_EQ(t.DailyMeans[k], 2.0f) << k;  // 48 / 24
  EXPECT_EQ(t.DailyWindow.start, (DayMonthHour{31, 3, 0}));
}

}  // namespace
}  // namespace kvarol
