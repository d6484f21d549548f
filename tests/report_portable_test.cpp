// Portable flowmeter report (kind 4).
#include <gtest/gtest.h>

#include "support/archive_builder.h"

namespace kvarol {
namespace {

using testing_support::ReportLines;
using testing_support::RunReport;
using testing_support::Sp;

// The nine lines that open each series. An empty fluid or life ends its line right at the colon,
// without the padding. Series1 relies on the count of nine to find where the listing begins.
std::vector<std::string> Block(const std::string& diameter, const std::string& fluid, const std::string& life,
                               int period, int length) {
  return {std::string(79, '_'),
          "",
          Sp(19) + "Внутренний диаметр трубопровода:" + Sp(3) + diameter + " мм",
          Sp(19) + "Тип жидкости:" + (fluid.empty() ? "" : Sp(22) + fluid),
          Sp(19) + "Срок эксплуатации трубопровода:" + (life.empty() ? "" : Sp(4) + life),
          Sp(20) + "Период дискретизации:" + Sp(13) + std::to_string(period) + " мин.",
          Sp(20) + "Длина выборки:" + Sp(20) + std::to_string(length) + " отсч.",
          std::string(49, '.'),
          ""};
}

const std::string kNoData = Sp(43) + "Н Е Т" + Sp(3) + "Д А Н Н Ы Х";
const std::string kColumns = Sp(23) + "Дата-Время" + Sp(6) + "Средний расход, куб.м/ч";

// A series closed by its successor and an open one are laid out differently: 22 spaces before the
// stamp and 18 after it, against 11 and 20.
std::string Bounded(const std::string& stamp, const std::string& flow) { return Sp(22) + stamp + Sp(18) + flow; }
std::string Open(const std::string& stamp, const std::string& flow) { return Sp(11) + stamp + Sp(20) + flow; }

std::vector<std::string> Lines(const ArchiveBuilder& a) {
  const ReportResult r = RunReport(4, a.DirectFile(), 0);
  // EXPECT rather than ASSERT, because a fatal assertion can only be used in a function returning
  // void. The next line holds kind 4 to leaving the tables and full scales unset.
  EXPECT_TRUE(r.blockSizeOk);
  EXPECT_FALSE(r.tables || r.fullScaleValue || r.fullScaleLevel || r.fullScaleKnown);
  return ReportLines(r.text);
}

TEST(PortableReport, ErasedMemoryGivesTwelveEmptyBlocks) {
  std::vector<std::string> expected;
  for (int k = 0; k < 12; ++k) {
    // Erased bytes are 255, which read as a float give NaN, as a byte 255 and as a first index
    // 65535. Each series then starts where its successor does, and that equality is taken as "no
    // data" before 65535 is taken as an open end; otherwise the report would stop after one block.
    const auto b = Block("Nan", "", "", 255, 255);
    expected.insert(expected.end(), b.begin(), b.end());
    expected.push_back(kNoData);
  }
  EXPECT_EQ(Lines(ArchiveBuilder(4)), expected);
}

TEST(PortableReport, BoundedThenOpenSeriesEndsTheReport) {
  ArchiveBuilder a(4);
  // Series 1 covers samples 0 to 4, because series 2 starts at 5. Its sample length of 3 is only
  // printed and does not limit the five lines.
  a.SetSeries(1, 0, 100.0f, 2, 6, 10, 3);
  a.SetSeries(2, 5, 57.25f, 1, 1, 1, 12);
  // A first index of 65535 makes series 2 open: it runs until the erased sample 7, and the report
  // ends with it.
  a.SetSeriesFirst(3, 65535);
  a.SetSeries(4, 100, 1.0f, 1, 1, 1, 1);  // never reached
  // The last of these has minute 60, which is printed as stored and not carried into the next
  // hour.
  for (int j = 0; j < 5; ++j) a.SetSample(j, 12.5f + j, {5, 3, 14, 20 + 10 * j});
  // 0.125 is exact in binary, so two decimals round the tie to even, 0.12. 1234.50 outgrows the
  // six-character field and is not cut.
  a.SetSample(5, 0.125f, {6, 3, 9, 59}).SetSample(6, 1234.5f, {6, 3, 10, 0});
  std::vector<std::string> expected = Block("100.0", "горячая вода", "не более 2лет", 10, 3);
  expected.insert(expected.end(), {kColumns, "",
                                   Bounded("05.03-14:20", " 12.50"), Bounded("05.03-14:30", " 13.50"),
                                   Bounded("05.03-14:40", " 14.50"), Bounded("05.03-14:50", " 15.50"),
                                   Bounded("05.03-14:60", " 16.50")});
  const auto b2 = Block("57.2", "холодная вода", "не более 1 года", 1, 12);  // 57.25: tie to even
  expected.insert(expected.end(), b2.begin(), b2.end());
  expected.insert(expected.end(), {kColumns, "", Open("06.03-09:59", "  0.12"), Open("06.03-10:00", "1234.50")});
  EXPECT_EQ(Lines(a), expected);
}

TEST(PortableReport, FluidAndServiceLifeTexts) {
  const char* fluids[] = {"", "холодная вода", "горячая вода", "сточные воды", "мазут при 60..100 град.", ""};
  const char* lives[] = {"", "не более 1 года", "более 15 лет", "не более 15 лет", "не более 10 лет",
                         "не более 5 лет", "не более 2лет", ""};
  for (int code = 0; code <= 7; ++code) {
    ArchiveBuilder a(4);
    // The first index equals the erased index of series 2, so there are no samples, but the block
    // with both texts is still printed.
    a.SetSeries(1, 65535, 50.0f, static_cast<uint8_t>(code), static_cast<uint8_t>(code), 1, 1);
    const auto lines = Lines(a);
    // Fluid codes 5 to 7 share the last, empty entry; life codes have texts up to 6.
    const auto b = Block("50.0", fluids[std::min(code, 5)], lives[code], 1, 1);
    EXPECT_EQ(lines[3], b[3]) << code;
    EXPECT_EQ(lines[4], b[4]) << code;
  }
}

// Number of sample lines of series 1 and whether a series 2 block follows.
struct Listing {
  size_t samples;
  bool columns;
  bool more;
};

Listing Series1(const ArchiveBuilder& a) {
  const auto lines = Lines(a);
  Listing l{0, false, false};
  // Starting at 9 skips the rule that opens the block of series 1, so the next rule found belongs
  // to series 2.
  for (size_t k = 9; k < lines.size(); ++k) {
    if (lines[k] == std::string(79, '_')) {
      l.more = true;
      break;
    }
    if (lines[k] == kColumns) l.columns = true;
    // A stamp has a colon and both layouts begin with at least 11 spaces; the column header and
    // the "no data" line have no colon.
    if (lines[k].find(":") != std::string::npos && lines[k].rfind(Sp(11), 0) == 0) ++l.samples;
  }
  return l;
}

TEST(PortableReport, SeriesIndicesThatTheArchiveCannotHold) {
  struct Case {
    const char* what;
    uint16_t first, next;  // series 1 and series 2 first indices
    int written;           // samples 0..written-1 have byte 3 != 255
    Listing expected;
  };
  // The archive holds samples 0 to 4059. Starting at 4050 with a successor at 5000 therefore lists
  // 10 samples, and an open series from 4000 lists 60. The column header is missing only when both
  // indices are equal; an index past the end or after its successor gives the header with no
  // samples under it.
  const Case cases[] = {
      {"bounded, all written", 10, 20, 4060, {10, true, true}},
      {"bounded, next beyond the records", 4050, 5000, 4060, {10, true, true}},
      {"bounded, first beyond the records", 4070, 5000, 4060, {0, true, true}},
      {"first after next", 30, 20, 4060, {0, true, true}},
      {"first equals next", 20, 20, 4060, {0, false, true}},
      {"open, up to the first erased sample", 10, 65535, 25, {15, true, false}},
      {"open, to the end of the records", 4000, 65535, 4060, {60, true, false}},
      {"open, first beyond the records", 4065, 65535, 4060, {0, true, false}},
  };
  for (const Case& c : cases) {
    ArchiveBuilder a(4);
    a.SetSeries(1, c.first, 10.0f, 1, 1, 1, 1).SetSeriesFirst(2, c.next).SetSeriesFirst(3, 65535);
    for (int j = 0; j < c.written; ++j) a.SetSample(j, 1.0f, {1, 1, 0, 0});
    const Listing l = Series1(a);
    EXPECT_EQ(l.samples, c.expected.samples) << c.what;
    EXPECT_EQ(l.columns, c.expected.columns) << c.what;
    EXPECT_EQ(l.more, c.expected.more) << c.what;
  }
}

TEST(PortableReport, SeriesTwelveIsOpenEnded) {
  ArchiveBuilder a(4);
  // Series 1..11 start where their successor does: no data.
  for (int k = 1; k <= 12; ++k) a.SetSeries(k, 4058, 1.0f, 1, 1, 1, 1);
  // The "next" of series 12 is bytes 0..1 of sample 0 (erased: 65535).
  for (int j = 4050; j < 4060; ++j) a.SetSample(j, 2.0f, {1, 1, 0, 0});
  const auto lines = Lines(a);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), kNoData), 11);
  EXPECT_EQ(lines.back(), Open("01.01-00:00", "  2.00"));
  // Counting back from the end: sample 4059, sample 4058, a blank line, then the column header.
  // Samples 4050 to 4057 are written too but lie before the first index, so they must not appear.
  EXPECT_EQ(lines[lines.size() - 4], kColumns);  // samples 4058 and 4059 follow
}

TEST(PortableReport, WrongLengthClearsBlockSizeOkAndWritesNothing) {
  const auto good = ArchiveBuilder(4).DirectFile();
  ASSERT_EQ(good.size(), 32590u);
  // One byte less and one byte more than the right size are both refused, so the length has to
  // match exactly.
  for (size_t length : {size_t{32589}, size_t{32591}, size_t{1036}}) {
    std::vector<uint8_t> file(good);
    file.resize(length, 0);
    const ReportResult r = RunReport(4, file, 0);
    EXPECT_TRUE(r.generatorRan);
    EXPECT_FALSE(r.blockSizeOk) << length;
    EXPECT_TRUE(r.text.empty()) << length;
  }
}

}  // namespace
}  // namespace kvarol
