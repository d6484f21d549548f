// The readout and current values end to end: the command logic on a real
// pseudo-terminal against kvarol-sim, with the byte time-out shortened so
// that failure rows cost fractions of a second. Also kvarol232-cli as a
// whole process.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "kit/test_clocks.h"
#include "serial/com_port.h"
#include "support/cli_run.h"
#include "support/controller_rig.h"
#include "support/sim_process.h"
#include "files/file_io.h"
#include "support/temp_dir.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;
// Milliseconds, set on each port that SimOpener opens. The tool tests pass their own figure
// through --timeout-ms, so a change here does not reach them.
constexpr int kTimeoutMs = 300;

// Opens the simulator's terminal in place of COMn, with a short time-out.
class SimOpener : public PortOpener {
 public:
  explicit SimOpener(std::string path) : path_(std::move(path)) {}
  // The port number is ignored: whatever COMn is asked for, the simulator's terminal is opened.
  // The rate is noted before the attempt, so a refused open leaves an entry too, and the port is
  // touched only when the status is Ok.
  OpenResult Open(int, uint32_t baud) override {
    bauds.push_back(baud);
    OpenResult r = OpenDevice(path_, baud);
    if (r.status == OpenStatus::Ok) r.port->SetReadTimeout(kTimeoutMs);
    return r;
  }
  // One entry per call of Open, in order. Tests use its length to count openings and its content
  // to check the rate chosen for a kind.
  std::vector<uint32_t> bauds;

 private:
  std::string path_;
};

// The controller on its line worker against the simulator; the values
// poll runs on a clock ten times faster than the operator's.
struct Rig {
  explicit Rig(int kind, std::vector<std::string> simArgs)
      : sim(std::make_unique<SimProcess>(WithKind(kind, std::move(simArgs)))),
        opener(std::make_unique<SimOpener>(sim->path())),
        line(*opener, clock, wallClock),
        state(line.state),
        view(line.view) {
    state.InstrumentType = uint8_t(kind);
    // Kind 7 is stored here as it is, while WithKind starts the simulator as kind 1. That gives
    // the controller a kind out of range with a working instrument on the line.
    state.ArchiveSize = ArchiveSizeForKind(kind);
    state.StartDirectory = dir.path();
    state.DataFilePath = dir.file("temp.dat");
    state.TextFilePath = dir.file("temp.txt");
  }
  static std::vector<std::string> WithKind(int kind, std::vector<std::string> simArgs) {
    // The kind goes in front of the test's own switches. For kind 7 and no switches the simulator
    // gets "--kind 1"; for kind 4 it gets "--kind 4".
    simArgs.insert(simArgs.begin(), {"--kind", std::to_string(kind == 7 ? 1 : kind)});
    return simArgs;
  }
  // Counts every entry of the folder, so a temporary file left behind raises the number just as a
  // finished one does.
  size_t Files() const { return size_t(std::distance(fs::directory_iterator(dir.path()), {})); }
  // Starts a readout and waits until the line is at rest. A failed ASSERT_TRUE leaves only this
  // helper; the calling test goes on with its next line.
  void ReadArchive() {
    line.controller->ReadArchive();
    ASSERT_TRUE(line.Settle());
  }
  // Runs the poll until `n` more frames have been shown, or it ended.
  void Values(int n) {
    // The count is taken before waiting, so n is relative to what the log already holds. The poll
    // must have been started first: with the line idle the second condition is true at once and no
    // frame is waited for.
    const size_t before = GoodFrames();
    line.Until([&] { return GoodFrames() >= before + size_t(n) || !line.controller->LineBusy(); });
  }
  // A frame is a log entry that begins with "labels " and has something besides the bare
  // separator. The entry "labels |" is a display with both values blank, and counting it would
  // make a cleared screen look like a reading.
  size_t GoodFrames() const {
    return size_t(std::count_if(view.log.begin(), view.log.end(),
                                [](const std::string& e) { return e.rfind("labels ", 0) == 0 && e != "labels |"; }));
  }
  bool Polling() const { return line.controller->phase().activity == Activity::ValuesDirect; }

  // Members are built in this order and destroyed in reverse, so the order matters: the opener
  // needs the simulator's path, the line keeps using the opener and the clocks, and the two
  // references at the end point into the line. The folder comes first so that it outlives
  // everything that writes to it.
  TempDir dir;
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<SimOpener> opener;
  TenthClock clock;
  FixedClock wallClock{LocalTime{1, 2, 2027, 3, 4}};
  ControllerRig<> line;
  RunState& state;
  RecordingView& view;
};

TEST(ExchangeEndToEnd, ArchiveOfEveryKind) {
  struct Case { int kind; size_t length; uint32_t baud; };
  // Kind 4 differs from the others in both length and rate: its archive is read at 9600 baud,
  // theirs at 2400.
  for (Case c : {Case{1, 1036, 2400}, Case{3, 1036, 2400}, Case{4, 32590, 9600}, Case{5, 1038, 2400}}) {
    SCOPED_TRACE(c.kind);
    Rig rig(c.kind, {"--id-code", "18"});
    ASSERT_TRUE(rig.sim->ok()) << rig.sim->error();
    rig.ReadArchive();
    EXPECT_TRUE(rig.view.errors.empty()) << rig.view.LastError();
    auto file = ReadFileBytes(rig.state.DataFilePath);
    EXPECT_EQ(file.size(), c.length);
    // The identifier code given to the simulator, 18, must come out as the last byte of the stored
    // file.
    EXPECT_EQ(file.back(), 18);
    EXPECT_EQ(rig.opener->bauds, std::vector<uint32_t>{c.baud});
    EXPECT_GT(fs::file_size(rig.state.TextFilePath), 500u);
    EXPECT_EQ(rig.view.shown, "text");
    EXPECT_TRUE(rig.state.PortIsOpen);
    // The data file and the text file, and nothing else.
    EXPECT_EQ(rig.Files(), 2u);
  }
}

// Every failure row of the readout that a line can produce.
TEST(ExchangeEndToEnd, ArchiveFailureRows) {
  const std::string kNoData = "Данные через выбранный порт не поступают";
  const std::string kCorrupt = "Принятые данные искажены";
  // The expected port state follows the kind of failure: rows where data stops coming end with the
  // port closed, while rows with corrupt data or a wrong block size leave it open.
  struct Case { int kind; std::vector<std::string> args; std::string message; bool portOpen; };
  std::vector<Case> cases = {
      {1, {"--silent"}, kNoData, false},
      {3, {"--no-ident"}, kNoData, false},
      {5, {"--bad-ident-checksum"}, kCorrupt, true},
      {1, {"--bad-archive-checksum"}, kCorrupt, true},
      {4, {"--bad-archive-checksum"}, kCorrupt, true},
      {1, {"--stop-after", "500"}, kNoData, false},
      {5, {"--stop-after", "0"}, kNoData, false},
      {3, {"--corrupt-byte", "300"}, kCorrupt, true},
      {4, {"--corrupt-byte", "32589"}, kCorrupt, true},  // the checksum byte itself
      {7, {}, "Ошибка размера блока данных", true},       // a stored kind outside 1..5
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.kind);
    SCOPED_TRACE(c.args.empty() ? "" : c.args[0]);
    Rig rig(c.kind, c.args);
    ASSERT_TRUE(rig.sim->ok()) << rig.sim->error();
    rig.ReadArchive();
    // Comparing the whole list also proves that the failure was reported once, not once per retry
    // or per stage.
    EXPECT_EQ(rig.view.errors, std::vector<std::string>{c.message});
    EXPECT_EQ(rig.state.PortIsOpen, c.portOpen);
    // The flag in the state and the worker's real port must agree; either one alone could be
    // stale.
    EXPECT_EQ(rig.line.worker.PortOpen(), c.portOpen);
    EXPECT_EQ(rig.Files(), 0u) << "no data file, no partial file";
  }
}

// A missing identifier code is not an error: the readout succeeds and the last byte of the file is
// 0.
TEST(ExchangeEndToEnd, SilentIdentifierCodeGivesZero) {
  Rig rig(1, {"--no-id-code"});
  rig.ReadArchive();
  EXPECT_TRUE(rig.view.errors.empty());
  EXPECT_EQ(ReadFileBytes(rig.state.DataFilePath).back(), 0);
}

TEST(ExchangeEndToEnd, PortHeldByAnotherProgramIsRefused) {
  Rig rig(1, {});
  // This handle keeps the terminal taken until it is reset below, so the readout in between has to
  // fail at opening.
  OpenResult holder = OpenDevice(rig.sim->path(), 2400);
  ASSERT_EQ(holder.status, OpenStatus::Ok);
  rig.ReadArchive();
  ASSERT_EQ(rig.view.errors.size(), 1u);
  EXPECT_EQ(rig.view.errors[0].rfind("Ошибка при попытке открыть порт", 0), 0u);
  // The cause is named, in Russian.
  EXPECT_NE(rig.view.errors[0].find("занят другой программой"), std::string::npos) << rig.view.errors[0];
  EXPECT_FALSE(rig.state.PortIsOpen);
  holder.port.reset();
  // Once the other program lets go, the next readout works.
  rig.ReadArchive();
  // The error list is never cleared between readouts, so a count still at 1 means the second one
  // added nothing.
  EXPECT_EQ(rig.view.errors.size(), 1u);
  EXPECT_TRUE(fs::exists(rig.state.DataFilePath));
}

// A second readout closes the port of the first before it opens again.
TEST(ExchangeEndToEnd, RepeatedReadoutsReopenThePort) {
  Rig rig(3, {});
  for (int i = 0; i < 3; ++i) {
    rig.ReadArchive();
    ASSERT_TRUE(rig.view.errors.empty()) << i << rig.view.LastError();
  }
  // Three readouts, three openings: the port is not reused from one to the next.
  EXPECT_EQ(rig.opener->bauds.size(), 3u);
}

TEST(ExchangeEndToEnd, CurrentValuesOfEveryKind) {
  for (int kind : {1, 3, 4, 5}) {
    SCOPED_TRACE(kind);
    Rig rig(kind, {});
    rig.line.controller->StartValues();
    rig.Values(3);
    ASSERT_TRUE(rig.view.errors.empty()) << rig.view.LastError();
    // The poll runs at 2400 baud for each kind, including kind 4, whose archive is read at 9600.
    EXPECT_EQ(rig.opener->bauds, std::vector<uint32_t>{2400});
    EXPECT_EQ(rig.GoodFrames(), 3u);
    const char* unit = kind == 3 || kind == 4 ? " м/c" : " м";
    // Compares the tail in bytes: strlen and size both count the bytes of the UTF-8 text, so the
    // Cyrillic letters need no special care.
    EXPECT_EQ(rig.view.secondValue.substr(rig.view.secondValue.size() - std::strlen(unit)), unit);
    // Stopping on request is not a failure: the port is closed, no message appears and the shown
    // value is cleared.
    rig.line.controller->StopValues();
    ASSERT_TRUE(rig.line.Settle());
    EXPECT_FALSE(rig.state.PortIsOpen);
    EXPECT_TRUE(rig.view.errors.empty());
    EXPECT_TRUE(rig.view.secondValue.empty());
  }
}

TEST(ExchangeEndToEnd, CurrentValuesFailureLimits) {
  // An empty message marks a row the poll must survive. Two failures in a row are tolerated and
  // the third ends the poll. The port state is the reverse of the readout's: after time-outs it
  // stays open, after bad checksums it is closed.
  struct Case { std::vector<std::string> args; std::string message; bool portOpen; };
  std::vector<Case> cases = {
      {{"--value-timeouts", "2"}, "", true},  // two misses, then a good frame
      {{"--value-timeouts", "3"}, "Данные через выбранный порт не поступают", true},
      {{"--bad-value-checksums", "2"}, "", true},
      {{"--bad-value-checksums", "3"}, "Принятые данные искажены", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Rig rig(1, c.args);
    rig.line.controller->StartValues();
    // A good frame after the misses, or the end of the poll.
    rig.Values(1);
    if (c.message.empty()) {
      EXPECT_TRUE(rig.view.errors.empty()) << rig.view.LastError();
      EXPECT_TRUE(rig.Polling());
      EXPECT_EQ(rig.GoodFrames(), 1u);
    } else {
      // Waited for only in the rows where the poll ends by itself; in the others it is still
      // running at this point.
      ASSERT_TRUE(rig.line.Settle());
      EXPECT_EQ(rig.view.errors, std::vector<std::string>{c.message});
      EXPECT_FALSE(rig.Polling());
      EXPECT_EQ(rig.GoodFrames(), 0u);
    }
    EXPECT_EQ(rig.state.PortIsOpen, c.portOpen);
  }
}

// ------------------------------------------------------------ the tool

TEST(ToolEndToEnd, ReadExitStatusesAndFiles) {
  // Status 14 stands for no data and 15 for corrupt data. The empty message of the first row is
  // found in any text, so that row checks nothing about standard error.
  struct Case { std::vector<std::string> simArgs; int status; const char* message; };
  std::vector<Case> cases = {
      {{}, 0, ""},
      {{"--silent"}, 14, "Данные через выбранный порт не поступают"},
      {{"--bad-ident-checksum"}, 15, "Принятые данные искажены"},
      {{"--stop-after", "100"}, 14, "Данные через выбранный порт не поступают"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.status);
    TempDir dir;
    std::vector<std::string> args = {"--kind", "1"};
    args.insert(args.end(), c.simArgs.begin(), c.simArgs.end());
    SimProcess sim(args);
    ASSERT_TRUE(sim.ok());
    // COM5 through the port map of the current directory.
    std::ofstream(dir.file("ports")) << "# test rig\nCOM5=" << sim.path() << "\n";
    CliRun r = RunCli({"read", "--kind", "1", "--port", "COM5", "-o", "a.dat", "--report", "a.txt",
                       "--timeout-ms", "300"}, dir.path());
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    // Both outputs exist exactly when the status is 0; a readout cut short leaves neither.
    EXPECT_EQ(fs::exists(dir.file("a.dat")), c.status == 0);
    EXPECT_EQ(fs::exists(dir.file("a.txt")), c.status == 0);
    if (c.status == 0) {
      EXPECT_EQ(fs::file_size(dir.file("a.dat")), 1036u);
    }
  }
}

// A read replaces the outputs only once it has succeeded, keeps their
// modes, names lines of the port map it does not understand, and is
// refused outright when its outputs clash or another program works in the
// folder; nothing is written then.
TEST(ToolEndToEnd, ReadOutputsPortMapWarningsAndTheFolderLock) {
  TempDir dir;
  SimProcess sim({"--kind", "1"});
  ASSERT_TRUE(sim.ok());
  std::ofstream(dir.file("ports")) << "COM5=" << sim.path() << "\nCOM6 " << sim.path() << "\n";
  std::ofstream(dir.file("a.dat")) << "earlier";
  ::chmod(dir.file("a.dat").c_str(), 0600);
  // A link to a.dat under another name: the clash has to be noticed by the file meant, not by
  // comparing the two names.
  fs::create_symlink("a.dat", dir.file("same.txt"));
  const std::vector<std::string> read{"read", "--kind", "1", "--port", "COM5", "--timeout-ms", "300", "-o", "a.dat"};
  auto with = [&read](std::vector<std::string> more) {
    std::vector<std::string> args = read;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  struct Refused {
    std::vector<std::string> args;
    const char* message;
  };
  // Plays the part of the other running program by holding the folder's lock from the test
  // process.
  StartDirectoryLock window;
  const Refused refused[] = {
      {with({"--report", "a.dat"}), "называют один и тот же файл"},
      {with({"--report", "same.txt"}), "называют один и тот же файл"},
      {with({"--report", "a.txt"}), "Программа уже запущена в этой папке"},
      {{"values", "--kind", "1", "--port", "COM5", "--count", "1"}, "Программа уже запущена в этой папке"},
  };
  for (const Refused& c : refused) {
    SCOPED_TRACE(c.args.back());
    // The lock is taken only for the rows that expect it to be the reason. The clash rows run with
    // the folder free, so their refusal can come only from the outputs.
    if (std::string(c.message).find("запущена") != std::string::npos) {
      ASSERT_EQ(window.Acquire(dir.path()), StartDirectoryLock::Result::Held);
    }
    const CliRun r = RunCli(c.args, dir.path());
    window.Release();
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir.file("a.dat")), "earlier");
    EXPECT_FALSE(fs::exists(dir.file("a.txt")));
  }
  // The same command as the third refused row, now with the lock released, so the lock alone made
  // the difference.
  const CliRun r = RunCli(with({"--report", "a.txt"}), dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("Предупреждение: Файл ports, строка 2: запись «COM6 " + sim.path() + "» не понята"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(fs::file_size(dir.file("a.dat")), 1036u);
  // The new file must still carry the 0600 set on the earlier one.
  EXPECT_EQ(fs::status(dir.file("a.dat")).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_GT(fs::file_size(dir.file("a.txt")), 0u);
  for (const auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(IsTemporaryName(e.path().filename().string())) << e.path();
}

TEST(ToolEndToEnd, ValuesPrintsOneLinePerFrame) {
  TempDir dir;
  SimProcess sim({"--kind", "3"});
  ASSERT_TRUE(sim.ok());
  // Here --port takes the terminal's path directly, without a port map.
  CliRun r = RunCli({"values", "--kind", "3", "--port", sim.path(), "--count", "2", "--interval-ms", "50"}, dir.path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
  EXPECT_NE(r.out.find(" куб.м/ч\t"), std::string::npos);
  EXPECT_NE(r.out.find(" м/c\t"), std::string::npos);
}

TEST(ToolEndToEnd, ValuesStopsWithStatusOnSilence) {
  TempDir dir;
  // A hundred missed answers are far beyond what the poll tolerates, and no --count is given, so
  // the silence is what ends the command.
  SimProcess sim({"--kind", "1", "--value-timeouts", "100"});
  ASSERT_TRUE(sim.ok());
  CliRun r = RunCli({"values", "--kind", "1", "--port", sim.path(), "--interval-ms", "10", "--timeout-ms", "200"},
                    dir.path());
  EXPECT_EQ(r.status, 14) << r.err;
  EXPECT_NE(r.err.find("Данные через выбранный порт не поступают"), std::string::npos);
}

// An open failure has its own status, 10, distinct from the 14 of a port that opens but stays
// silent.
TEST(ToolEndToEnd, UnknownPortNameIsAnOpenError) {
  TempDir dir;
  CliRun r = RunCli({"read", "--kind", "1", "--port", dir.file("no-such-tty"), "-o", "a.dat"}, dir.path());
  EXPECT_EQ(r.status, 10) << r.err;
  EXPECT_NE(r.err.find("Ошибка при попытке открыть порт"), std::string::npos) << r.err;
  EXPECT_FALSE(fs::exists(dir.file("a.dat")));
}

}  // namespace
}  // namespace kvarol
