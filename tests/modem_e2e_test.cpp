// The modem link end to end: the call sequence on a real pseudo-terminal
// against kvarol-sim in its modem mode. Carrier detect comes from the
// simulator's carrier file through CarrierFilePort. The simulator's guard
// time is shortened to 50 ms and the program's guard times are slept at a
// tenth, so every hang-up is a real escape sequence that a Hayes modem
// honours, without costing seconds.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "kit/archive_builder.h"
#include "app/commands.h"
#include "kit/carrier_file_port.h"
#include "app/modem_call.h"
#include "modem_fixture.h"
#include "kit/test_clocks.h"
#include "serial/com_port.h"
#include "support/sim_process.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PathOpener : public PortOpener {
 public:
  explicit PathOpener(std::string path) : path_(std::move(path)) {}
  OpenResult Open(int, uint32_t baud) override { return OpenDevice(path_, baud); }

 private:
  std::string path_;
};


struct ModemRig {
  ModemRig(int kind, std::vector<std::string> simArgs, LineParameters line = {}) {
    if (std::find(simArgs.begin(), simArgs.end(), "--result-delay-ms") == simArgs.end())
      simArgs.insert(simArgs.begin(), {"--result-delay-ms", "100"});
    simArgs.insert(simArgs.begin(), {"--kind", std::to_string(kind), "--modem", "--guard-ms", "50", "--carrier-file",
                                     dir.file("carrier")});
    sim = std::make_unique<SimProcess>(simArgs);
    path = std::make_unique<PathOpener>(sim->path());
    opener = std::make_unique<CarrierFileOpener>(*path, dir.file("carrier"));
    state.InstrumentType = uint8_t(kind);
    state.ArchiveSize = ArchiveSizeForKind(kind);
    state.StartDirectory = dir.path();
    state.DataFilePath = dir.file("temp.dat");
    state.TextFilePath = dir.file("temp.txt");
    settings.ApplyDefaults();
    settings.SetLineType(line.lineType);
    settings.SetAccessMode(line.accessMode);
    settings.SetTrunkCall(line.trunkCall);
    settings.SetCityCode(line.cityCode);
    settings.SetPhoneNumber(line.phoneNumber.empty() ? "1234567" : line.phoneNumber);
    settings.SetToneDialing(line.toneDialing);
    state.AccessDigit = AccessDigitFor(line.accessMode);
    commands = std::make_unique<ExchangeCommands>(state, view, *opener, runner, clock);
    call = std::make_unique<ModemCall>(state, settings, view, *commands, *opener, runner, clock, sleeper);
    commands->SetModemLink(call.get());
    call->btnPhoneClick(true);
  }
  // TimerM ticks until the call hands over or ends, or `limit` passes.
  void RunCall(std::chrono::milliseconds limit = 20s) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (call->TimerMEnabled() && std::chrono::steady_clock::now() < end) {
      call->TimerMTimer();
      std::this_thread::sleep_for(20ms);
    }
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
  RunState state;
  SettingsRecord settings;
  ModemView view;
  SyncRunner runner;
  FixedClock clock{LocalTime{15, 12, 2026, 9, 41}};
  TenthClock sleeper;
  std::unique_ptr<ExchangeCommands> commands;
  std::unique_ptr<ModemCall> call;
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
    rig.commands->RecArItemClick();
    rig.RunCall();
    ASSERT_TRUE(rig.view.errors.empty()) << rig.view.LastError();
    ArchiveBuilder b = MakeRealisticArchive(c.kind, 1);
    b.SetReportDate(TrailerDate{15, 12, 2026, 9, 41});
    EXPECT_EQ(ReadFileBytes(rig.state.DataFilePath), b.ModemFile());
    EXPECT_EQ(fs::file_size(rig.state.DataFilePath), c.length);
    EXPECT_GT(fs::file_size(rig.state.TextFilePath), 0u);
    EXPECT_EQ(rig.view.shown, "text");
    EXPECT_EQ(rig.Files(), 2u);
    // The escape sequence got the modem back to command mode and H0 hung up.
    EXPECT_TRUE(rig.CarrierBecomes(false));
    EXPECT_FALSE(rig.state.PortIsOpen);
    EXPECT_NE(rig.state.InstrumentIdCode, 0);
  }
}

TEST(ModemEndToEnd, BusyTwiceThenConnected) {
  ModemRig rig(1, {"--busy", "2"});
  ASSERT_TRUE(rig.sim->ok()) << rig.sim->error();
  rig.commands->RecArItemClick();
  rig.RunCall();
  EXPECT_TRUE(rig.view.errors.empty()) << rig.view.LastError();
  EXPECT_EQ(fs::file_size(rig.state.DataFilePath), 1035u);
}

TEST(ModemEndToEnd, CurrentValuesOverASwitchedAndALeasedLine) {
  for (bool leased : {false, true}) {
    SCOPED_TRACE(leased ? "leased" : "switched");
    // On the leased line the CONNECT comes within the set-up's read.
    ModemRig rig(1, {"--result-delay-ms", "50"}, leased ? Leased() : LineParameters{});
    ASSERT_TRUE(rig.sim->ok()) << rig.sim->error();
    rig.commands->RecValItemClick();
    rig.RunCall();
    ASSERT_TRUE(rig.view.errors.empty()) << rig.view.LastError();
    ASSERT_TRUE(rig.view.timers[int(TimerId::Values)]);
    EXPECT_TRUE(rig.Carrier());
    int shown = 0;
    for (int i = 0; i < 8 && shown < 3; ++i) {
      rig.view.lbY.clear();
      rig.commands->TimerTimer();
      if (!rig.view.lbY.empty()) ++shown;
    }
    EXPECT_EQ(shown, 3);
    EXPECT_TRUE(rig.view.lbQ.ends_with(" куб.м/ч")) << rig.view.lbQ;
    EXPECT_TRUE(rig.view.errors.empty()) << rig.view.LastError();
    rig.commands->RecEndItemClick();
    // "Закончить": escape, "AT H0": the line is free again.
    EXPECT_TRUE(rig.CarrierBecomes(false));
    EXPECT_FALSE(rig.state.PortIsOpen);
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
    rig.commands->RecArItemClick();
    rig.RunCall();
    EXPECT_EQ(rig.view.errors, std::vector<std::string>{c.message});
    EXPECT_FALSE(rig.call->TimerMEnabled());
    EXPECT_FALSE(fs::exists(rig.state.DataFilePath));
    EXPECT_EQ(rig.Files(), 0u);
  }
}

TEST(ModemEndToEnd, AutoAnswerTakesAnIncomingCallToCurrentValues) {
  // The call comes after the reply to "AT S0=1" has been read (that read
  // only ends after a second of silence).
  ModemRig rig(3, {"--ring-after-ms", "1500"});
  ASSERT_TRUE(rig.sim->ok()) << rig.sim->error();
  rig.call->btnPhoneClick(false);
  rig.state.AutoAnswer = true;
  rig.call->btnPhoneClick(true);
  ASSERT_TRUE(rig.view.errors.empty()) << rig.view.LastError();
  EXPECT_EQ(rig.view.status, "ожидание соединения в режиме автоответа");
  rig.RunCall();
  ASSERT_TRUE(rig.view.timers[int(TimerId::Values)]) << rig.view.LastError();
  rig.commands->TimerTimer();
  rig.commands->TimerTimer();
  EXPECT_TRUE(rig.view.lbY.ends_with(" м/c")) << rig.view.lbY;
  // Releasing the button hangs up with auto-answer off.
  rig.call->btnPhoneClick(false);
  EXPECT_TRUE(rig.CarrierBecomes(false));
  EXPECT_FALSE(rig.state.AutoAnswer);
}

}  // namespace
}  // namespace kvarol
