// GenerateReport and ApplyReport: the report chosen by kind and archive
// size, and what reaches the run state.
#include <gtest/gtest.h>

#include <random>

#include "support/archive_builder.h"
#include "views/flow_page.h"

namespace kvarol {
namespace {

using testing_support::RunReport;

// Checks GenerateReport, which picks a generator by kind and archive size and returns a
// ReportResult, and ApplyReport, which carries that result into a RunState. The ApplyReport tests
// start from a state filled with marked values, so that both a change and its absence can be seen.
// The robustness tests then feed random and realistic files to the generators and check that a
// text appears exactly when the file was accepted.
TEST(GenerateReport, ChoosesTheGeneratorByKindAndSize) {
  struct Case {
    int kind;
    uint16_t archiveSize;
    ReportChoice choice;
  };
  const Case cases[] = {
      {1, 1026, ReportChoice::Flowmeter}, {3, 1026, ReportChoice::Flowmeter},
      {5, 1025, ReportChoice::Level},     {4, 32589, ReportChoice::Portable},
      {2, 32481, ReportChoice::None},     {7, 1026, ReportChoice::Flowmeter},  // unknown stored kind
  };
  for (const Case& c : cases) {
    RunState s;
    s.InstrumentType = static_cast<uint8_t>(c.kind);
    s.ArchiveSize = c.archiveSize;
    const ReportResult r = GenerateReport(std::vector<uint8_t>(c.archiveSize + 10u, 0), ReportInputsFrom(s));
    EXPECT_EQ(r.choice, c.choice) << c.kind;
    EXPECT_EQ(r.generatorRan, c.choice != ReportChoice::None) << c.kind;
  }
}

// Filled with values that are easy to recognise, such as 7, 8 and the bytes 1, 2, 3. A test that
// finds them afterwards knows that ApplyReport left the field alone.
RunState LoadedState() {
  RunState s;
  s.InstrumentType = 5;
  s.ArchiveSize = 1025;
  s.BufferAllocated = true;
  s.BlockSizeOk = true;
  s.FullScaleValue = 7;
  s.FullScaleLevel = 8;
  s.FullScaleKnown = true;
  s.ArchiveBuffer = {1, 2, 3};
  s.Tables.HourlyMeans[24] = 0.5f;
  return s;
}

TEST(ApplyReport, SuccessCopiesEverythingTheGeneratorSet) {
  ArchiveBuilder a = MakeRealisticArchive(5, 3);
  const auto file = a.DirectFile();
  RunState s = LoadedState();
  // The generator gets the id code from the state, so it has to agree with the archive.
  s.InstrumentIdCode = a.IdCode();
  // Turned off so that the success has something to set.
  s.BufferAllocated = false;
  const ReportResult r = GenerateReport(file, ReportInputsFrom(s));
  ASSERT_TRUE(r.blockSizeOk);
  ApplyReport(r, file, s);
  EXPECT_TRUE(s.BufferAllocated);
  EXPECT_TRUE(s.BlockSizeOk);
  // The whole file is kept, not just its archive part.
  EXPECT_EQ(s.ArchiveBuffer, file);
  EXPECT_EQ(s.FullScaleValue, *r.fullScaleValue);
  EXPECT_EQ(s.FullScaleLevel, *r.fullScaleLevel);
  EXPECT_EQ(s.FullScaleKnown, *r.fullScaleKnown);
  EXPECT_EQ(s.Tables.HourlyMeans, r.tables->HourlyMeans);
  EXPECT_EQ(s.Tables.DailyWindow, r.tables->DailyWindow);
}

TEST(ApplyReport, WrongLengthClearsBlockSizeOkAndTheBuffer) {
  RunState s = LoadedState();
  // Too short for kind 5, whose archive alone takes 1025 bytes.
  const std::vector<uint8_t> file(1000, 0);
  const ReportResult r = GenerateReport(file, ReportInputsFrom(s));
  ApplyReport(r, file, s);
  EXPECT_TRUE(s.BufferAllocated);
  EXPECT_FALSE(s.BlockSizeOk);
  // The old bytes 1, 2, 3 go as well: a refused file leaves no earlier archive behind, though the
  // full scale and tables stay.
  EXPECT_TRUE(s.ArchiveBuffer.empty());
  EXPECT_EQ(s.FullScaleValue, 7);  // nothing else changes
  EXPECT_TRUE(s.FullScaleKnown);
  EXPECT_EQ(s.Tables.HourlyMeans[24], 0.5f);
}

TEST(ApplyReport, BufferNotObtainedClearsBufferAllocated) {
  RunState s = LoadedState();
  // Put together by hand to stand for a generator that ran but got no buffer.
  ReportResult r;
  r.choice = ReportChoice::Level;
  r.generatorRan = true;
  r.bufferAllocated = false;
  ApplyReport(r, std::vector<uint8_t>(1038, 0), s);
  EXPECT_FALSE(s.BufferAllocated);
  EXPECT_TRUE(s.BlockSizeOk);
  EXPECT_TRUE(s.ArchiveBuffer.empty());
}

TEST(ApplyReport, KindTwoChangesNothing) {
  RunState s = LoadedState();
  s.InstrumentType = 2;
  s.ArchiveSize = 32481;
  // Set to false because a result applied by mistake would turn it to true.
  s.BufferAllocated = false;
  const std::vector<uint8_t> file(32481, 0);
  const ReportResult r = GenerateReport(file, ReportInputsFrom(s));
  EXPECT_FALSE(r.generatorRan);
  EXPECT_TRUE(r.text.empty());
  ApplyReport(r, file, s);
  EXPECT_FALSE(s.BufferAllocated);
  EXPECT_TRUE(s.BlockSizeOk);
  EXPECT_EQ(s.ArchiveBuffer, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_EQ(s.Tables.HourlyMeans[24], 0.5f);
}

// Random bytes of every length near an accepted one, for every generator:
// nothing may be read outside the file (checked by the sanitizers), and
// an accepted file always gives a complete CR LF text.
TEST(ReportRobustness, RandomBytesOfAnyLength) {
  std::mt19937 gen(2024);
  const int kinds[] = {1, 2, 3, 4, 5};
  const uint8_t ids[] = {0, 17, 18, 66, 255};
  for (int kind : kinds) {
    const size_t n = ArchiveSizeForKind(kind);
    // The lengths lie closely around the bare archive size n and around n + 9 to n + 14, where a
    // trailer of the wrong size would lead a reader past the end.
    std::vector<size_t> lengths = {0, 1, 100, 1024, n - 1, n, n + 1, n + 9, n + 10, n + 11, n + 12, n + 13, n + 14};
    for (int round = 0; round < 40; ++round) {
      for (size_t length : lengths) {
        std::vector<uint8_t> file(length);
        // Forty rounds give each of the four fills ten times for every length.
        const int fill = round % 4;  // random, erased, zero, random pointer-heavy
        for (uint8_t& b : file)
          b = fill == 1 ? 255 : fill == 2 ? 0 : static_cast<uint8_t>(gen());
        if (fill == 3 && length > 96) {
          // Values below 64 often fall within a pointer's range, which a free random byte would
          // mostly miss. The length check above keeps these writes inside the file.
          for (size_t k = 93; k <= 95; ++k) file[k] = static_cast<uint8_t>(gen() % 64);
        }
        const uint8_t id = ids[gen() % 5];
        const ReportResult r = RunReport(kind, file, id);
        // Both flags are needed: for kind 2 no generator runs, and the text must then be empty
        // whatever the length.
        if (r.blockSizeOk && r.generatorRan) {
          ASSERT_FALSE(r.text.empty());
          ASSERT_EQ(r.text.substr(r.text.size() - 2), "\r\n");
        } else {
          ASSERT_TRUE(r.text.empty());
        }
        for (int p = -1; p <= 12; ++p) {
          // Pages are taken from every file, including refused and empty ones.
          const FlowPage page = ExtractFlowPage(file, p);
          ASSERT_EQ(page.values.size(), page.PointCount());
          if (!page.noData) ASSERT_LE(page.last, 4059);
        }
      }
    }
  }
}

TEST(ReportRobustness, RealisticArchivesOfEveryKindAndSeed) {
  for (int kind : {1, 3, 4, 5}) {
    for (uint32_t seed = 0; seed < 30; ++seed) {
      const ArchiveBuilder a = MakeRealisticArchive(kind, seed, seed % 3 == 0);
      // Kind 4 is tested in its direct form only, so the same file simply runs twice.
      for (const auto& file : {a.DirectFile(), kind == 4 ? a.DirectFile() : a.ModemFile()}) {
        // The last byte of the file serves as the id code.
        const ReportResult r = RunReport(kind, file, file.back());
        ASSERT_TRUE(r.blockSizeOk) << kind << "/" << seed;
        ASSERT_FALSE(r.text.empty());
      }
    }
  }
}

}  // namespace
}  // namespace kvarol
