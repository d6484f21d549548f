// Flowmeter report (kinds 1 and 3): text, tables, full scale and flags.
#include <gtest/gtest.h>

#include "support/archive_builder.h"

namespace kvarol {
namespace {

using testing_support::HeadingLines;
using testing_support::ReportLines;
using testing_support::RunReport;
using testing_support::Sp;
using enum ArchiveTable;

// A small kind-1 archive touching every section: three interruptions and
// the first switch-on, an hourly listing with a gap and an erased
// predecessor, a short daily listing.
ArchiveBuilder SmallKind1() {
  ArchiveBuilder a(1);
  a.SetReportDate({5, 3, 2004, 14, 7}).SetIdentFrame(MakeIdentFrame(2.5f, 0.03125f));
  // Multiplier code 1 gives one decimal: the count 12345678 is shown as 1234567.8.
  a.SetMultiplierCode(1).SetCounter(12345678).SetRunTime(123456, 7);
  a.SetInterruptionPointer(2);
  // Position 1 is the newest interruption, given as its start, its end and a cause. The causes 0
  // and 16 have a text of their own in the report; 33 has none and appears as its number.
  a.SetInterruption(1, {5, 3, 10, 15}, {5, 3, 11, 20}, 0);
  a.SetInterruption(2, {4, 3, 8, 0}, {4, 3, 9, 5}, 16);
  a.SetInterruption(3, {2, 3, 7, 30}, {2, 3, 7, 45}, 33);
  // Only a switch-on time is set, without a switch-off before it. The report takes this as the
  // first switch-on and ends the list there.
  a.SetFirstSwitchOn(4, {1, 3, 12, 0});
  a.SetHourlyPointer(3);
  a.SetEntry(Hourly, 1, 12345678, 5, 3, 14);
  a.SetEntry(Hourly, 2, 12345000, 5, 3, 13);
  // 12:00 is left out. The report puts a line of dashes in its place and shows the increment
  // across the gap, 1234500.0 - 1234400.0 = 100.0.
  a.SetEntry(Hourly, 3, 12344000, 5, 3, 11);
  a.SetEntry(Hourly, 4, 12343990, 5, 3, 10);
  // The hourly slot before 10:00 stays erased, so the oldest entry gets a no-data line for its
  // increment and the listing closes with another.
  a.SetDailyPointer(0);
  a.SetEntry(Daily, 1, 12340000, 5, 3, 0);
  a.SetEntry(Daily, 2, 12300000, 4, 3, 0);
  return a;
}

TEST(FlowmeterReport, WholeTextOfASmallArchive) {
  const ReportResult r = RunReport(1, SmallKind1().DirectFile(), 0);
  ASSERT_TRUE(r.generatorRan);
  ASSERT_TRUE(r.blockSizeOk);
  const std::string header = Sp(23) + "Дата-Время" + Sp(6) + "Значение объема, куб.м" + Sp(10) +
                             "Приращение, куб.м";
  std::vector<std::string> expected = HeadingLines("5 марта 2004г., 14ч.7мин.");
  // Each entry line is followed by its increment over the next older entry, so 67.8 below 14:00 is
  // 1234567.8 - 1234500.0. The runs of spaces are part of the check: a daily value stands one
  // column further right than an hourly one.
  expected.insert(expected.end(), {
      Sp(19) + "1.Показание счетчика объема:  1234567.8 куб.м.",
      "",
      Sp(19) + "2.Показание счетчика наработки: 123456 ч. 7 мин.",
      "",
      Sp(19) + "3.Перерывы учета:",
      "",
      Sp(44) + "Начало" + Sp(16) + "Окончание" + Sp(16) + "Причина",
      "",
      Sp(40) + "05.03-10:15" + Sp(13) + "05.03-11:20" + Sp(13) + "выключено питание",
      Sp(40) + "04.03-08:00" + Sp(13) + "04.03-09:05" + Sp(13) + "переполнение",
      Sp(40) + "02.03-07:30" + Sp(13) + "02.03-07:45" + Sp(13) + "ошибка #33",
      "",
      Sp(30) + "ПЕРВОЕ ВКЛЮЧЕНИЕ:01.03-12:00",
      "",
      Sp(19) + "4.Архив часовых значений:",
      "",
      header,
      "",
      Sp(22) + "05.03-14:00" + Sp(15) + " 1234567.8",
      Sp(74) + "      67.8",
      Sp(22) + "05.03-13:00" + Sp(15) + " 1234500.0",
      Sp(25) + "---" + Sp(26) + "---" + Sp(17) + "     100.0",
      Sp(22) + "05.03-11:00" + Sp(15) + " 1234400.0",
      Sp(74) + "       1.0",
      Sp(22) + "05.03-10:00" + Sp(15) + " 1234399.0",
      Sp(77) + "нет данных",
      Sp(50) + "нет данных",
      "",
      Sp(19) + "5.Архив суточных значений:",
      "",
      header,
      "",
      Sp(22) + "05.03-00:00" + Sp(16) + " 1234000.0",
      Sp(74) + "    4000.0",
      Sp(22) + "04.03-00:00" + Sp(16) + " 1230000.0",
      Sp(77) + "нет данных",
      Sp(50) + "нет данных",
  });
  EXPECT_EQ(ReportLines(r.text), expected);
}

TEST(FlowmeterReport, TablesMeansAndFullScale) {
  const ReportResult r = RunReport(1, SmallKind1().DirectFile(), 0);
  ASSERT_TRUE(r.tables && r.fullScaleValue);
  EXPECT_FALSE(r.fullScaleLevel);
  EXPECT_FALSE(r.fullScaleKnown);  // the readout sets it, not the report
  // The value in the frame is per second and the full scale per hour: 0.03125 * 3600 = 112.5.
  const float fs = 0.03125f * 3600;
  EXPECT_EQ(*r.fullScaleValue, fs);
  const GraphTables& t = *r.tables;
  // The entries count from 1, the newest, like the positions in the archive.
  EXPECT_EQ(t.HourlyEntries[1], (DayMonthHour{5, 3, 14}));
  EXPECT_EQ(t.HourlyEntries[4], (DayMonthHour{5, 3, 10}));
  // Only four hours are listed. From the fifth position on the stamp is the default one and the
  // value is -1.
  EXPECT_EQ(t.HourlyEntries[5], DayMonthHour{});
  EXPECT_EQ(t.HourlyValues[2], 1234500.0f);
  EXPECT_EQ(t.HourlyValues[5], -1.0f);
  EXPECT_EQ(t.DailyValues[3], -1.0f);
  // The last index belongs to the newest hour, 14:00. Its mean is the increment as a share of the
  // full scale, 67.8 / 112.5, about 0.6.
  EXPECT_FLOAT_EQ(t.HourlyMeans[24], (1234567.8f - 1234500.0f) / fs);
  EXPECT_FLOAT_EQ(t.HourlyMeans[21], 1.0f / fs);  // 11 h is three hours before 14 h
  // Index 23 is 13:00, whose preceding hour is missing. The listing shows 100.0 for it, but that
  // rise covers two hours and does not enter the means.
  EXPECT_EQ(t.HourlyMeans[23], 0.0f);             // the gap
  EXPECT_EQ(t.HourlyWindow, (MeansWindow{{4, 3, 14}, {5, 3, 14}}));
  // A day's increment is divided by 24 hours at full scale: 4000 / 2700 is about 1.48, so a mean
  // above 1 is not cut off.
  EXPECT_FLOAT_EQ(t.DailyMeans[30], 4000.0f / (24 * fs));
  // The window reaches 30 days back from 5 March. In a year of 28 February days it would start on
  // 3 February instead.
  EXPECT_EQ(t.DailyWindow, (MeansWindow{{4, 2, 0}, {5, 3, 0}}));  // 2004: February has 29 days
}

TEST(FlowmeterReport, CounterLines) {
  struct Case {
    uint8_t multiplier, idCode, mode;
    uint32_t forward, reverse;
    std::vector<std::string> lines;
  };
  // The number of lines depends on the reverse counter as well. With id 18, mode 2 and a reverse
  // count of 1000 there are three lines, and the sum is 1234567.8 - 100.0 = 1234467.8; with a
  // reverse count of 0 only the plain line is left. Code 2 gives one decimal here but none for id
  // 0 in the listing tests. The last row fills the ten columns of the number completely.
  const Case cases[] = {
      {1, 0, 255, 12345678, 0, {Sp(19) + "1.Показание счетчика объема:  1234567.8 куб.м."}},
      {0, 17, 255, 12345678, 0, {Sp(19) + "1.Показание счетчика объема:  12345.678 куб.м."}},
      {2, 18, 2, 12345678, 1000,
       {Sp(19) + "1.Показание счетчика объема_1:  1234567.8 куб.м.",
        Sp(21) + "Показание счетчика объема_2:     -100.0 куб.м.",
        Sp(21) + "Показание счетчика объема_S:  1234467.8 куб.м."}},
      {2, 18, 2, 12345678, 0, {Sp(19) + "1.Показание счетчика объема:  1234567.8 куб.м."}},
      {4, 0, 255, 99999999, 0, {Sp(19) + "1.Показание счетчика объема: 9999999900 куб.м."}},
  };
  for (const Case& c : cases) {
    ArchiveBuilder a(1);
    a.SetMultiplierCode(c.multiplier).SetCounterMode(c.mode).SetCounter(c.forward).SetReverseCounter(c.reverse);
    const auto lines = ReportLines(RunReport(1, a.DirectFile(), c.idCode).text);
    // Strictly greater, because the line after the expected ones is read as well.
    ASSERT_GT(lines.size(), 7u + c.lines.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 7, lines.begin() + 7 + c.lines.size()), c.lines)
        << "multiplier " << int(c.multiplier) << " id " << int(c.idCode);
    // The empty line shows that no further counter line follows.
    EXPECT_EQ(lines[7 + c.lines.size()], "");
  }
}

// Lines of the hourly section between its column header's empty line and
// the empty line before the daily section.
std::vector<std::string> HourlySection(const std::string& text) {
  const auto lines = ReportLines(text);
  auto it = std::find(lines.begin(), lines.end(), Sp(19) + "4.Архив часовых значений:");
  auto end = std::find(lines.begin(), lines.end(), Sp(19) + "5.Архив суточных значений:");
  // EXPECT and not ASSERT, since ASSERT can only be used in a function that returns void.
  EXPECT_NE(it, lines.end());
  // Four lines are skipped: the title, an empty line, the column header and another empty line.
  return std::vector<std::string>(it + 4, end - 1);
}

TEST(FlowmeterReport, HourlyListingShapes) {
  const std::string noData50 = Sp(50) + "нет данных";
  const std::string noData77 = Sp(77) + "нет данных";
  {  // Pointer 255 with an erased table: only the no-data line.
    ArchiveBuilder a(1);
    a.SetHourlyPointer(255);
    EXPECT_EQ(HourlySection(RunReport(1, a.DirectFile(), 0).text), std::vector{noData50});
  }
  for (uint8_t pointer : {25, 30, 200}) {  // out of range: an empty table
    ArchiveBuilder a(1);
    a.SetHourlyPointer(pointer);
    // All 25 slots hold data, so an empty listing can only come from the pointer.
    for (int s = 0; s < 25; ++s) a.SetSlot8(Hourly, s, 100 + s, 1, 1, s);
    EXPECT_EQ(HourlySection(RunReport(1, a.DirectFile(), 0).text), std::vector{noData50}) << int(pointer);
  }
  {  // 25 continuous entries: value and increment lines alternate, 25 + 24.
    ArchiveBuilder a(1);
    a.SetHourlyPointer(7).SetMultiplierCode(2);
    // Position 1 is 11:00 on the 2nd, position 12 is 00:00 of that day and position 13 is 23:00 on
    // the 1st. The values fall by 10 with each step, from 990 to 750, so every increment is 10.
    for (int i = 1; i <= 25; ++i) a.SetEntry(Hourly, i, 1000 - 10 * i, i <= 12 ? 2 : 1, 1, (36 - i) % 24);
    const auto s = HourlySection(RunReport(1, a.DirectFile(), 0).text);
    // With the table full there is neither an increment line for the oldest entry nor a closing
    // no-data line.
    ASSERT_EQ(s.size(), 49u);
    for (size_t k = 0; k < s.size(); ++k) {
      if (k % 2 == 0)
        EXPECT_EQ(s[k].substr(0, 22), Sp(22)) << k;
      else
        EXPECT_EQ(s[k], Sp(74) + "        10") << k;
    }
    EXPECT_EQ(s[0], Sp(22) + "02.01-11:00" + Sp(15) + "       990");
    EXPECT_EQ(s[48], Sp(22) + "01.01-11:00" + Sp(15) + "       750");
  }
  {  // An entry whose predecessor slot is erased.
    ArchiveBuilder a(1);
    a.SetHourlyPointer(0).SetMultiplierCode(2);
    a.SetEntry(Hourly, 1, 5, 1, 1, 1);
    EXPECT_EQ(HourlySection(RunReport(1, a.DirectFile(), 0).text),
              (std::vector{Sp(22) + "01.01-01:00" + Sp(15) + "         5", noData77, noData50}));
  }
  {  // Pointer 255 maps every position to slot 0 (which here holds data).
    ArchiveBuilder a(1);
    // Slot 24 holds a different value, 5, so reading it for the oldest position would show up in
    // the last line.
    a.SetHourlyPointer(255).SetMultiplierCode(2).SetSlot8(Hourly, 0, 7, 1, 1, 1).SetSlot8(Hourly, 24, 5, 1, 1, 0);
    const auto s = HourlySection(RunReport(1, a.DirectFile(), 0).text);
    ASSERT_EQ(s.size(), 49u);
    EXPECT_EQ(s[48], Sp(22) + "01.01-01:00" + Sp(15) + "         7");
  }
}

TEST(FlowmeterReport, Kind3InterruptionsAndFullScale) {
  ArchiveBuilder a(3);
  a.SetKind3FullScale(120.0f).SetInterruptionPointer(0);
  // Kind 3: position 1 is power-on slot 0 and power-off slot 49.
  a.SetPowerOn(0, {6, 3, 10, 0}).SetPowerOff(49, {5, 3, 14, 7}).SetCause(49, 16);
  // Position 2 has a power-on in slot 49 but an erased power-off in slot 48, which makes it the
  // first switch-on.
  a.SetPowerOn(49, {1, 3, 9, 30}).ErasePowerOff(48);
  const ReportResult r = RunReport(3, a.DirectFile(), 0);
  ASSERT_TRUE(r.fullScaleValue);
  // Kind 3 holds its full scale ready for use; it is not multiplied by 3600.
  EXPECT_EQ(*r.fullScaleValue, 120.0f);
  const auto lines = ReportLines(r.text);
  auto it = std::find(lines.begin(), lines.end(), Sp(19) + "3.Перерывы учета:");
  ASSERT_NE(it, lines.end());
  // Cause 16 was set above, yet for kind 3 the report has no column for it: the header ends with
  // the end time, and the line ends in 13 spaces.
  EXPECT_EQ(std::vector<std::string>(it + 2, it + 8),
            (std::vector<std::string>{Sp(44) + "Начало" + Sp(16) + "Окончание", "",
                                      Sp(40) + "05.03-14:07" + Sp(13) + "06.03-10:00" + Sp(13), "",
                                      Sp(30) + "ПЕРВОЕ ВКЛЮЧЕНИЕ:01.03-09:30", ""}));
}

TEST(FlowmeterReport, InterruptionPointerOutOfRangeListsNothing) {
  ArchiveBuilder a(1);
  // The slots run from 0 to 49, so 50 is the first pointer outside them. All slots are filled
  // below, and still none may be listed.
  a.SetInterruptionPointer(50);
  for (int s = 0; s < 50; ++s) a.SetPowerOn(s, {1, 1, 1, 1}).SetPowerOff(s, {1, 1, 0, 0});
  const auto lines = ReportLines(RunReport(1, a.DirectFile(), 0).text);
  auto it = std::find(lines.begin(), lines.end(), Sp(19) + "3.Перерывы учета:");
  ASSERT_NE(it, lines.end());
  // Two empty lines follow the column header directly, without an interruption or a first
  // switch-on between them.
  EXPECT_EQ(it[3], "");
  EXPECT_EQ(it[4], "");
  EXPECT_EQ(it[5], Sp(19) + "4.Архив часовых значений:");
}

TEST(FlowmeterReport, TwoCounterHeaderFollowsTheModeByteNotTheReverseValue) {
  ArchiveBuilder a(1);
  a.SetCounterMode(2).SetCounter(0).SetReverseCounter(0);
  const auto lines = ReportLines(RunReport(1, a.DirectFile(), 18).text);
  // With a reverse count of 0 the counter takes a single line without a suffix.
  EXPECT_EQ(lines[7], Sp(19) + "1.Показание счетчика объема:        0.0 куб.м.");
  const std::string header = Sp(23) + "Дата-Время" + Sp(6) + "Значение объема_S, куб.м" + Sp(8) +
                             "Приращение, куб.м";
  // The header still names the sum, once in the hourly and once in the daily section.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), header), 2);
}

TEST(FlowmeterReport, ModemMadeFileTakesTheFullScaleFromTheArchiveEnd) {
  struct Case {
    uint8_t b1022, b1023;
    float fullScale;
  };
  // In the first row the two bytes are refused and 96.25 takes their place; 128, 192, 66 are the
  // upper three bytes of that float, lowest first. In the second row the two bytes are used, with
  // 0 as the lowest byte.
  const Case cases[] = {
      {0x11, 70, 96.25f * 3600},                   // not a plausible value: 128, 192, 66
      {0x00, 0x3D, DecodeFloat24(0, 0, 0x3D) * 3600},  // taken as T8, T9
  };
  for (const Case& c : cases) {
    ArchiveBuilder a(1);
    a.Set(1022, {c.b1022, c.b1023});
    const auto file = a.ModemFile();
    // The modem-made file is 9 bytes longer than the archive of 1026.
    ASSERT_EQ(file.size(), 1035u);
    const ReportResult r = RunReport(1, file, file.back());
    ASSERT_TRUE(r.blockSizeOk);
    EXPECT_EQ(*r.fullScaleValue, c.fullScale);
  }
}

TEST(FlowmeterReport, WrongLengthClearsBlockSizeOkAndWritesNothing) {
  const auto good = SmallKind1().DirectFile();
  for (size_t length : {size_t{0}, size_t{1025}, size_t{1034}, size_t{1037}, size_t{1026 + 11}, size_t{32700}}) {
    std::vector<uint8_t> file(good);
    // Cutting or padding with zeros leaves the beginning of a good archive in place, so the
    // refusal depends on the length alone.
    file.resize(length, 0);
    const ReportResult r = RunReport(1, file, 0);
    // The generator is chosen before the length of the file is checked, so it counts as run and
    // its buffer as obtained.
    EXPECT_TRUE(r.generatorRan) << length;
    EXPECT_TRUE(r.bufferAllocated) << length;
    EXPECT_FALSE(r.blockSizeOk) << length;
    EXPECT_TRUE(r.text.empty()) << length;
    // Tables and full scale stay unset, not zero, which lets ApplyReport keep the earlier ones.
    EXPECT_FALSE(r.tables) << length;
    EXPECT_FALSE(r.fullScaleValue) << length;
  }
}

TEST(FlowmeterReport, DamagedBytesShowAsTheyStand) {
  ArchiveBuilder a(1);
  a.SetReportDate({31, 13, 2004, 25, 61}).SetHourlyPointer(0).SetMultiplierCode(2);
  a.Set(496, {0x0A, 0, 0, 0, 0, 0xFF, 0xFF, 0x1F});  // nibbles above 9, erased stamp
  const auto lines = ReportLines(RunReport(1, a.DirectFile(), 0).text);
  // Month 13 has no name and is written as a number; hour 25 and minute 61 are not corrected
  // either.
  EXPECT_EQ(lines[5], Sp(44) + "31 13 2004г., 25ч.61мин.");
  const auto s = HourlySection(RunReport(1, a.DirectFile(), 0).text);
  ASSERT_FALSE(s.empty());
  // Each byte is read as tens and units without a check: 0xFF gives 15 * 10 + 15 = 165, 0x1F gives
  // 10 + 15 = 25, and 0x0A gives the value 10.
  EXPECT_EQ(s[0], Sp(22) + "165.25-165:00" + Sp(15) + "        10");
}

}  // namespace
}  // namespace kvarol
