// Every file operation along an operator's session fails in turn: the
// readout from the simulator, its report, "Сохранить как..." over an
// earlier file and the exit in the window's logic, and the tool's read and
// report. After each the earlier files are intact byte for byte (or
// complete new ones), no temporary file is left, and a message names the
// failure.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>

#include "app/file_commands.h"
#include "app/readout_history.h"
#include "app/settings.h"
#include "app/shell.h"
#include "cli/commands.h"
#include "files/file_io.h"
#include "kit/fixed_clock.h"
#include "kit/test_clocks.h"
#include "serial/com_port.h"
#include "support/controller_rig.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;

// Fails the Nth file operation (0: none) with EIO and counts them all.
std::atomic<int> gFailAt{0};
std::atomic<int> gCount{0};

int FailNth(file_faults::Op, const char*) { return ++gCount == gFailAt ? EIO : 0; }

struct Injection {
  explicit Injection(int n) {
    gFailAt = n;
    gCount = 0;
    file_faults::SetHook(&FailNth);
  }
  ~Injection() { file_faults::SetHook(nullptr); }
  bool Fired() const { return gFailAt > 0 && gCount >= gFailAt; }
};

bool TemporaryLeft(const std::string& dir) {
  for (const auto& e : fs::directory_iterator(dir))
    if (IsTemporaryName(e.path().filename().string())) return true;
  return false;
}

bool Mentions(const std::vector<std::string>& texts, const std::string& what) {
  for (const auto& t : texts)
    if (t.find(what) != std::string::npos) return true;
  return false;
}

class SimOpener : public PortOpener {
 public:
  explicit SimOpener(std::string path) : path_(std::move(path)) {}
  OpenResult Open(int, uint32_t baud) override {
    OpenResult r = OpenDevice(path_, baud);
    if (r.status == OpenStatus::Ok) r.port->SetReadTimeout(300);
    return r;
  }

 private:
  std::string path_;
};

struct NoShell : ShellView {
  void CheckInstrumentItem(int) override {}
  void CheckPortItem(int) override {}
  void SetModemButtonEnabled(bool) override {}
  void ReleaseModemButton() override {}
  void CheckTextView(bool) override {}
};

// What one window session left: the saved file and "prm", and every text
// the operator was shown (or printed on the way out).
struct Session {
  std::string saved, prm;
  std::vector<std::string> messages;
  bool leftovers = false;
};

Session RunWindowSession(const std::string& simPath, int failAt, const std::string& earlierSaved,
                         const std::string& earlierPrm, bool& fired) {
  TempDir dir;
  WriteFile(dir.file("saved.dat"), earlierSaved);
  WriteFile(dir.file("prm"), earlierPrm);
  SimOpener opener(simPath);
  TenthClock clock;
  FixedClock wallClock{LocalTime{1, 2, 2027, 3, 4}};
  Session s;
  {
    Injection inject(failAt);
    ControllerRig<> rig(opener, clock, wallClock);
    const SettingsIo load = LoadSettings(dir.path(), rig.settings, rig.state);
    if (!load.error.empty()) s.messages.push_back(load.error);
    rig.state.InstrumentType = 1;
    rig.state.ArchiveSize = ArchiveSizeForKind(1);
    rig.controller->ReadArchive();
    EXPECT_TRUE(rig.Settle());
    if (rig.view.errors.empty()) {
      FileCommands files(rig.state, rig.view, {});
      files.SaveDataFileAs(dir.file("saved.dat"));
    }
    NoShell shellView;
    Shell shell(rig.state, rig.settings, rig.view, shellView);
    for (auto& p : shell.Close()) s.messages.push_back(p);
    s.messages.insert(s.messages.end(), rig.view.errors.begin(), rig.view.errors.end());
    fired = inject.Fired();
  }
  s.saved = ReadFile(dir.file("saved.dat"));
  s.prm = ReadFile(dir.file("prm"));
  s.leftovers = TemporaryLeft(dir.path());
  return s;
}

TEST(FaultInjection, WindowReadoutReportSaveAndExit) {
  SimProcess sim({"--kind", "1"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  const std::string earlierSaved = "an archive saved last month";
  std::string earlierPrm(48, '\0');
  earlierPrm[0] = 1;
  earlierPrm[1] = 5;
  earlierPrm[2] = 'x';
  bool fired = false;
  const Session clean = RunWindowSession(sim.path(), 0, earlierSaved, earlierPrm, fired);
  ASSERT_TRUE(clean.messages.empty()) << clean.messages[0];
  ASSERT_EQ(clean.saved.size(), 1036u);
  int cases = 0;
  for (int n = 1;; ++n) {
    SCOPED_TRACE("file operation " + std::to_string(n) + " fails");
    const Session s = RunWindowSession(sim.path(), n, earlierSaved, earlierPrm, fired);
    if (!fired) break;
    ++cases;
    EXPECT_TRUE(s.saved == earlierSaved || s.saved == clean.saved) << s.saved.size();
    // "prm" keeps its settings: the session changes none of them, and a
    // "prm" whose reading failed is not replaced by the defaults at exit.
    EXPECT_EQ(s.prm, earlierPrm);
    EXPECT_FALSE(s.leftovers);
    EXPECT_TRUE(Mentions(s.messages, "ошибка ввода-вывода")) << (s.messages.empty() ? "no message" : s.messages[0]);
  }
  std::cout << "window: " << cases << " cases (readout, report, save, exit), nothing lost\n";
  EXPECT_GT(cases, 10);
}

// The tool in-process, as its main() runs it; standard error captured.
struct ToolResult {
  int status = -1;
  std::string err;
};

ToolResult RunToolInProcess(const std::string& cwd, std::vector<std::string> args) {
  const std::string errPath = cwd + "/../tool-stderr";
  std::cerr.flush();
  const int saved = ::dup(2);
  const int fd = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ::dup2(fd, 2);
  ::close(fd);
  const fs::path before = fs::current_path();
  fs::current_path(cwd);
  ToolResult r;
  {
    CLI::App app;
    app.require_subcommand(1);
    int status = 0;
    cli::RegisterReportCommand(app, status);
    cli::RegisterReadCommand(app, status);
    cli::RegisterValuesCommand(app, status);
    args.insert(args.begin(), "kvarol232-cli");
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    try {
      app.parse(int(argv.size()), argv.data());
      r.status = status;
    } catch (const CLI::ParseError& e) {
      r.status = 100;
    }
  }
  fs::current_path(before);
  std::cerr.flush();
  ::dup2(saved, 2);
  ::close(saved);
  r.err = ReadFile(errPath);
  return r;
}

TEST(FaultInjection, ToolReadAndReport) {
  SimProcess sim({"--kind", "1"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  TempDir root;
  // A history folder of its own: tests running beside this one keep their
  // readouts in the shared one, and their temporary files there are no
  // leftovers of this test.
  struct OwnHistory {
    std::string shared = HistoryFolder();
    explicit OwnHistory(const std::string& dir) { ::setenv("KVAROL_HISTORY_DIR", dir.c_str(), 1); }
    ~OwnHistory() { ::setenv("KVAROL_HISTORY_DIR", shared.c_str(), 1); }
  } history(root.file("history"));
  const std::string dir = root.file("work");
  struct Command {
    const char* name;
    std::vector<std::string> args;
    std::vector<std::string> outputs;
  };
  const Command commands[] = {
      {"read", {"read", "--kind", "1", "--port", sim.path(), "--timeout-ms", "300", "-o", "a.dat", "--report", "a.txt"},
       {"a.dat", "a.txt"}},
      {"report", {"report", "--kind", "1", "in.dat", "-o", "r.txt", "--json", "t.json"}, {"r.txt", "t.json"}},
  };
  int total = 0;
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    auto prepare = [&] {
      fs::remove_all(dir);
      fs::create_directory(dir);
      for (const auto& o : c.outputs) WriteFile(dir + "/" + o, "earlier " + o);
      if (std::string(c.name) == "report") fs::copy_file(root.file("in.dat"), dir + "/in.dat");
    };
    // The report's input is the archive of the clean read.
    if (std::string(c.name) == "report") WriteFile(root.file("in.dat"), ReadFile(root.file("clean-a.dat")));
    prepare();
    ToolResult clean;
    std::map<std::string, std::string> fresh;
    {
      Injection none(0);
      clean = RunToolInProcess(dir, c.args);
    }
    ASSERT_EQ(clean.status, 0) << clean.err;
    for (const auto& o : c.outputs) fresh[o] = ReadFile(dir + "/" + o);
    if (std::string(c.name) == "read") WriteFile(root.file("clean-a.dat"), fresh["a.dat"]);
    int cases = 0, historyCases = 0;
    for (int n = 1;; ++n) {
      SCOPED_TRACE("file operation " + std::to_string(n) + " fails");
      prepare();
      ToolResult r;
      bool fired;
      {
        Injection inject(n);
        r = RunToolInProcess(dir, c.args);
        fired = inject.Fired();
      }
      if (!fired) break;
      ++cases;
      // A readout whose history cannot be kept still succeeds, and says so;
      // so does one whose files are in place but whose folder the disk did
      // not confirm.
      const bool folderUnconfirmed = r.err.find("записан, но изменение папки не подтверждено диском") != std::string::npos;
      if (r.status == 0 && !folderUnconfirmed) {
        EXPECT_NE(r.err.find("не сохранен в истории приема"), std::string::npos) << r.err;
        ++historyCases;
      }
      EXPECT_NE(r.err.find("ошибка ввода-вывода"), std::string::npos) << r.err;
      // All or none: every output its earlier self, or every one new.
      bool allOld = true, allNew = true;
      for (const auto& o : c.outputs) {
        const std::string now = ReadFile(dir + "/" + o);
        allOld = allOld && now == "earlier " + o;
        allNew = allNew && now == fresh[o];
      }
      // A failure leaves every output its earlier self; files written are
      // never reported as a failure.
      EXPECT_TRUE(r.status == 0 ? allNew : allOld) << r.err;
      EXPECT_FALSE(TemporaryLeft(dir));
      if (fs::is_directory(HistoryFolder())) {
        EXPECT_FALSE(TemporaryLeft(HistoryFolder()));
      }
    }
    std::cout << "tool " << c.name << ": " << cases << " cases (" << historyCases
              << " in keeping the history), nothing lost\n";
    total += cases;
  }
  EXPECT_GT(total, 10);
}

}  // namespace
}  // namespace kvarol
