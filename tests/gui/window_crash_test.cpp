// The window program killed with SIGKILL at random moments while an
// operator's sessions run in its folder: start, readout from kvarol-sim,
// "Сохранить как..." of the report and of the data over the earlier files,
// exit, and again. The sessions run in a child process (this test binary
// started again, see WindowSessions below), which the test kills. After
// every kill each user file is its earlier self or the complete new file,
// none is missing, a working file left behind is complete, and a window
// started next in the folder is not refused by the lock the killed one
// held, reads out, closes and removes what the killed one left.
#include <limits.h>
#include <unistd.h>

#include <QApplication>
#include <QObject>
#include <algorithm>
#include <iostream>
#include <memory>
#include <set>

#include "gui/gui_support.h"
#include "serial/com_port.h"
#include "support/crash_run.h"
#include "ui/main_window.h"
#include "ui/program.h"

namespace kvarol {
namespace {

using namespace std::chrono;
using crash::Folder;
using crash::Left;

// Set in the child: the folder its sessions run in.
constexpr const char* kSessionsFolder = "KVAROL_WINDOW_SESSIONS_IN";
constexpr const char* kReady = "<ready>\n";
constexpr const char* kSessionDone = "<session>\n";

// The settings the operator's folder starts with: kind 1 on COM6 (the
// sessions choose COM5, so the settings they save differ).
std::string Settings() {
  std::string prm(48, '\0');
  prm[0] = 1, prm[1] = 6, prm[8] = 10;
  return prm;
}

// One session of the window in `dir` as an operator works it: start,
// choose COM5, read the archive, save its report as a.txt and its data as a.dat (when
// `save`), close. Empty, or what went wrong.
std::string Session(const std::string& dir, bool save) {
  ScriptedDialogs dialogs;
  PdfPrintDialogs prints;
  PosixPortOpener opener(dir);
  auto program = Program::Start(dir, opener, dialogs, prints);
  if (!program) return "the window was refused: " + (dialogs.errors.empty() ? "" : dialogs.errors[0]);
  program->Show();
  MainWindow& main = program->Main();
  auto click = [&main](MenuItem item) {
    if (!main.Item(item)->isEnabled()) return false;
    main.Item(item)->trigger();
    return true;
  };
  main.PortItem(5)->trigger();
  if (!click(MenuItem::ReadArchive)) return "no readout in the menu";
  if (!WaitUntil([&] { return !main.Line().LineBusy(); }, 20000)) return "the readout did not end";
  if (save) {
    dialogs.files[FileDialogKind::SaveText] = {dir + "/a.txt"};
    dialogs.files[FileDialogKind::SaveData] = {dir + "/a.dat"};
    if (!click(MenuItem::SaveTextAs) || !click(MenuItem::SaveDataAs)) return "no saving in the menu";
  }
  bool closed = false;
  QObject::connect(&main, &MainWindow::closed, [&closed] { closed = true; });
  main.close();
  if (!WaitUntil([&closed] { return closed; }, 20000)) return "the window did not close";
  program.reset();
  if (!dialogs.errors.empty()) return "message: " + dialogs.errors[0];
  return {};
}

// In the child, before any test: sessions in the folder one after another
// until the parent kills the process. Any failure ends the child with a
// message, which the parent reports.
class WindowSessions : public ::testing::Environment {
 public:
  void SetUp() override {
    const char* dir = std::getenv(kSessionsFolder);
    if (!dir) return;
    auto say = [](const std::string& s) {
      if (::write(1, s.data(), s.size()) < 0) ::_exit(4);
    };
    say(kReady);
    for (;;) {
      const std::string error = Session(dir, true);
      if (!error.empty()) {
        say("session failed: " + error + "\n");
        ::_exit(3);
      }
      say(kSessionDone);
    }
  }
};
const auto* const kWindowSessions = ::testing::AddGlobalTestEnvironment(new WindowSessions);

std::string SelfPath() {
  char path[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, size_t(n)) : std::string();
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// The folder's files after a session with saving against a simulator with
// `seed`, the lock file left out; `took` gets the session's length.
Folder AfterSession(crash::SimLine& line, const Folder& start, const std::string& seed, microseconds* took = nullptr) {
  TempDir dir;
  crash::WriteFolder(dir.path(), start);
  auto sim = line.Start(seed);
  const auto t0 = steady_clock::now();
  const std::string error = Session(dir.path(), true);
  if (took) *took = duration_cast<microseconds>(steady_clock::now() - t0);
  EXPECT_EQ(error, "");
  Folder files = crash::ReadFolder(dir.path());
  files.erase(".kvarol232.lock");
  return files;
}

TEST(WindowCrash, KilledAtRandomMomentsLeavesEveryFileWhole) {
  ASSERT_EQ(std::getenv(kSessionsFolder), nullptr);
  crash::SimLine line;
  // The operator's folder: settings, port map, and an earlier readout's
  // report and data saved as a.txt and a.dat; then what a session leaves.
  Folder earlier = AfterSession(line, {{"prm", Settings()}, {"ports", line.PortMap()}}, "11");
  ASSERT_EQ(earlier.size(), 4u);
  earlier["prm"] = Settings();
  std::vector<microseconds> took(3);
  Folder fresh;
  for (auto& t : took) {
    const Folder f = AfterSession(line, earlier, "1", &t);
    if (fresh.empty()) fresh = f;
    for (const char* name : {"a.txt", "a.dat"}) {
      ASSERT_EQ(crash::WithoutTimeStamp(name, f.at(name)), crash::WithoutTimeStamp(name, fresh.at(name))) << name;
    }
  }
  ASSERT_NE(fresh.at("a.dat"), earlier.at("a.dat"));
  ASSERT_NE(fresh.at("prm"), earlier.at("prm"));
  std::sort(took.begin(), took.end());
  const microseconds session = took[1];

  const uint64_t seed = crash::RunSeed("WindowCrash");
  std::mt19937_64 random(seed);
  // The moments are spread over the first two and a half sessions after
  // the child is up: its first start, readouts, savings and exits.
  std::uniform_int_distribution<int64_t> moment(0, session.count() * 5 / 2);
  const std::string self = SelfPath();
  const int cases = crash::CaseCount(120);
  int killedInFirst = 0, killedLater = 0, workingFilesLeft = 0, withLeftovers = 0, leftovers = 0;
  int dataReplaced = 0, textReplaced = 0, settingsReplaced = 0;
  const auto started = steady_clock::now();
  for (int i = 0; i < cases && !HasFailure(); ++i) {
    SCOPED_TRACE("case " + std::to_string(i));
    TempDir dir;
    crash::WriteFolder(dir.path(), earlier);
    const microseconds delay(moment(random));
    pid_t pid;
    std::string output;
    {
      auto sim = line.Start();
      crash::Child child =
          crash::Spawn(dir.path(), {self, "--gtest_filter=WindowCrash.KilledAtRandomMoments*"},
                       {std::string(kSessionsFolder) + "=" + dir.path()}, true);
      ASSERT_GT(child.pid, 0);
      pid = child.pid;
      // The delay counts from the moment the child's sessions begin.
      ASSERT_TRUE(crash::ReadUntil(child, kReady, output)) << output;
      const crash::End end = crash::KillAt(pid, steady_clock::now(), delay);
      output += crash::ReadOutput(child);
      ASSERT_TRUE(end.killed) << "the sessions ended on their own (" << end.status << "): " << output;
    }
    (Count(output, kSessionDone) == 0 ? killedInFirst : killedLater)++;

    const Folder after = crash::ReadFolder(dir.path());
    const auto data = crash::Judge(after, "a.dat", earlier.at("a.dat"), fresh.at("a.dat"));
    const auto text = crash::Judge(after, "a.txt", earlier.at("a.txt"), fresh.at("a.txt"));
    const auto settings = crash::Judge(after, "prm", earlier.at("prm"), fresh.at("prm"));
    ASSERT_TRUE(data && text && settings);
    dataReplaced += *data == Left::New;
    textReplaced += *text == Left::New;
    settingsReplaced += *settings == Left::New;
    ASSERT_EQ(after.count("ports") ? after.at("ports") : "", earlier.at("ports"));
    // A working file is there between a readout and its saving: whole.
    ASSERT_TRUE(crash::Judge(after, "temp.dat", std::nullopt, fresh.at("a.dat")));
    ASSERT_TRUE(crash::Judge(after, "temp.txt", std::nullopt, fresh.at("a.txt")));
    workingFilesLeft += int(after.count("temp.dat") + after.count("temp.txt"));
    int left = 0;
    for (const auto& [name, bytes] : after) {
      if (earlier.count(name) || name == ".kvarol232.lock" || name == "temp.dat" || name == "temp.txt") continue;
      ASSERT_TRUE(crash::TemporaryOf(name, pid)) << "unexpected file " << name;
      ++left;
    }
    leftovers += left;
    withLeftovers += left > 0;

    // The next window in the folder starts, reads out and closes; then
    // only the user's files remain, as the kill left them.
    {
      auto sim = line.Start();
      ASSERT_EQ(Session(dir.path(), false), "");
    }
    Folder now = crash::ReadFolder(dir.path());
    now.erase(".kvarol232.lock");
    Folder expected = after;
    for (const auto& [name, bytes] : after)
      if (!earlier.count(name)) expected.erase(name);
    expected["prm"] = fresh.at("prm");
    ASSERT_EQ(now, expected) << "the next window left or changed files";
  }
  const double seconds = duration<double>(steady_clock::now() - started).count();
  std::cout << "[ CRASHES  ] window: " << cases << " cases in " << seconds << " s, a session takes about "
            << session.count() / 1000.0 << " ms; killed in the first session " << killedInFirst << ", in a later one "
            << killedLater << "; a.dat left as the new readout " << dataReplaced << ", a.txt " << textReplaced
            << ", prm " << settingsReplaced << " times (else as before); " << workingFilesLeft
            << " complete working files and " << leftovers << " temporary files (in " << withLeftovers
            << " cases) left"
            << (HasFailure() ? "; FAILED, see above\n"
                             : ", all removed by the next window; no file lost or cut short\n");
}

}  // namespace
}  // namespace kvarol
