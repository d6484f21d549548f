// The readout history: names, bytes, names taken (also by programs at the
// same moment), a folder that cannot be written, where the folder is, the
// window's switch beside "prm", and kvarol232-cli read against the
// simulator (direct and over modems) keeping exactly its data file and
// report.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "app/readout_history.h"
#include "support/cli_run.h"
#include "support/file_contents.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;

using testing_support::NamesIn;

// The fields run day, month, year, hour, minute, second, so this is 9 March 2026, 07:05:04, and
// the stem starts with 2026-03-09_070504. The one-digit values show that every part is padded with
// zeros.
const LocalTime kAt{9, 3, 2026, 7, 5, 4};

TEST(ReadoutHistory, KeepsBothFilesUnderFreeNames) {
  TempDir dir;
  const std::string folder = dir.file("a/b/archives");  // made when missing
  // The length 7 has to be given: the data begins with a zero byte, and a string built from the
  // bare literal would end there. CR LF and 255 show that the bytes reach the disk without text
  // conversion.
  const std::string data("\x00\xFF\r\n" "dat", 7), report = "report\r\n";
  HistoryWrite w = KeepInHistory(folder, kAt, 3, data, report);
  ASSERT_TRUE(w.ok()) << w.error;
  EXPECT_EQ(w.dataPath, folder + "/2026-03-09_070504_kind3.dat");
  EXPECT_EQ(w.reportPath, folder + "/2026-03-09_070504_kind3.txt");
  EXPECT_EQ(ReadFile(w.dataPath), data);
  EXPECT_EQ(ReadFile(w.reportPath), report);

  // The same second again: -2; a stray report holding -3 makes the next
  // pair -4 and leaves no data file without its report.
  w = KeepInHistory(folder, kAt, 3, "second", report);
  EXPECT_EQ(w.dataPath, folder + "/2026-03-09_070504_kind3-2.dat");
  std::ofstream(folder + "/2026-03-09_070504_kind3-3.txt") << "someone else's";
  // Without a report the .dat name alone has to be free, so the stray kind3-3.txt does not stop
  // this call from taking number 3.
  w = KeepInHistory(folder, kAt, 3, "third", std::nullopt);  // no report (a kind without one)
  EXPECT_EQ(w.dataPath, folder + "/2026-03-09_070504_kind3-3.dat");
  EXPECT_EQ(w.reportPath, "");
  w = KeepInHistory(folder, kAt, 3, "fourth", report);
  ASSERT_TRUE(w.ok()) << w.error;
  EXPECT_EQ(w.dataPath, folder + "/2026-03-09_070504_kind3-4.dat");
  EXPECT_EQ(ReadFile(folder + "/2026-03-09_070504_kind3-3.txt"), "someone else's");
  // Comparing the whole folder also catches leftovers, such as a temporary file or a data file
  // whose report could not be placed.
  EXPECT_EQ(NamesIn(folder),
            (std::set<std::string>{"2026-03-09_070504_kind3.dat", "2026-03-09_070504_kind3.txt",
                                   "2026-03-09_070504_kind3-2.dat", "2026-03-09_070504_kind3-2.txt",
                                   "2026-03-09_070504_kind3-3.dat", "2026-03-09_070504_kind3-3.txt",
                                   "2026-03-09_070504_kind3-4.dat", "2026-03-09_070504_kind3-4.txt"}));
}

// Programs keeping readouts at the same moment never take one name, and
// each pair holds one readout's data file and report.
TEST(ReadoutHistory, SimultaneousWritersTakeDistinctNames) {
  TempDir dir;
  constexpr int kWriters = 8;
  // Sized before the threads start and not resized afterwards: each thread writes its own element,
  // so no lock is needed.
  std::vector<HistoryWrite> results(kWriters);
  std::vector<std::thread> threads;
  for (int i = 0; i < kWriters; ++i)
    threads.emplace_back([&, i] {
      results[i] = KeepInHistory(dir.path(), kAt, 1, "data " + std::to_string(i), "report " + std::to_string(i));
    });
  for (auto& t : threads) t.join();
  std::set<std::string> taken;
  for (int i = 0; i < kWriters; ++i) {
    ASSERT_TRUE(results[i].ok()) << results[i].error;
    // insert() returns false in .second when the path is already in the set, which is how two
    // writers given one name would show.
    EXPECT_TRUE(taken.insert(results[i].dataPath).second) << results[i].dataPath;
    EXPECT_EQ(ReadFile(results[i].dataPath), "data " + std::to_string(i));
    EXPECT_EQ(ReadFile(results[i].reportPath), "report " + std::to_string(i));
  }
  EXPECT_EQ(NamesIn(dir.path()).size(), 2u * kWriters);  // no temporary file left
}

TEST(ReadoutHistory, AFolderThatCannotBeWrittenIsReportedAndLeavesNothing) {
  TempDir dir;
  std::ofstream(dir.file("file")) << "x";
  struct Case {
    const char* what;
    std::string folder;
    const char* message;
  };
  // "file" is a regular file, so no directory can be made beneath it, not even by root.
  std::vector<Case> cases = {{"a file in the way", dir.file("file/archives"), "не удается создать папку"}};
  if (::geteuid() != 0) {  // directory modes do not stop root
    fs::create_directory(dir.file("ro"));
    // Read and execute without write: the folder can still be listed by the check at the end, but
    // no file can be created in it.
    fs::permissions(dir.file("ro"), fs::perms::owner_read | fs::perms::owner_exec);
    cases.push_back({"a read-only folder", dir.file("ro"), "не удается создать файл"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const HistoryWrite w = KeepInHistory(c.folder, kAt, 5, "data", "report");
    EXPECT_FALSE(w.ok());
    EXPECT_NE(w.error.find(c.message), std::string::npos) << w.error;
    // The error text has to carry the folder as well as the cause.
    EXPECT_NE(w.error.find(c.folder), std::string::npos) << w.error;
    EXPECT_EQ(w.dataPath, "");
  }
  // The folder "ro" was made under this same condition, so as root there is nothing to list.
  if (::geteuid() != 0) EXPECT_TRUE(NamesIn(dir.file("ro")).empty());
}

TEST(ReadoutHistory, FolderFromTheEnvironment) {
  struct Case {
    const char* history;
    const char* xdg;
    const char* home;
    std::string folder;
  };
  // nullptr removes the variable, "" sets it to nothing. The first variable is used as it stands;
  // XDG_DATA_HOME gets kvarol232/archives appended and counts only as an absolute path, so
  // "relative" falls through to HOME. With all three empty there is no folder.
  const Case cases[] = {
      {"/srv/h", "/x", "/home/u", "/srv/h"},
      {nullptr, "/x/data", "/home/u", "/x/data/kvarol232/archives"},
      {nullptr, "relative", "/home/u", "/home/u/.local/share/kvarol232/archives"},
      {nullptr, nullptr, "/home/u", "/home/u/.local/share/kvarol232/archives"},
      {"", "", "", ""},
  };
  // setenv must not be given a null value, so a null here unsets the variable instead.
  auto set = [](const char* name, const char* v) {
    if (v)
      ::setenv(name, v, 1);
    else
      ::unsetenv(name);
  };
  // Copied into strings before the first change, because the pointers getenv returns may not
  // survive a later setenv.
  const std::string saved[] = {getenv("KVAROL_HISTORY_DIR") ? getenv("KVAROL_HISTORY_DIR") : "",
                               getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "",
                               getenv("HOME") ? getenv("HOME") : ""};
  for (const Case& c : cases) {
    set("KVAROL_HISTORY_DIR", c.history);
    set("XDG_DATA_HOME", c.xdg);
    set("HOME", c.home);
    EXPECT_EQ(HistoryFolder(), c.folder);
  }
  ::setenv("KVAROL_HISTORY_DIR", saved[0].c_str(), 1);
  ::setenv("XDG_DATA_HOME", saved[1].c_str(), 1);
  ::setenv("HOME", saved[2].c_str(), 1);
  // Year 999 is padded to four digits, and the last argument, 12, becomes the suffix -12.
  EXPECT_EQ(HistoryStem({1, 12, 999, 23, 59, 58}, 4, 12), "0999-12-01_235958_kind4-12");
}

// The window's switch lives beside "prm", whose 48 bytes stay as they are;
// the default leaves the start directory as it was.
TEST(ReadoutHistory, WindowSwitchBesidePrm) {
  TempDir dir;
  // With no settings file in the folder the history counts as switched on.
  EXPECT_TRUE(LoadHistorySetting(dir.path()));
  // An empty string means success. Saving the default into an empty folder must not create a file.
  EXPECT_EQ(SaveHistorySetting(dir.path(), true), "");
  EXPECT_TRUE(NamesIn(dir.path()).empty());
  EXPECT_EQ(SaveHistorySetting(dir.path(), false), "");
  EXPECT_FALSE(LoadHistorySetting(dir.path()));
  EXPECT_EQ(SaveHistorySetting(dir.path(), true), "");
  EXPECT_TRUE(LoadHistorySetting(dir.path()));
  // The switch has to be found after an unrelated key and with CR LF line ends. The temporary
  // stream closes at the end of this statement, so the text is on disk before it is loaded.
  std::ofstream(dir.file(kExtraSettingsFileName)) << "other=1\r\nhistory=off\r\n";
  EXPECT_FALSE(LoadHistorySetting(dir.path()));
}

// ---- kvarol232-cli read ------------------------------------------------------

CliRun ReadWithTool(const std::string& cwd, const std::string& history, const std::vector<std::string>& args) {
  std::vector<std::string> read = {"read"};
  read.insert(read.end(), args.begin(), args.end());
  // The folder is passed in the environment of this one run, which keeps the test's readouts out
  // of the user's own history.
  return RunCli(read, cwd, "KVAROL_HISTORY_DIR='" + history + "'");
}

TEST(ReadoutHistoryEndToEnd, ToolKeepsExactlyTheReadout) {
  struct Case {
    const char* what;
    std::vector<std::string> sim, read;
    int status;
    size_t kept;  // files in the history afterwards
  };
  // In every row "--kind" and its digit come first in the read arguments, because the name check
  // below takes the digit from read[1].
  const std::vector<Case> cases = {
      {"direct, kind 4", {"--kind", "4"}, {"--kind", "4", "--report", "a.txt"}, 0, 2},
      {"direct, kind 5, report not asked for", {"--kind", "5"}, {"--kind", "5"}, 0, 2},
      {"over modems, kind 1",
       {"--kind", "1", "--modem", "--result-delay-ms", "50"},
       {"--kind", "1", "--modem", "--phone", "1234567", "--report", "a.txt"},
       0,
       2},
      {"switched off", {"--kind", "3"}, {"--kind", "3", "--report", "a.txt", "--no-history"}, 0, 0},
      {"readout failed", {"--kind", "3", "--stop-after", "100"}, {"--kind", "3", "--timeout-ms", "300"}, 14, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    SimProcess sim(c.sim);
    ASSERT_TRUE(sim.ok()) << sim.error();
    std::vector<std::string> args = {"--port", sim.path(), "-o", "a.dat"};
    args.insert(args.end(), c.read.begin(), c.read.end());
    const CliRun r = ReadWithTool(dir.path(), dir.file("history"), args);
    EXPECT_EQ(r.status, c.status) << r.err;
    const std::set<std::string> kept = NamesIn(dir.file("history"));
    ASSERT_EQ(kept.size(), c.kept);
    // An empty set has no first or last element to dereference below.
    if (c.kept == 0) continue;
    // The set is sorted and the two names differ only in their extension, so .dat comes first and
    // .txt last.
    const std::string dat = *kept.begin(), txt = *kept.rbegin();
    // No -2 suffix is allowed for: the history folder is new for each case, so the plain name is
    // free.
    EXPECT_TRUE(std::regex_match(dat, std::regex(R"(\d{4}-\d\d-\d\d_\d{6}_kind\d\.dat)"))) << dat;
    EXPECT_EQ(txt, dat.substr(0, dat.size() - 4) + ".txt");
    // The date, the time and their two underscores take 10 + 1 + 6 + 1 = 18 characters, so "kind"
    // and its digit start at 18.
    EXPECT_EQ(dat.substr(18, 5), "kind" + c.read[1]);
    EXPECT_TRUE(ReadFile(dir.file("history/" + dat)) == ReadFile(dir.file("a.dat")));
    const std::string report = ReadFile(dir.file("history/" + txt));
    EXPECT_GT(report.size(), 1000u);
    // The history keeps a report even when --report was not given; a.txt exists for comparison
    // only when it was.
    if (fs::exists(dir.file("a.txt"))) EXPECT_TRUE(report == ReadFile(dir.file("a.txt")));
  }
}

TEST(ReadoutHistoryEndToEnd, AHistoryThatCannotBeWrittenDoesNotFailTheReadout) {
  TempDir dir;
  // A plain file holds the folder's path, so making the folder fails for any user, root included.
  std::ofstream(dir.file("history")) << "a file, not a folder";
  SimProcess sim({"--kind", "3"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  const CliRun r =
      ReadWithTool(dir.path(), dir.file("history"), {"--kind", "3", "--port", sim.path(), "-o", "a.dat"});
  EXPECT_EQ(r.status, 0) << r.err;
  // The failure appears as a message on the error stream while the exit status stays 0.
  EXPECT_NE(r.err.find("Архив принят, но не сохранен в истории приема: не удается создать папку"), std::string::npos)
      << r.err;
  // The file named by -o must still be complete, all 1036 bytes of it.
  EXPECT_EQ(fs::file_size(dir.file("a.dat")), 1036u);
}

}  // namespace
}  // namespace kvarol
