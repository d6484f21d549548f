// The modem link end to end: the controller's call jobs on a real
// pseudo-terminal against kvarol-sim in its modem mode. Carrier detect comes
// from the simulator's carrier file through CarrierFilePort. The
// simulator's guard time is shortened to 50 ms and the program's waits run
// at a tenth, so every hang-up is a real escape sequence that a Hayes modem
// honours, without costing seconds.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "simkit/archive_builder.h"
#include "kit/carrier_file_port.h"
#include "modem_fixture.h"
#include "kit/test_clocks.h"
#include "serial/com_port.h"
#include "support/pty_pair.h"
#include "support/sim_process.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct ModemRig {
  ModemRig(int kind, std::vector<std::string> simArgs, LineParameters line = {}) {
    if (std::find(simArgs.begin(), simArgs.end(), "--result-delay-ms") == simArgs.end())
      simArgs.insert(simArgs.begin(), {"--result-delay-ms", "100"});
    simArgs.insert(simArgs.begin(), {"--kind", std::to_string(kind), "--modem", "--guard-ms", "50", "--carrier-file",
                                     dir.file("carrier")});
    sim = std::make_unique<SimProcess>(simArgs);
    path = std::make_unique<PathOpener>(sim->path());
    opener = std::make_unique<CarrierFileOpener>(*path, dir.file("carrier"));
    rig = std::make_unique<ControllerRig<ModemView>>(*opener, clock, wallClock);
    RunState& state = rig->state;
    state.InstrumentType = uint8_t(kind);
    state.ArchiveSize = ArchiveSizeForKind(kind);
    state.StartDirectory = dir.path();
    state.DataFilePath = dir.file("temp.dat");
    state.TextFilePath = dir.file("temp.txt");
    SettingsRecord& settings = rig->settings;
    settings.SetLineType(line.lineType);
    settings.SetAccessMode(line.accessMode);
    settings.SetTrunkCall(line.trunkCall);
    settings.SetCityCode(line.cityCode);
    settings.SetPhoneNumber(line.phoneNumber.empty() ? "1234567" : line.phoneNumber);
    settings.SetToneDialing(line.toneDialing);
    state.AccessDigit = AccessDigitFor(line.accessMode);
    controller().ModemButton(true);
  }
  ~ModemRig() { rig.reset(); }

  Controller& controller() { return *rig->controller; }
  RunState& state() { return rig->state; }
  ModemView& view() { return rig->view; }
  Activity activity() const { return rig->controller->phase().activity; }

  // Runs the window's side until the call has handed over to the values
  // poll or ended, or `limit` passes.
  bool RunCall(std::chrono::milliseconds limit = 20s) {
    return rig->Until([this] { return !controller().LineBusy() || activity() == Activity::ValuesOverModem; }, limit);
  }
  // Runs the poll until `n` more frames have been shown, or it ended.
  size_t Values(int n) {
    const size_t before = Shown();
    rig->Until([&] { return Shown() >= before + size_t(n) || !controller().LineBusy(); }, 20s);
    return Shown() - before;
  }
  size_t Shown() const {
    return size_t(std::count_if(rig->view.log.begin(), rig->view.log.end(),
                                [](const std::string& e) { return e.rfind("labels ", 0) == 0 && e != "labels |"; }));
  }
  bool Carrier() const {
    std::ifstream f(dir.file("carrier"));
    return f.get() == '1';
  }
  // The simulator acts on what it reads a moment later than it was sent.
  bool CarrierBecomes(bool on) const {
    for (int i = 0; i < 200 && Carrier() != on; ++i) std::this_thread::sleep_for(10ms);
    return Carrier() == on;
  }
  size_t Files() const {
    size_t n = 0;
    for (auto& e : fs::directory_iterator(dir.path()))
      if (e.path().filename() != "carrier") ++n;
    return n;
  }

  TempDir dir;
  std::unique_ptr<SimProcess> sim;
  std::unique_ptr<PathOpener> path;
  std::unique_ptr<CarrierFileOpener> opener;
  FixedClock wallClock{LocalTime{15, 12, 2026, 9, 41}};
  TenthClock clock;
  std::unique_ptr<ControllerRig<ModemView>> rig;
};

LineParameters Tone() {
  LineParameters p;
  p.toneDialing = true;
  p.accessMode = 9;
  p.trunkCall = 1;
  p.cityCode = "495";
  return p;
}

LineParameters Leased() {
  LineParameters p;
  p.lineType = 1;
  return p;
}

TEST(ModemEndToEnd, ArchiveOfKinds135OverASwitchedLine) {
  struct Case { int kind; LineParameters line; size_t length; };
  for (const Case& c : {Case{1, {}, 1035}, Case{3, Tone(), 1035}, Case{5, {}, 1037}}) {
    SCOPED_TRACE(c.kind);
    ModemRig rig(c.kind, {}, c.line);
    ASSERT_TRUE(rig.sim->ok()) << rig.sim->error();
    rig.controller().ReadArchive();
    ASSERT_TRUE(rig.rig->Settle(20s));
    ASSERT_TRUE(rig.view().errors.empty()) << rig.view().LastError();
    ArchiveBuilder b = MakeRealisticArchive(c.kind, 1);
    b.SetReportDate(TrailerDate{15, 12, 2026, 9, 41});
    EXPECT_EQ(ReadFileBytes(rig.state().DataFilePath), b.ModemFile());
    EXPECT_EQ(fs::file_size(rig.state().DataFilePath), c.length);
    EXPECT_GT(fs::file_size(rig.state().TextFilePath), 0u);
    EXPECT_EQ(rig.view().shown, "text");
    EXPECT_EQ(rig.Files(), 2u);
    // The escape sequence got the modem back to command mode and H0 hung up.
    EXPECT_TRUE(rig.CarrierBecomes(false));
    EXPECT_FALSE(rig.state().PortIsOpen);
    EXPECT_NE(rig.state().InstrumentIdCode, 0);
  }
}

TEST(ModemEndToEnd, BusyTwiceThenConnected) {
  ModemRig rig(1, {"--busy", "2"});
  ASSERT_TRUE(rig.sim->ok()) << rig.sim->error();
  rig.controller().ReadArchive();
  ASSERT_TRUE(rig.rig->Settle(20s));
  EXPECT_TRUE(rig.view().errors.empty()) << rig.view().LastError();
  EXPECT_EQ(fs::file_size(rig.state().DataFilePath), 1035u);
}

TEST(ModemEndToEnd, CurrentValuesOverASwitchedAndALeasedLine) {
  for (bool leased : {false, true}) {
    SCOPED_TRACE(leased ? "leased" : "switched");
    // On the leased line the CONNECT comes within the set-up's read.
    ModemRig rig(1, {"--result-delay-ms", "50"}, leased ? Leased() : LineParameters{});
    ASSERT_TRUE(rig.sim->ok()) << rig.sim->error();
    rig.controller().StartValues();
    rig.RunCall();
    ASSERT_TRUE(rig.view().errors.empty()) << rig.view().LastError();
    ASSERT_EQ(rig.activity(), Activity::ValuesOverModem);
    EXPECT_TRUE(rig.Carrier());
    EXPECT_EQ(rig.Values(3), 3u);
    EXPECT_TRUE(rig.view().firstValue.ends_with(" куб.м/ч")) << rig.view().firstValue;
    EXPECT_TRUE(rig.view().errors.empty()) << rig.view().LastError();
    rig.controller().StopValues();
    ASSERT_TRUE(rig.rig->Settle(20s));
    // "Закончить": escape, "AT H0": the line is free again.
    EXPECT_TRUE(rig.CarrierBecomes(false));
    EXPECT_FALSE(rig.state().PortIsOpen);
  }
}

TEST(ModemEndToEnd, FailureRows) {
  struct Case {
    const char* name;
    std::vector<std::string> simArgs;
    std::string message;
  };
  const Case cases[] = {
      // ".", identifier code, ".", then 300 bytes of the archive.
      {"line drops in the archive", {"--drop-after", "303"}, "Обрыв связи"},
      {"line drops before the adapter answers", {"--drop-after", "0"}, "Обрыв связи"},
      {"instrument away", {"--instrument-away"}, "Прибор не отвечает"},
      {"leased line refused", {"--no-leased"}, "Модем не работает на выделенной линии"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool leased = c.message == "Модем не работает на выделенной линии";
    ModemRig rig(1, c.simArgs, leased ? Leased() : LineParameters{});
    ASSERT_TRUE(rig.sim->ok()) << rig.sim->error();
    rig.controller().ReadArchive();
    ASSERT_TRUE(rig.rig->Settle(20s));
    EXPECT_EQ(rig.view().errors, std::vector<std::string>{c.message});
    EXPECT_EQ(rig.activity(), Activity::Idle);
    EXPECT_FALSE(fs::exists(rig.state().DataFilePath));
    EXPECT_EQ(rig.Files(), 0u);
  }
}

// The poller's call (drops told, nobody at the modem) over the carrier
// double: a line that drops in the archive is told by its carrier, with no
// adapter polls after it. (Over a pseudo-terminal alone the same drop is
// "dropped": poll_cli_test.cpp.)
TEST(ModemEndToEnd, ThePollersCallTellsADropByItsCarrier) {
  ModemRig rig(1, {"--drop-after", "303"});
  ASSERT_TRUE(rig.sim->ok()) << rig.sim->error();
  struct NoOperator : JobEvents {
    bool Ask(Question) override { return false; }
  } op;
  CallRequest req;
  req.kind = 1;
  req.archiveSize = rig.state().ArchiveSize;
  req.portNumber = 1;
  req.line.phoneNumber = "1234567";
  req.pendingRequest = kRequestIdCode;
  req.dataFilePath = rig.dir.file("call.dat");
  req.busyRedials = 3;
  req.tellDrops = true;
  std::atomic<CallEnd> end{CallEnd::Stop};
  CallResult result;
  ASSERT_TRUE(rig.rig->worker.Start(
      [&](Line& line) { result = RunModemCall(line, req, end, op, rig.clock, rig.wallClock); }));
  rig.rig->worker.WaitIdle();
  EXPECT_EQ(result.outcome.status, Status::CarrierLost);
  EXPECT_FALSE(fs::exists(req.dataFilePath));
  EXPECT_FALSE(rig.Carrier());
}

TEST(ModemEndToEnd, AutoAnswerTakesAnIncomingCallToCurrentValues) {
  // The call comes after the reply to "AT S0=1" has been read (that read
  // only ends after a second of silence).
  ModemRig rig(3, {"--ring-after-ms", "1500"});
  ASSERT_TRUE(rig.sim->ok()) << rig.sim->error();
  rig.controller().ModemButton(false);
  rig.state().AutoAnswer = true;
  rig.controller().ModemButton(true);
  ASSERT_TRUE(rig.rig->Until([&] { return rig.view().status == "ожидание соединения в режиме автоответа"; }, 10s))
      << rig.view().LastError();
  EXPECT_TRUE(rig.view().errors.empty()) << rig.view().LastError();
  rig.RunCall();
  ASSERT_EQ(rig.activity(), Activity::ValuesOverModem) << rig.view().LastError();
  EXPECT_GE(rig.Values(1), 1u);
  EXPECT_TRUE(rig.view().secondValue.ends_with(" м/c")) << rig.view().secondValue;
  // Releasing the button hangs up with auto-answer off.
  rig.controller().ModemButton(false);
  ASSERT_TRUE(rig.rig->Settle(20s));
  EXPECT_TRUE(rig.CarrierBecomes(false));
  EXPECT_FALSE(rig.state().AutoAnswer);
}

// A line that keeps sending, a byte every 100 ms for ever, behind the
// modem button: the drain of the reply to the initialisation gives up
// after its two seconds and the command ends with its message.
TEST(ModemEndToEnd, ALineThatKeepsSendingEndsWithAMessage) {
  for (bool answering : {false, true}) {
    SCOPED_TRACE(answering ? "auto-answer" : "call");
    PtyPair pty(true);
    ASSERT_TRUE(pty.ok());
    std::atomic<bool> stop{false};
    std::thread chatter([&] {
      while (!stop) {
        pty.Write("x");
        std::this_thread::sleep_for(100ms);
      }
    });
    PathOpener opener(pty.slavePath());
    TenthClock clock;
    FixedClock wallClock{LocalTime{15, 12, 2026, 9, 41}};
    {
      ControllerRig<ModemView> rig(opener, clock, wallClock);
      rig.settings.SetPhoneNumber("1234567");
      rig.state.AutoAnswer = answering;
      const auto start = std::chrono::steady_clock::now();
      rig.controller->ModemButton(true);
      if (!answering) rig.controller->ReadArchive();
      EXPECT_TRUE(rig.Settle(30s));
      const auto took = std::chrono::steady_clock::now() - start;
      EXPECT_EQ(rig.view.errors, std::vector<std::string>{"Модем не отвечает"});
      EXPECT_EQ(rig.view.buttonReleased, answering);
      // Sanity bound only: the drain's own bound is two seconds.
      EXPECT_LT(took, 15s);
    }
    stop = true;
    chatter.join();
  }
}

}  // namespace
}  // namespace kvarol
