// Level meter report (kind 5).
#include <gtest/gtest.h>

#include "support/archive_builder.h"

namespace kvarol {
namespace {

using testing_support::HeadingLines;
using testing_support::ReportLines;
using testing_support::RunReport;
using testing_support::Sp;
using enum ArchiveTable;

// Entry numbers run backwards in time: entry 1 is the 23:00 hour and entry 2 the 22:00 one, the
// order in which the report lists them. Two entries per archive leave the third slot erased, so
// both listings end with the "no data" line. Interruption 1 has both ends, while slot 2 holds only
// the first switch-on. Other tests change a copy of this archive, so a new value here also moves
// their expected sums and line positions.
ArchiveBuilder SmallLevel() {
  ArchiveBuilder a(5);
  a.SetReportDate({31, 12, 2003, 23, 59}).SetIdentFrame(MakeIdentFrame(4.0f, 50000.0f));
  a.SetInterruptionPointer(1);
  a.SetInterruption(1, {31, 12, 10, 0}, {31, 12, 11, 30});
  a.SetFirstSwitchOn(2, {1, 12, 8, 0});
  a.SetHourlyPointer(0);
  a.SetEntry(Hourly, 1, 1234.5, 31, 12, 23);
  a.SetEntry(Hourly, 2, 1200.25, 31, 12, 22);
  a.SetDailyPointer(30);
  a.SetEntry(Daily, 1, 1000, 31, 12, 0);
  a.SetEntry(Daily, 2, 900.125, 30, 12, 0);
  return a;
}

TEST(LevelReport, WholeTextOfASmallArchive) {
  const ReportResult r = RunReport(5, SmallLevel().DirectFile(), 0);
  ASSERT_TRUE(r.blockSizeOk);
  const std::string header = Sp(23) + "Дата-Время" + Sp(8) + "Значение объема, л";
  std::vector<std::string> expected = HeadingLines("31 декабря 2003г., 23ч.59мин.");
  expected.insert(expected.end(), {
      Sp(19) + "1.Перерывы учета:",
      "",
      Sp(44) + "Начало" + Sp(16) + "Окончание",
      "",
      Sp(40) + "31.12-10:00" + Sp(13) + "31.12-11:30",
      "",
      Sp(30) + "ПЕРВОЕ ВКЛЮЧЕНИЕ:01.12-08:00",
      "",
      Sp(19) + "2.Архив часовых значений:",
      "",
      header,
      "",
      Sp(22) + "31.12-23:00" + Sp(15) + "  1234.500",
      Sp(22) + "31.12-22:00" + Sp(15) + "  1200.250",
      Sp(45) + "нет данных",
      "",
      Sp(38) + "3.Архив суточных значений:",
      "",
      header,
      "",
      Sp(22) + "31.12-00:00" + Sp(9) + "  1000.000",
      Sp(22) + "30.12-00:00" + Sp(9) + "   900.125",
      Sp(45) + "нет данных",
  });
  EXPECT_EQ(ReportLines(r.text), expected);

  ASSERT_TRUE(r.tables && r.fullScaleValue && r.fullScaleLevel && r.fullScaleKnown);
  EXPECT_EQ(*r.fullScaleValue, 50000.0f);
  EXPECT_EQ(*r.fullScaleLevel, 4.0f);
  EXPECT_TRUE(*r.fullScaleKnown);
  // The mean is a fraction of full scale: the two entries add up to 2434.75, and the divisor is 2
  // entries times the full scale of 50000, giving 0.0243475. Index 24 is the newest hour, where
  // the window ends; the window starts 24 hours earlier.
  EXPECT_FLOAT_EQ(r.tables->HourlyMeans[24], (1234.5f + 1200.25f) / 100000.0f);
  EXPECT_EQ(r.tables->HourlyWindow, (MeansWindow{{30, 12, 23}, {31, 12, 23}}));
  // Same rule for days: 1900.125 over 2 times 50000. Index 30 is 31 December, 30 days after the
  // start of the window.
  EXPECT_FLOAT_EQ(r.tables->DailyMeans[30], (1000.0f + 900.125f) / 100000.0f);
  EXPECT_EQ(r.tables->DailyWindow, (MeansWindow{{1, 12, 0}, {31, 12, 0}}));
}

// Index 17 holds the hourly column header only while the interruption section has the shape that
// SmallLevel gives it: one finished pair and a first switch-on. A report that is too short gives
// an empty string, so the comparison fails instead of reading past the end.
std::string ValueHeader(const ReportResult& r) {
  const auto lines = ReportLines(r.text);
  return lines.size() > 17 ? lines[17] : "";
}

TEST(LevelReport, FullScalesAndTheValueHeader) {
  const std::string volume = Sp(23) + "Дата-Время" + Sp(8) + "Значение объема, л";
  const std::string level = Sp(23) + "Дата-Время" + Sp(8) + "Значение уровня, м";
  {  // Modem-made file, identifier other than 66: level 2.0 from 0, 0, 64.
    const auto file = SmallLevel().ModemFile();
    ASSERT_EQ(file.size(), 1037u);
    const ReportResult r = RunReport(5, file, file.back());
    ASSERT_TRUE(r.blockSizeOk);
    // Neither scale is the one SmallLevel put in its identification frame (4.0 and 50000), so a
    // report that took them from there would fail here.
    EXPECT_EQ(*r.fullScaleLevel, 2.0f);
    EXPECT_EQ(*r.fullScaleValue, 96.25f);
    EXPECT_TRUE(*r.fullScaleKnown);
    EXPECT_EQ(ValueHeader(r), volume);
  }
  {  // Direct file whose second identification value is absent (T9 = 255).
    ArchiveBuilder a = SmallLevel();
    a.SetIdentFrame(MakeIdentFrame(EncodeFloat24(4.0f), {255, 255, 255}));
    const ReportResult r = RunReport(5, a.DirectFile(), 0, /*fullScaleKnown=*/true);
    EXPECT_FALSE(*r.fullScaleKnown);  // from the file, not the run state
    EXPECT_EQ(ValueHeader(r), level);
    // With no usable volume scale the means are divided by the level scale instead: 2434.75 over 2
    // times 4.0. The header turns to metres for the same reason.
    EXPECT_FLOAT_EQ(r.tables->HourlyMeans[24], (1234.5f + 1200.25f) / 8.0f);
  }
  // Identifier 66: the archive's own scales; known when byte 1023 is 49..79.
  struct Case {
    uint8_t msb;
    bool known;
  };
  // 48 and 0x50 (80) lie just outside the range and 49 and 79 on its edges, so a bound moved by
  // one fails.
  for (const Case c : {Case{48, false}, Case{49, true}, Case{0x44, true}, Case{79, true}, Case{0x50, false}}) {
    ArchiveBuilder a = SmallLevel();
    // The third byte is the top byte of the number: 0x41 followed by zeros is 8.0 as an IEEE 754
    // single. Bytes 888 to 890 give the level scale and 1021 to 1023 the value scale.
    a.Set(888, {0, 0, 0x41}).Set(1021, {0, 0, c.msb});
    const ReportResult r = RunReport(5, a.DirectFile(), 66);
    EXPECT_EQ(*r.fullScaleKnown, c.known) << int(c.msb);
    EXPECT_EQ(*r.fullScaleLevel, 8.0f);
    // The value is decoded and reported even when it counts as unknown; only the flag and the
    // header change.
    EXPECT_EQ(*r.fullScaleValue, DecodeFloat24(0, 0, c.msb));
    EXPECT_EQ(ValueHeader(r), c.known ? volume : level) << int(c.msb);
  }
}

// Skips four lines from the title (title, blank, column header, blank) and stops before the blank
// line that precedes the next title. An empty next means up to the end of the report. A missing
// title fails the test and returns nothing, so the iterator is not moved past the end.
std::vector<std::string> Section(const std::vector<std::string>& lines, const std::string& title,
                                 const std::string& next) {
  auto it = std::find(lines.begin(), lines.end(), title);
  EXPECT_NE(it, lines.end()) << title;
  if (it == lines.end()) return {};
  auto end = next.empty() ? lines.end() : std::find(it, lines.end(), next) - 1;
  return std::vector<std::string>(it + 4, end);
}

TEST(LevelReport, ListingShapes) {
  const std::string noData = Sp(45) + "нет данных";
  const std::string hourly = Sp(19) + "2.Архив часовых значений:";
  const std::string daily = Sp(38) + "3.Архив суточных значений:";
  for (uint8_t pointer : {0, 25, 255}) {  // slot 0 erased; out of range; no 255 rule here
    ArchiveBuilder a(5);
    a.SetHourlyPointer(pointer);
    // Slots 1 to 24 are all filled, so a listing that stepped over the erased slot 0 would print
    // values instead of the single "no data" line.
    for (int s = 1; s < 25; ++s) a.SetSlot7(Hourly, s, 1.0f, 1, 1, s);
    EXPECT_EQ(Section(ReportLines(RunReport(5, a.DirectFile(), 0).text), hourly, daily), std::vector{noData})
        << int(pointer);
  }
  {  // 31 daily entries: 31 value lines and nothing after them.
    ArchiveBuilder a(5);
    a.SetDailyPointer(12);
    // Entry i carries 0.5 * i and day 32 - i: entry 1 is 0.500 on the 31st, entry 31 is 15.500 on
    // the 1st. Starting at pointer 12 makes the listing wrap round the ring.
    for (int i = 1; i <= 31; ++i) a.SetEntry(Daily, i, 0.5 * i, 32 - i, 1, 0);
    const std::string text = RunReport(5, a.DirectFile(), 0).text;
    const auto s = Section(ReportLines(text), daily, "");
    ASSERT_EQ(s.size(), 31u);
    EXPECT_EQ(s[0], Sp(22) + "31.01-00:00" + Sp(9) + "     0.500");
    EXPECT_EQ(s[30], Sp(22) + "01.01-00:00" + Sp(9) + "    15.500");
  }
  {  // The first power-off slot to be listed is erased.
    ArchiveBuilder a(5);
    a.SetInterruptionPointer(10).SetFirstSwitchOn(1, {2, 2, 2, 2});
    const auto s = Section(ReportLines(RunReport(5, a.DirectFile(), 0).text), Sp(19) + "1.Перерывы учета:", hourly);
    // The blank line that closes the list of interruptions stays even when the list is empty, and
    // the first switch-on is still printed.
    EXPECT_EQ(s, (std::vector<std::string>{"", Sp(30) + "ПЕРВОЕ ВКЛЮЧЕНИЕ:02.02-02:02"}));
  }
}

TEST(LevelReport, WrongLengthClearsBlockSizeOkAndWritesNothing) {
  const auto good = SmallLevel().DirectFile();
  for (size_t length : {size_t{1024}, size_t{1036}, size_t{1039}, size_t{1035}}) {
    std::vector<uint8_t> file(good);
    file.resize(length, 0);
    const ReportResult r = RunReport(5, file, 0);
    // The generator does run; the wrong length shows only in blockSizeOk, with no text and no
    // results set.
    EXPECT_TRUE(r.generatorRan);
    EXPECT_FALSE(r.blockSizeOk) << length;
    EXPECT_TRUE(r.text.empty()) << length;
    EXPECT_FALSE(r.tables || r.fullScaleKnown || r.fullScaleLevel) << length;
  }
}

}  // namespace
}  // namespace kvarol
