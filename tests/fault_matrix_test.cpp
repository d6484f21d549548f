// The fault matrix of the direct link, end to end: the controller on its
// line worker over a real pseudo-terminal against kvarol-sim, the working
// files in a real directory. Each row injects one fault and checks the message, the files
// left behind, the user's earlier files, the port, and that the next good
// command works once the fault is gone.
//
// Disk faults use a small tmpfs in a private mount namespace (full, or
// remounted read-only). Where the namespace cannot be had, a full disk is
// a file-size limit (RLIMIT_FSIZE) and a read-only directory is its mode
// bits, unless we are root, whom the mode bits do not stop: those rows
// are then skipped and say why.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>
#include <filesystem>
#include <fstream>
#include <set>

#include "app/file_commands.h"
#include "app/settings.h"
#include "app/shell.h"
#include "simkit/archive_builder.h"
#include "kit/carrier_file_port.h"
#include "kit/test_clocks.h"
#include "serial/com_port.h"
#include "support/controller_rig.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;
constexpr int kTimeoutMs = 300;

const std::string kNoData = "Данные через выбранный порт не поступают";
const std::string kCorrupt = "Принятые данные искажены";
const std::string kReceive = "Ошибка при попытке принять символ";

std::set<std::string> Names(const std::string& dir) {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Direct data file length of a kind.
size_t DirectFileLength(int kind) { return kind == 4 ? 32590 : kind == 5 ? 1038 : 1036; }

// ------------------------------------------------------------ the rig

// Opens whatever the line's link points to: the instrument at the end of
// the cable may be swapped between commands, as an operator would. With
// `timeoutMs` the 3000 ms read time-out of an open port is shortened.
class LinkOpener : public PortOpener {
 public:
  explicit LinkOpener(std::string path, int timeoutMs = kTimeoutMs) : path_(std::move(path)), timeoutMs_(timeoutMs) {}
  OpenResult Open(int, uint32_t baud) override {
    OpenResult r = OpenDevice(path_, baud);
    if (r.status == OpenStatus::Ok && timeoutMs_ > 0) r.port->SetReadTimeout(timeoutMs_);
    return r;
  }

 private:
  std::string path_;
  int timeoutMs_;
};

// The values poll runs on a clock ten times faster than the operator's.
struct Rig {
  explicit Rig(int kind) : kind(kind) {
    fs::create_directory(start);
    state.InstrumentType = uint8_t(kind);
    state.ArchiveSize = ArchiveSizeForKind(kind);
    state.StartDirectory = start;
    state.DataFilePath = start + "/temp.dat";
    state.TextFilePath = start + "/temp.txt";
    files = std::make_unique<FileCommands>(state, view, MenusOnLoad(view));
  }

  // "Архив", to its end.
  void ReadArchive() {
    line.controller->ReadArchive();
    ASSERT_TRUE(line.Settle());
  }
  // Runs the poll until a value has been shown, or it ended.
  void UntilValueShown() {
    line.Until([this] { return !view.secondValue.empty() || !line.controller->LineBusy(); });
  }
  Activity activity() const { return line.controller->phase().activity; }

  // Puts an instrument with `faults` on the line (replacing the one there).
  ::testing::AssertionResult Plug(std::vector<std::string> faults) {
    sim.reset();
    std::vector<std::string> args = {"--kind", std::to_string(kind), "--link", link};
    args.insert(args.end(), faults.begin(), faults.end());
    sim = std::make_unique<SimProcess>(args);
    if (!sim->ok()) return ::testing::AssertionFailure() << sim->error();
    return ::testing::AssertionSuccess();
  }

  // A user's earlier data file in the start directory, which no fault may
  // touch.
  void PlaceUserFile() {
    userFile = start + "/saved.dat";
    userBytes = MakeRealisticArchive(kind, 77).DirectFile();
    WriteFile(userFile, userBytes);
  }

  // A good readout: no message, a complete data file and a report.
  void ExpectGoodReadout() {
    SCOPED_TRACE("the next readout");
    view.errors.clear();
    ASSERT_TRUE(Plug({}));
    ReadArchive();
    EXPECT_TRUE(view.errors.empty()) << view.LastError();
    EXPECT_EQ(ReadFileBytes(state.DataFilePath).size(), DirectFileLength(kind));
    EXPECT_TRUE(fs::exists(state.TextFilePath));
    EXPECT_TRUE(state.PortIsOpen);
  }

  void ExpectUserFileIntact() {
    if (!userFile.empty()) {
      EXPECT_EQ(ReadFileBytes(userFile), userBytes) << "the user's earlier file";
    }
  }

  int kind;
  TempDir root, lines;
  std::string start = root.file("start");
  std::string link = lines.file("COM2");
  std::unique_ptr<SimProcess> sim;
  LinkOpener opener{link};
  TenthClock clock;
  FixedClock wallClock{LocalTime{1, 2, 2027, 3, 4}};
  ControllerRig<> line{opener, clock, wallClock};
  RunState& state = line.state;
  RecordingView& view = line.view;
  std::unique_ptr<FileCommands> files;
  std::string userFile;
  std::vector<uint8_t> userBytes;
};

// ------------------------------------------------------------ line faults

enum class Outcome { Ok, NoData, Corrupt, PortGone };

struct LineFault {
  const char* what;
  // Simulator options for an archive reply of n bytes (checksum included).
  std::vector<std::string> (*args)(size_t n);
  Outcome outcome;
};

std::string Num(size_t v) { return std::to_string(v); }

const LineFault kLineFaults[] = {
    // The line goes silent.
    {"silent: identification", [](size_t) { return std::vector<std::string>{"--no-ident"}; }, Outcome::NoData},
    // The identifier code has no checksum; a missing one is code 0.
    {"silent: identifier code", [](size_t) { return std::vector<std::string>{"--no-id-code"}; }, Outcome::Ok},
    {"silent: first archive byte", [](size_t) { return std::vector<std::string>{"--stop-after", "0"}; },
     Outcome::NoData},
    {"silent: middle of the archive", [](size_t n) { return std::vector<std::string>{"--stop-after", Num(n / 2 - 1)}; },
     Outcome::NoData},
    {"silent: checksum byte", [](size_t n) { return std::vector<std::string>{"--stop-after", Num(n - 1)}; },
     Outcome::NoData},
    // A byte is corrupted.
    {"corrupt: identification", [](size_t) { return std::vector<std::string>{"--corrupt-ident-byte", "2"}; },
     Outcome::Corrupt},
    {"corrupt: identification checksum", [](size_t) { return std::vector<std::string>{"--corrupt-ident-byte", "7"}; },
     Outcome::Corrupt},
    // Undetectable by the protocol: the code is stored as it came.
    {"corrupt: identifier code", [](size_t) { return std::vector<std::string>{"--id-code", "165"}; }, Outcome::Ok},
    {"corrupt: first archive byte", [](size_t) { return std::vector<std::string>{"--corrupt-byte", "1"}; },
     Outcome::Corrupt},
    {"corrupt: middle of the archive", [](size_t n) { return std::vector<std::string>{"--corrupt-byte", Num(n / 2)}; },
     Outcome::Corrupt},
    {"corrupt: checksum byte", [](size_t n) { return std::vector<std::string>{"--corrupt-byte", Num(n)}; },
     Outcome::Corrupt},
    // The port disappears: the far end closes the line.
    {"port gone: before the archive", [](size_t) { return std::vector<std::string>{"--hangup-after", "0"}; },
     Outcome::PortGone},
    {"port gone: middle of the archive",
     [](size_t n) { return std::vector<std::string>{"--hangup-after", Num(n / 2)}; }, Outcome::PortGone},
    {"port gone: before the checksum byte",
     [](size_t n) { return std::vector<std::string>{"--hangup-after", Num(n - 1)}; }, Outcome::PortGone},
};

TEST(FaultMatrix, LineFaultsOfEveryKind) {
  for (int kind : {1, 3, 4, 5}) {
    for (const LineFault& fault : kLineFaults) {
      SCOPED_TRACE(std::string("kind ") + std::to_string(kind) + ", " + fault.what);
      Rig rig(kind);
      rig.PlaceUserFile();
      ASSERT_TRUE(rig.Plug(fault.args(ArchiveSizeForKind(kind))));
      rig.ReadArchive();

      const std::set<std::string> before = {"saved.dat"};
      switch (fault.outcome) {
        case Outcome::Ok: {
          EXPECT_TRUE(rig.view.errors.empty()) << rig.view.LastError();
          auto file = ReadFileBytes(rig.state.DataFilePath);
          ASSERT_EQ(file.size(), DirectFileLength(kind));
          EXPECT_EQ(file.back(), rig.state.InstrumentIdCode);
          EXPECT_TRUE(rig.state.PortIsOpen);
          EXPECT_EQ(Names(rig.start), (std::set<std::string>{"saved.dat", "temp.dat", "temp.txt"}));
          break;
        }
        case Outcome::NoData:
        case Outcome::PortGone:
          EXPECT_EQ(rig.view.errors,
                    std::vector<std::string>{fault.outcome == Outcome::NoData ? kNoData : kReceive});
          EXPECT_FALSE(rig.state.PortIsOpen);
          EXPECT_FALSE(rig.line.worker.PortOpen());
          EXPECT_EQ(Names(rig.start), before) << "no data file, no partial file";
          break;
        case Outcome::Corrupt:
          EXPECT_EQ(rig.view.errors, std::vector<std::string>{kCorrupt});
          EXPECT_TRUE(rig.state.PortIsOpen);
          EXPECT_TRUE(rig.line.worker.PortOpen());
          EXPECT_EQ(Names(rig.start), before) << "no data file, no partial file";
          break;
      }
      EXPECT_EQ(rig.view.progress.back(), 0);
      EXPECT_FALSE(rig.view.busy);
      rig.ExpectUserFileIntact();
      if (fault.outcome == Outcome::Ok) continue;
      rig.ExpectGoodReadout();
    }
  }
}

// The port disappears while current values are polled: the poll stops at
// once with the read failure, the port is closed, and the values command
// works again on a new line.
TEST(FaultMatrix, PortGoneWhilePollingValues) {
  Rig rig(1);
  ASSERT_TRUE(rig.Plug({}));
  rig.line.controller->StartValues();
  rig.UntilValueShown();
  ASSERT_TRUE(rig.view.errors.empty()) << rig.view.LastError();
  ASSERT_FALSE(rig.view.secondValue.empty());
  ASSERT_EQ(rig.activity(), Activity::ValuesDirect);
  rig.sim->Stop(SIGKILL);  // the master side goes with the process
  ASSERT_TRUE(rig.line.Settle());
  EXPECT_EQ(rig.view.errors, std::vector<std::string>{kReceive});
  EXPECT_FALSE(rig.state.PortIsOpen);
  EXPECT_EQ(rig.activity(), Activity::Idle);
  EXPECT_TRUE(rig.view.IsEnabled(MenuItem::StartValues));
  EXPECT_TRUE(rig.view.secondValue.empty());

  rig.view.errors.clear();
  ASSERT_TRUE(rig.Plug({}));
  rig.line.controller->StartValues();
  rig.UntilValueShown();
  EXPECT_TRUE(rig.view.errors.empty()) << rig.view.LastError();
  EXPECT_FALSE(rig.view.secondValue.empty());
  rig.line.controller->StopValues();
  ASSERT_TRUE(rig.line.Settle());
}

// ------------------------------------------------------------ over modems

using namespace std::chrono_literals;

// The read time-outs of the modem link cut to a tenth, as the guard times
// are, but to no less than 100 ms, so that the retries through the
// adapter cost little: the simulated modem answers at once. Everything
// else goes to the line underneath.
class QuickPort : public Port {
 public:
  explicit QuickPort(std::unique_ptr<Port> line) : line_(std::move(line)) {}
  bool SetReadTimeout(int ms) override { return line_->SetReadTimeout(ms > 100 ? std::max(100, ms / 10) : ms); }
  IoStatus ReadByte(uint8_t& byte) override { return line_->ReadByte(byte); }
  IoStatus WriteByte(uint8_t byte) override { return line_->WriteByte(byte); }
  bool WriteAll(std::string_view data) override { return line_->WriteAll(data); }
  bool Purge(Direction d) override { return line_->Purge(d); }
  void SetCancel(const CancelToken* cancel) override { line_->SetCancel(cancel); }
  bool CarrierDetected() override { return line_->CarrierDetected(); }

 private:
  std::unique_ptr<Port> line_;
};

class QuickOpener : public PortOpener {
 public:
  explicit QuickOpener(PortOpener& inner) : inner_(inner) {}
  OpenResult Open(int portNumber, uint32_t baud) override {
    OpenResult r = inner_.Open(portNumber, baud);
    if (r.port) r.port = std::make_unique<QuickPort>(std::move(r.port));
    return r;
  }

 private:
  PortOpener& inner_;
};


size_t ModemFileLength(int kind) { return kind == 5 ? 1037 : 1035; }

// The controller with the modem button down; the call's ticks, guard
// times and values period run on a clock ten times faster than the
// operator's.
struct ModemRig {
  explicit ModemRig(int kind) : kind(kind) {
    state.InstrumentType = uint8_t(kind);
    state.ArchiveSize = ArchiveSizeForKind(kind);
    state.StartDirectory = dir.path();
    state.DataFilePath = dir.file("temp.dat");
    state.TextFilePath = dir.file("temp.txt");
    line.settings.SetPhoneNumber("1234567");
    line.controller->ModemButton(true);
  }

  // A modem, the remote adapter and an instrument with `faults` behind it.
  ::testing::AssertionResult Plug(std::vector<std::string> faults) {
    sim.reset();
    std::vector<std::string> args = {"--kind", std::to_string(kind), "--modem", "--guard-ms", "50",
                                     "--result-delay-ms", "100", "--carrier-file", carrier, "--link", link};
    args.insert(args.end(), faults.begin(), faults.end());
    sim = std::make_unique<SimProcess>(args);
    if (!sim->ok()) return ::testing::AssertionFailure() << sim->error();
    return ::testing::AssertionSuccess();
  }

  // The call until it hands over to the current values or ends.
  void RunCall() {
    line.Until([this] { return activity() == Activity::ValuesOverModem || !line.controller->LineBusy(); });
  }
  Activity activity() const { return line.controller->phase().activity; }
  size_t Labels() const {
    return size_t(std::count_if(view.log.begin(), view.log.end(),
                                [](const std::string& e) { return e.rfind("labels ", 0) == 0 && e != "labels |"; }));
  }

  bool CarrierGone() const {
    for (int i = 0; i < 200; ++i) {
      std::ifstream f(carrier);
      if (f.get() != '1') return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }

  int kind;
  TempDir dir, lines;
  std::string link = lines.file("COM2");
  std::string carrier = lines.file("carrier");
  LinkOpener raw{link, 0};
  QuickOpener quick{raw};
  CarrierFileOpener opener{quick, carrier};
  std::unique_ptr<SimProcess> sim;
  TenthClock clock;
  FixedClock wallClock{LocalTime{1, 2, 2027, 3, 4}};
  ControllerRig<> line{opener, clock, wallClock};
  RunState& state = line.state;
  RecordingView& view = line.view;
};

struct ModemFault {
  const char* what;
  std::vector<std::string> (*args)(size_t n);
  const char* message;  // nullptr: the readout succeeds
  bool hungUp;          // "AT H0" sent: the line is free afterwards
};

// Over modems the archive has no identification frame: the adapter's
// "." takes its place. The remote side sends ".", the identifier code,
// "." and then the archive reply.
const ModemFault kModemFaults[] = {
    {"silent: adapter", [](size_t) { return std::vector<std::string>{"--adapter-silent"}; },
     "Адаптер удаленного модема не отвечает", false},
    {"silent: identifier code", [](size_t) { return std::vector<std::string>{"--no-id-code"}; }, nullptr, true},
    {"silent: first archive byte", [](size_t) { return std::vector<std::string>{"--stop-after", "0"}; },
     "Данные не поступают", false},
    {"silent: middle of the archive", [](size_t n) { return std::vector<std::string>{"--stop-after", Num(n / 2 - 1)}; },
     "Данные от удаленного модема не поступают", true},
    {"silent: checksum byte", [](size_t n) { return std::vector<std::string>{"--stop-after", Num(n - 1)}; },
     "Данные от удаленного модема не поступают", true},
    {"corrupt: identifier code", [](size_t) { return std::vector<std::string>{"--id-code", "165"}; }, nullptr, true},
    {"corrupt: first archive byte", [](size_t) { return std::vector<std::string>{"--corrupt-byte", "1"}; },
     "Принятые данные искажены", true},
    {"corrupt: middle of the archive", [](size_t n) { return std::vector<std::string>{"--corrupt-byte", Num(n / 2)}; },
     "Принятые данные искажены", true},
    {"corrupt: checksum byte", [](size_t n) { return std::vector<std::string>{"--corrupt-byte", Num(n)}; },
     "Принятые данные искажены", true},
    {"line drops: middle of the archive",
     [](size_t n) { return std::vector<std::string>{"--drop-after", Num(3 + n / 2)}; }, "Обрыв связи", false},
};

// One instance per kind: a silent adapter alone takes a hundred ticks of
// the call.
class ModemFaultMatrix : public ::testing::TestWithParam<int> {};

TEST_P(ModemFaultMatrix, LineFaults) {
  const int kind = GetParam();
  for (const ModemFault& fault : kModemFaults) {
    SCOPED_TRACE(std::string("kind ") + std::to_string(kind) + ", " + fault.what);
    ModemRig rig(kind);
    ASSERT_TRUE(rig.Plug(fault.args(ArchiveSizeForKind(kind))));
    // Every question to repeat a corrupt transfer is answered yes.
    rig.view.answers.assign(20, true);
    rig.line.controller->ReadArchive();
    ASSERT_TRUE(rig.line.Settle());
    EXPECT_EQ(rig.activity(), Activity::Idle);
    if (!fault.message) {
      EXPECT_TRUE(rig.view.errors.empty()) << rig.view.LastError();
      EXPECT_EQ(ReadFileBytes(rig.state.DataFilePath).size(), ModemFileLength(kind));
      EXPECT_EQ(Names(rig.dir.path()), (std::set<std::string>{"temp.dat", "temp.txt"}));
    } else {
      EXPECT_EQ(rig.view.errors, std::vector<std::string>{fault.message});
      EXPECT_TRUE(Names(rig.dir.path()).empty()) << "no data file, no partial file";
      EXPECT_TRUE(rig.view.IsEnabled(MenuItem::ReadArchive));
    }
    if (fault.message && std::string(fault.message) == "Принятые данные искажены") {
      EXPECT_NE(std::find(rig.view.log.begin(), rig.view.log.end(),
                          "ask Принятые данные искажены. Повторить запрос?"),
                rig.view.log.end())
          << "the repeat is offered first";
    }
    EXPECT_FALSE(rig.state.PortIsOpen);
    EXPECT_FALSE(rig.state.ModemConnected);
    EXPECT_FALSE(rig.view.busy);
    if (fault.hungUp) {
      EXPECT_TRUE(rig.CarrierGone()) << "hung up";
    }
    if (!fault.message) continue;

    SCOPED_TRACE("the next readout");
    rig.view.errors.clear();
    ASSERT_TRUE(rig.Plug({}));
    rig.line.controller->ReadArchive();
    ASSERT_TRUE(rig.line.Settle());
    EXPECT_TRUE(rig.view.errors.empty()) << rig.view.LastError();
    EXPECT_EQ(ReadFileBytes(rig.state.DataFilePath).size(), ModemFileLength(kind));
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, ModemFaultMatrix, ::testing::Values(1, 3, 5));

// Current values over modems: the identification frame is the first reply
// after the hand-over; five bad ones in a row end the call.
TEST(FaultMatrix, IdentificationFaultsOverModems) {
  struct Case {
    const char* what;
    std::vector<std::string> args;
    const char* message;
  };
  const Case cases[] = {
      {"silent: identification", {"--no-ident"}, "Данные от удаленного модема не поступают"},
      {"corrupt: identification", {"--corrupt-ident-byte", "2"}, "Принятые данные искажены"},
      {"corrupt: identification checksum", {"--corrupt-ident-byte", "7"}, "Принятые данные искажены"},
  };
  for (int kind : {1, 3, 5}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string("kind ") + std::to_string(kind) + ", " + c.what);
      ModemRig rig(kind);
      ASSERT_TRUE(rig.Plug(c.args));
      rig.line.controller->StartValues();
      rig.RunCall();
      ASSERT_EQ(rig.activity(), Activity::ValuesOverModem) << rig.view.LastError();
      // Five bad replies in a row end the poll on their own.
      ASSERT_TRUE(rig.line.Settle());
      EXPECT_EQ(rig.view.errors, std::vector<std::string>{c.message});
      EXPECT_EQ(rig.activity(), Activity::Idle);
      EXPECT_FALSE(rig.state.PortIsOpen);
      EXPECT_TRUE(rig.CarrierGone()) << "hung up";
      EXPECT_TRUE(rig.view.secondValue.empty());

      rig.view.errors.clear();
      ASSERT_TRUE(rig.Plug({}));
      rig.line.controller->StartValues();
      rig.RunCall();
      ASSERT_EQ(rig.activity(), Activity::ValuesOverModem) << rig.view.LastError();
      // Three steps: the identification, then two values.
      rig.line.Until([&rig] { return rig.Labels() >= 2 || !rig.line.controller->LineBusy(); });
      EXPECT_TRUE(rig.view.errors.empty()) << rig.view.LastError();
      EXPECT_FALSE(rig.view.secondValue.empty());
      rig.line.controller->StopValues();
      ASSERT_TRUE(rig.line.Settle());
    }
  }
}

// ------------------------------------------------------------ disk faults

// A private mount namespace for this test process, so that the tmpfs
// mounts below are seen by nobody else and vanish with the process. The
// namespace belongs to the thread that makes it and to the threads it
// starts afterwards: it must be made before any line worker exists, or
// the worker writes beneath the mount that the window's thread reads.
bool PrivateMountNamespace() {
  static const bool ok = [] {
    if (::unshare(CLONE_NEWNS) != 0) return false;
    return ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
  }();
  return ok;
}

enum class Limit { Full, OnePageFree, ReadOnly };

// Makes one directory full or read-only, and lifts that again.
class DiskFault {
 public:
  // Mounts a small tmpfs on `dir` when it can; files placed in `dir`
  // before Apply() survive until the end.
  explicit DiskFault(std::string dir) : dir_(std::move(dir)) {
    if (PrivateMountNamespace() && ::mount("tmpfs", dir_.c_str(), "tmpfs", 0, "size=1m,mode=0755") == 0)
      mounted_ = true;
  }
  ~DiskFault() {
    Lift();
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }

  // Empty when the limit can be made here, else why not.
  std::string Unavailable(Limit limit) const {
    if (mounted_ || limit != Limit::ReadOnly || ::geteuid() != 0) return {};
    return "no mount namespace here, and root is not stopped by a directory's mode bits";
  }

  void Apply(Limit limit) {
    limit_ = limit;
    applied_ = true;
    if (mounted_ && limit == Limit::ReadOnly) {
      ASSERT_EQ(::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0) << std::strerror(errno);
    } else if (mounted_) {
      // Fill the tmpfs to the last page, then give back what the row
      // leaves free.
      const std::string ballast = dir_ + "/.ballast";
      int fd = ::open(ballast.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ASSERT_GE(fd, 0);
      std::vector<char> page(4096, 'x');
      off_t size = 0;
      while (::write(fd, page.data(), page.size()) == ssize_t(page.size())) size += off_t(page.size());
      if (limit == Limit::OnePageFree) {
        ASSERT_EQ(::ftruncate(fd, size - 4096), 0);
      }
      ::close(fd);
      struct statvfs vfs{};
      ::statvfs(dir_.c_str(), &vfs);
      ASSERT_EQ(vfs.f_bavail, limit == Limit::OnePageFree ? 1u : 0u);
    } else if (limit == Limit::ReadOnly) {
      ::chmod(dir_.c_str(), 0555);
    } else {
      // Writes beyond the limit fail with EFBIG instead of a signal.
      ::signal(SIGXFSZ, SIG_IGN);
      ::getrlimit(RLIMIT_FSIZE, &saved_);
      rlimit r = saved_;
      r.rlim_cur = limit == Limit::OnePageFree ? 4096 : 0;
      ::setrlimit(RLIMIT_FSIZE, &r);
    }
  }

  void Lift() {
    if (!applied_) return;
    applied_ = false;
    if (mounted_ && limit_ == Limit::ReadOnly) {
      ::mount(nullptr, dir_.c_str(), nullptr, MS_REMOUNT, nullptr);
    } else if (mounted_) {
      ::unlink((dir_ + "/.ballast").c_str());
    } else if (limit_ == Limit::ReadOnly) {
      ::chmod(dir_.c_str(), 0755);
    } else {
      ::setrlimit(RLIMIT_FSIZE, &saved_);
    }
  }

  // The directory's names, without the ballast.
  std::set<std::string> Names() const {
    auto n = kvarol::Names(dir_);
    n.erase(".ballast");
    return n;
  }

 private:
  std::string dir_;
  bool mounted_ = false;
  bool applied_ = false;
  Limit limit_ = Limit::Full;
  rlimit saved_{};
};

class RecordingShellView : public ShellView {
 public:
  void CheckInstrumentItem(int) override {}
  void CheckPortItem(int) override {}
  void SetModemButtonEnabled(bool) override {}
  void ReleaseModemButton() override {}
  void CheckTextView(bool) override {}
};

// What a disk fault hits.
enum class Step { Readout, Report, Settings, SaveData, SaveText, OpenData };

struct DiskCase {
  const char* what;
  Step step;
  Limit limit;
};

const DiskCase kDiskCases[] = {
    {"disk full: data file of a readout", Step::Readout, Limit::Full},
    {"read-only: data file of a readout", Step::Readout, Limit::ReadOnly},
    // The data file (1036 bytes) takes the last page; the report does not fit.
    {"disk full: report of a readout", Step::Report, Limit::OnePageFree},
    {"disk full: prm at exit", Step::Settings, Limit::Full},
    {"read-only: prm at exit", Step::Settings, Limit::ReadOnly},
    {"disk full: data file saved over the user's file", Step::SaveData, Limit::Full},
    {"read-only: data file saved over the user's file", Step::SaveData, Limit::ReadOnly},
    {"disk full: report saved over the user's file", Step::SaveText, Limit::Full},
    {"read-only: report saved over the user's file", Step::SaveText, Limit::ReadOnly},
    {"disk full: data file opened into the working file", Step::OpenData, Limit::Full},
    {"read-only: data file opened into the working file", Step::OpenData, Limit::ReadOnly},
};

TEST(FaultMatrix, DiskFullOrReadOnly) {
  PrivateMountNamespace();
  for (const DiskCase& c : kDiskCases) {
    SCOPED_TRACE(c.what);
    Rig rig(1);
    // The saves go to the user's folder, everything else to the start
    // directory.
    const bool saving = c.step == Step::SaveData || c.step == Step::SaveText;
    const std::string faulty = saving ? rig.root.file("stick") : rig.start;
    if (saving) fs::create_directory(faulty);
    DiskFault disk(faulty);
    if (std::string why = disk.Unavailable(c.limit); !why.empty()) {
      std::cout << "[  SKIPPED ] " << c.what << ": " << why << "\n";
      continue;
    }
    // The user's earlier files: a data file and a settings file.
    const std::string userFile = faulty + (c.step == Step::SaveText ? "/saved.txt" : "/saved.dat");
    const std::vector<uint8_t> userBytes = MakeRealisticArchive(1, 77).DirectFile();
    WriteFile(userFile, userBytes);
    std::vector<uint8_t> prm(kSettingsSize, 0);
    prm[0] = 1;
    prm[1] = 2;
    prm[2] = 0xAB;  // no field; must come back unchanged
    WriteFile(rig.start + "/prm", prm);
    SettingsRecord record;
    ASSERT_TRUE(LoadSettings(rig.start, record, rig.state).ok);
    if (c.step == Step::SaveData || c.step == Step::SaveText) {
      ASSERT_TRUE(rig.Plug({}));
      rig.ReadArchive();
      ASSERT_TRUE(rig.view.errors.empty()) << rig.view.LastError();
    }
    const std::set<std::string> names = disk.Names();
    const std::vector<uint8_t> dataBefore = ReadFileBytes(rig.state.DataFilePath);
    const std::vector<uint8_t> textBefore = ReadFileBytes(rig.state.TextFilePath);

    disk.Apply(c.limit);
    std::vector<std::string> problems;
    switch (c.step) {
      case Step::Readout:
      case Step::Report:
        ASSERT_TRUE(rig.Plug({}));
        rig.ReadArchive();
        break;
      case Step::Settings: {
        RecordingShellView shellView;
        Shell shell(rig.state, record, rig.view, shellView);
        rig.state.InstrumentType = 5;
        rig.line.controller->Shutdown([] {});
        ASSERT_TRUE(rig.line.Settle());
        problems = shell.Close();
        break;
      }
      case Step::SaveData:
        rig.files->SaveDataFileAs(userFile);
        break;
      case Step::SaveText:
        rig.files->SaveTextFileAs(userFile);
        break;
      case Step::OpenData:
        rig.files->OpenDataFile(userFile);
        break;
    }
    disk.Lift();

    // One clear message naming the file that could not be written.
    const std::string& message = c.step == Step::Settings ? (problems.empty() ? "" : problems.back())
                                                          : rig.view.LastError();
    const std::string file = c.step == Step::Readout || c.step == Step::OpenData ? "temp.dat"
                             : c.step == Step::Report                            ? "temp.txt"
                             : c.step == Step::Settings                          ? "prm"
                                                                                 : fs::path(userFile).filename().string();
    EXPECT_TRUE(StartsWith(message, "не удается создать файл") || StartsWith(message, "не удается записать файл"))
        << message;
    EXPECT_NE(message.find("/" + file + ":"), std::string::npos) << message;
    if (c.step != Step::Settings) {
      EXPECT_EQ(rig.view.errors.size(), 1u);
    }
    EXPECT_FALSE(rig.view.busy);

    // No partial file, and every earlier file as it was.
    EXPECT_EQ(ReadFileBytes(userFile), userBytes) << "the user's earlier file";
    EXPECT_EQ(ReadFileBytes(rig.start + "/prm"), prm) << "the earlier settings";
    switch (c.step) {
      case Step::Readout:
        EXPECT_EQ(disk.Names(), names);
        EXPECT_TRUE(rig.state.PortIsOpen) << "a file error leaves the port to the next command";
        break;
      case Step::Report:
        // The archive itself was stored whole and can still be saved.
        EXPECT_EQ(ReadFileBytes(rig.state.DataFilePath).size(), 1036u);
        EXPECT_FALSE(fs::exists(rig.state.TextFilePath));
        EXPECT_EQ(disk.Names().size(), names.size() + 1);
        EXPECT_TRUE(rig.view.IsEnabled(MenuItem::SaveDataAs));
        break;
      case Step::Settings:
        EXPECT_EQ(disk.Names(), names);
        break;
      case Step::SaveData:
      case Step::SaveText:
        // The loaded data set stays, to be saved elsewhere.
        EXPECT_EQ(disk.Names(), names);
        EXPECT_EQ(ReadFileBytes(rig.state.DataFilePath), dataBefore);
        EXPECT_EQ(ReadFileBytes(rig.state.TextFilePath), textBefore);
        EXPECT_TRUE(rig.view.IsEnabled(c.step == Step::SaveData ? MenuItem::SaveDataAs : MenuItem::SaveTextAs));
        break;
      case Step::OpenData:
        EXPECT_EQ(disk.Names(), names) << "no working file";
        EXPECT_TRUE(rig.view.IsEnabled(MenuItem::OpenData));
        break;
    }

    // With the fault gone, the same command works.
    rig.view.errors.clear();
    switch (c.step) {
      case Step::Readout:
      case Step::Report:
        rig.ExpectGoodReadout();
        break;
      case Step::Settings: {
        RecordingShellView shellView;
        Shell shell(rig.state, record, rig.view, shellView);
        EXPECT_TRUE(shell.Close().empty());
        auto written = ReadFileBytes(rig.start + "/prm");
        ASSERT_EQ(written.size(), kSettingsSize);
        EXPECT_EQ(written[0], 5);
        EXPECT_EQ(written[2], 0xAB);
        break;
      }
      case Step::SaveData:
        rig.files->SaveDataFileAs(userFile);
        EXPECT_TRUE(rig.view.errors.empty()) << rig.view.LastError();
        EXPECT_EQ(ReadFileBytes(userFile), dataBefore);
        break;
      case Step::SaveText:
        rig.files->SaveTextFileAs(userFile);
        EXPECT_TRUE(rig.view.errors.empty()) << rig.view.LastError();
        EXPECT_EQ(ReadFileBytes(userFile), textBefore);
        break;
      case Step::OpenData:
        rig.files->OpenDataFile(userFile);
        EXPECT_TRUE(rig.view.errors.empty()) << rig.view.LastError();
        EXPECT_EQ(ReadFileBytes(rig.state.DataFilePath), userBytes);
        break;
    }
  }
}

// A damaged "prm" (too short) that cannot be deleted, in a read-only start
// directory: the program still starts, with the defaults, says why once,
// and leaves the file alone.
TEST(FaultMatrix, DamagedSettingsInReadOnlyStartDirectory) {
  TempDir root;
  const std::string start = root.file("start");
  fs::create_directory(start);
  DiskFault disk(start);
  if (std::string why = disk.Unavailable(Limit::ReadOnly); !why.empty()) GTEST_SKIP() << why;
  const std::vector<uint8_t> shortPrm = {5, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  WriteFile(start + "/prm", shortPrm);
  disk.Apply(Limit::ReadOnly);
  SettingsRecord record;
  RunState state;
  SettingsIo io = LoadSettings(start, record, state);
  disk.Lift();
  EXPECT_FALSE(io.ok);
  EXPECT_NE(io.error.find("/prm:"), std::string::npos) << io.error;
  EXPECT_EQ(state.InstrumentType, 3);
  EXPECT_EQ(state.PortNumber, 2);
  EXPECT_EQ(state.AccessDigit, '\0');
  EXPECT_EQ(ReadFileBytes(start + "/prm"), shortPrm);
}

// ------------------------------------------------------------ replaced files

// Another program replaces or removes files while the data set is loaded.
TEST(FaultMatrix, SavedFileReplacedWhileRunning) {
  const std::vector<uint8_t> original = MakeRealisticArchive(1, 5).DirectFile();
  const std::vector<uint8_t> other = MakeRealisticArchive(4, 5).DirectFile();

  {
    SCOPED_TRACE("the opened file is replaced: the loaded copy is not affected");
    Rig rig(1);
    const std::string saved = rig.root.file("a.dat");
    WriteFile(saved, original);
    rig.files->OpenDataFile(saved);
    ASSERT_TRUE(rig.view.errors.empty()) << rig.view.LastError();
    const auto report = ReadFileBytes(rig.state.TextFilePath);
    WriteFile(saved, other);
    rig.files->SaveDataFileAs(rig.root.file("copy.dat"));
    EXPECT_TRUE(rig.view.errors.empty()) << rig.view.LastError();
    EXPECT_EQ(ReadFileBytes(rig.root.file("copy.dat")), original);
    EXPECT_EQ(ReadFileBytes(saved), other) << "the other program's file is left alone";
    rig.files->OpenDataFile(rig.root.file("copy.dat"));
    EXPECT_EQ(ReadFileBytes(rig.state.TextFilePath), report);
  }
  {
    SCOPED_TRACE("the saved file is cut short (a half-finished copy) before it is opened");
    Rig rig(1);
    const std::string saved = rig.root.file("a.dat");
    WriteFile(saved, std::vector<uint8_t>(original.begin(), original.begin() + 600));
    rig.files->OpenDataFile(saved);
    EXPECT_EQ(rig.view.errors, std::vector<std::string>{"Ошибка при выборе файла"});
    EXPECT_TRUE(Names(rig.start).empty()) << "no working file";
    EXPECT_EQ(ReadFileBytes(saved).size(), 600u);
    WriteFile(saved, original);  // the copy is finished
    rig.view.errors.clear();
    rig.files->OpenDataFile(saved);
    EXPECT_TRUE(rig.view.errors.empty()) << rig.view.LastError();
    EXPECT_TRUE(rig.view.IsEnabled(MenuItem::CloseData));
  }
  {
    SCOPED_TRACE("the target of a save became a folder");
    Rig rig(1);
    const std::string saved = rig.root.file("a.dat");
    WriteFile(saved, original);
    rig.files->OpenDataFile(saved);
    ASSERT_TRUE(rig.view.errors.empty());
    const std::string target = rig.root.file("b.dat");
    fs::create_directory(target);
    std::ofstream(target + "/inside") << "kept";
    rig.files->SaveDataFileAs(target);
    ASSERT_EQ(rig.view.errors.size(), 1u);
    EXPECT_TRUE(StartsWith(rig.view.LastError(), "не удается записать файл")) << rig.view.LastError();
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_TRUE(fs::exists(target + "/inside"));
    EXPECT_EQ(Names(rig.start), (std::set<std::string>{"temp.dat", "temp.txt"})) << "still loaded, no leftovers";
    rig.files->SaveDataFileAs(rig.root.file("c.dat"));
    EXPECT_EQ(ReadFileBytes(rig.root.file("c.dat")), original);
  }
  {
    SCOPED_TRACE("the working data file is deleted by another program");
    Rig rig(1);
    const std::string saved = rig.root.file("a.dat");
    WriteFile(saved, original);
    rig.files->OpenDataFile(saved);
    ASSERT_TRUE(rig.view.errors.empty());
    const std::string target = rig.root.file("old.dat");
    WriteFile(target, other);
    fs::remove(rig.state.DataFilePath);
    rig.files->SaveDataFileAs(target);
    ASSERT_EQ(rig.view.errors.size(), 1u);
    EXPECT_NE(rig.view.LastError().find("temp.dat"), std::string::npos) << rig.view.LastError();
    EXPECT_EQ(ReadFileBytes(target), other) << "the earlier file under the chosen name";
    // Closing still works: a working file already gone counts as deleted.
    rig.files->CloseDataFile();
    EXPECT_EQ(rig.view.errors.size(), 1u);
    EXPECT_TRUE(Names(rig.start).empty());
    EXPECT_TRUE(rig.view.IsEnabled(MenuItem::OpenData));
  }
}

}  // namespace
}  // namespace kvarol
