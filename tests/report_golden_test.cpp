// Whole reports of realistic archives against reviewed reference files in
// tests/data/. The archives come from the builder's seeded generator; the
// identifier code is the file's last byte, as when a saved file is opened.
// KVAROL_UPDATE_GOLDEN=1 rewrites the references (review every change);
// KVAROL_GOLDEN_DAT_DIR=folder then also saves the data files there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/temp_dir.h"
#include "support/archive_builder.h"

namespace kvarol {
namespace {

struct Golden {
  int kind;
  uint32_t seed;
  bool modem;
  const char* name;
};

const Golden kGolden[] = {
    {1, 7, false, "report_kind1_seed7.txt"},        // identifier 17: three decimals
    {1, 8, false, "report_kind1_seed8.txt"},        // identifier 18: two counters, short hourly
    {1, 4, true, "report_kind1_seed4_modem.txt"},   // modem-made file
    {3, 3, false, "report_kind3_seed3.txt"},
    {5, 5, false, "report_kind5_seed5.txt"},        // level in metres
    {5, 18, false, "report_kind5_seed18.txt"},      // identifier 66, own scales
    {5, 1, true, "report_kind5_seed1_modem.txt"},   // volume in litres
    {4, 2, false, "report_kind4_seed2.txt"},
};

TEST(GoldenReports, MatchTheReviewedReferences) {
  const bool update = std::getenv("KVAROL_UPDATE_GOLDEN") != nullptr;
  for (const Golden& g : kGolden) {
    const ArchiveBuilder a = MakeRealisticArchive(g.kind, g.seed);
    const std::vector<uint8_t> file = g.modem ? a.ModemFile() : a.DirectFile();
    const ReportResult r = testing_support::RunReport(g.kind, file, file.back());
    ASSERT_TRUE(r.blockSizeOk) << g.name;
    const std::string path = std::string(KVAROL_SOURCE_DIR) + "/tests/data/" + g.name;
    if (update) {
      std::ofstream(path, std::ios::binary) << r.text;
      // The archive too, for an independent check, when a folder is given.
      if (const char* dir = std::getenv("KVAROL_GOLDEN_DAT_DIR")) {
        const std::string name(g.name);
        std::ofstream(std::string(dir) + "/" + name.substr(0, name.size() - 4) + ".dat", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
      }
      continue;
    }
    const std::string expected = ReadFile(path);
    ASSERT_FALSE(expected.empty()) << "missing " << path;
    EXPECT_TRUE(r.text == expected) << g.name << " differs from its reference";
  }
}

}  // namespace
}  // namespace kvarol
