#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/settings.h"
#include "support/temp_dir.h"

namespace kvarol {
namespace {

std::vector<uint8_t> SampleRecord(size_t length) {
  std::vector<uint8_t> b(60, 0);
  for (size_t i = 0; i < b.size(); ++i) b[i] = uint8_t(0x30 + i);
  b[0] = 5;   // kind
  b[1] = 4;   // port
  b[4] = 1; b[5] = b[6] = b[7] = 0;     // leased line
  b[8] = 3; b[9] = b[10] = b[11] = 0;   // access digit 3
  b[12] = 1; b[13] = b[14] = b[15] = 0;  // trunk call
  b[16] = 3;   // city code "012"
  b[23] = 5;   // number of 5 characters
  b[44] = 1;
  b.resize(length);
  return b;
}

TEST(Settings, MissingFileGivesDefaultsAndExitWritesRecord) {
  TempDir dir;
  SettingsRecord rec;
  RunState st;
  EXPECT_TRUE(LoadSettings(dir.path(), rec, st).ok);
  EXPECT_EQ(st.InstrumentType, 3);
  EXPECT_EQ(st.PortNumber, 2);
  EXPECT_EQ(rec.LineType(), 0);
  EXPECT_EQ(rec.AccessMode(), 10);
  EXPECT_EQ(st.AccessDigit, '\0');
  EXPECT_EQ(rec.TrunkCall(), 0);
  EXPECT_EQ(rec.ToneDialing(), 0);
  EXPECT_EQ(rec.CityCode(), "");
  EXPECT_EQ(rec.PhoneNumber(), "");
  EXPECT_EQ(st.DataFilePath, dir.path() + "/temp.dat");
  EXPECT_EQ(st.TextFilePath, dir.path() + "/temp.txt");
  EXPECT_FALSE(std::filesystem::exists(dir.file("prm")));

  ASSERT_TRUE(SaveSettings(rec, st).ok);
  auto bytes = ReadFileBytes(dir.file("prm"));
  ASSERT_EQ(bytes.size(), 48u);
  EXPECT_EQ(bytes[0], 3);
  EXPECT_EQ(bytes[1], 2);
  EXPECT_EQ(bytes[8], 10);
}

// Short files are deleted and give defaults; long files are taken by their
// first 48 bytes; every case is rewritten with exactly 48 bytes at exit.
TEST(Settings, FileLengthsAtStartAndExit) {
  struct Case { size_t length; bool kept; };
  for (Case c : {Case{0, false}, Case{10, false}, Case{47, false}, Case{48, true}, Case{60, true}}) {
    SCOPED_TRACE(c.length);
    TempDir dir;
    auto original = SampleRecord(c.length);
    WriteFile(dir.file("prm"), original);
    SettingsRecord rec;
    RunState st;
    LoadSettings(dir.path(), rec, st);
    EXPECT_EQ(std::filesystem::exists(dir.file("prm")), c.kept);
    EXPECT_EQ(st.InstrumentType, c.kept ? 5 : 3);
    EXPECT_EQ(st.PortNumber, c.kept ? 4 : 2);
    ASSERT_TRUE(SaveSettings(rec, st).ok);
    auto written = ReadFileBytes(dir.file("prm"));
    ASSERT_EQ(written.size(), 48u);
    if (c.kept) {
      EXPECT_TRUE(std::equal(written.begin(), written.end(), original.begin()));
    }
  }
}

TEST(Settings, ReservedBytesAndSelectionsComeBack) {
  TempDir dir;
  auto original = SampleRecord(48);
  WriteFile(dir.file("prm"), original);
  SettingsRecord rec;
  RunState st;
  LoadSettings(dir.path(), rec, st);
  EXPECT_EQ(rec.LineType(), 1);
  EXPECT_EQ(rec.TrunkCall(), 1);
  EXPECT_EQ(rec.ToneDialing(), 1);
  EXPECT_EQ(rec.CityCode(), std::string("\x41\x42\x43", 3));
  st.InstrumentType = 1;
  st.PortNumber = 7;
  ASSERT_TRUE(SaveSettings(rec, st).ok);
  auto written = ReadFileBytes(dir.file("prm"));
  ASSERT_EQ(written.size(), 48u);
  EXPECT_EQ(written[0], 1);
  EXPECT_EQ(written[1], 7);
  for (size_t i : {2u, 3u, 45u, 46u, 47u}) EXPECT_EQ(written[i], original[i]) << i;
  for (size_t i = 4; i < 45; ++i) EXPECT_EQ(written[i], original[i]) << i;
}

TEST(Settings, AccessDigitFromAccessMode) {
  struct Case { int32_t mode; char digit; };
  for (Case c : {Case{10, '\0'}, Case{3, '3'}, Case{0, '0'}, Case{9, '9'}, Case{11, '\0'}, Case{-1, char('0' - 1)}}) {
    EXPECT_EQ(AccessDigitFor(c.mode), c.digit) << c.mode;
  }
  TempDir dir;
  auto rec3 = SampleRecord(48);
  WriteFile(dir.file("prm"), rec3);
  SettingsRecord rec;
  RunState st;
  LoadSettings(dir.path(), rec, st);
  EXPECT_EQ(st.AccessDigit, '3');
}

// The record is written to the start directory even when the current
// directory moved during the run (a file dialog may move it).
TEST(Settings, SavedToStartDirectoryAfterChdir) {
  TempDir start, elsewhere;
  SettingsRecord rec;
  RunState st;
  LoadSettings(start.path(), rec, st);
  auto old = std::filesystem::current_path();
  std::filesystem::current_path(elsewhere.path());
  st.PortNumber = 6;
  auto io = SaveSettings(rec, st);
  std::filesystem::current_path(old);
  ASSERT_TRUE(io.ok);
  EXPECT_FALSE(std::filesystem::exists(elsewhere.file("prm")));
  EXPECT_EQ(ReadFileBytes(start.file("prm")).at(1), 6);
}

TEST(Settings, UnwritableDirectoryReportsAndKeepsOldFile) {
  if (geteuid() == 0) {
    // root ignores directory permissions; use a path that cannot exist.
    SettingsRecord rec;
    RunState st;
    st.StartDirectory = "/nonexistent-kvarol-dir";
    auto io = SaveSettings(rec, st);
    EXPECT_FALSE(io.ok);
    EXPECT_NE(io.error.find("/nonexistent-kvarol-dir/prm"), std::string::npos);
    return;
  }
  TempDir dir;
  WriteFile(dir.file("prm"), SampleRecord(48));
  SettingsRecord rec;
  RunState st;
  LoadSettings(dir.path(), rec, st);
  chmod(dir.path().c_str(), 0500);
  st.PortNumber = 1;
  auto io = SaveSettings(rec, st);
  chmod(dir.path().c_str(), 0700);
  EXPECT_FALSE(io.ok);
  EXPECT_EQ(ReadFileBytes(dir.file("prm")), SampleRecord(48));
}

TEST(Settings, UnreadablePrmGivesDefaults) {
  TempDir dir;
  // A directory named "prm" can be neither read as a record nor unlinked.
  std::filesystem::create_directory(dir.file("prm"));
  SettingsRecord rec;
  RunState st;
  auto io = LoadSettings(dir.path(), rec, st);
  EXPECT_FALSE(io.ok);
  EXPECT_FALSE(io.error.empty());
  EXPECT_EQ(st.InstrumentType, 3);
  EXPECT_EQ(st.PortNumber, 2);
}

// A FIFO named "prm" neither holds up the start nor is replaced at exit:
// both are reported, the defaults apply and the FIFO stays.
TEST(Settings, FifoNamedPrmIsReportedAndKept) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("prm").c_str(), 0600), 0);
  SettingsRecord rec;
  RunState st;
  const auto load = LoadSettings(dir.path(), rec, st);
  EXPECT_EQ(load.error, "не удается открыть файл настроек " + dir.file("prm") + ": это не обычный файл");
  EXPECT_EQ(st.InstrumentType, 3);
  const auto save = SaveSettings(rec, st);
  EXPECT_EQ(save.error, "файл настроек " + dir.file("prm") + " не перезаписан: при запуске его не удалось прочитать");
  EXPECT_TRUE(std::filesystem::is_fifo(dir.file("prm")));
}

}  // namespace
}  // namespace kvarol
