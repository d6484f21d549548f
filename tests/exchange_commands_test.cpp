// The readout and current-values commands against an in-process line:
// every failure row with its message, port state and files.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/commands.h"
#include "exchange/protocol.h"
#include "support/recording_view.h"
#include "kit/fake_instrument.h"
#include "kit/scripted_port.h"
#include "support/temp_dir.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

class RecordingModem : public ModemLink {
 public:
  void BeginCall(uint8_t r) override { calls.push_back(r); }
  void HangUp() override { hangUps++; }
  std::vector<uint8_t> calls;
  int hangUps = 0;
};

class ExchangeTest : public ::testing::Test {
 public:
  void SetUp() override {
    // Also called again by table-driven tests to start each case afresh.
    commands.reset();
    view = RecordingView();
    state = RunState();
    instrument = FakeInstrument();
    modem = RecordingModem();
    for (auto& e : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(e.path());
    line = std::make_shared<LineScript>();
    opener = std::make_unique<ScriptedOpener>(line);
    state.StartDirectory = dir.path();
    state.DataFilePath = dir.file("temp.dat");
    state.TextFilePath = dir.file("temp.txt");
    line->respond = [this](uint8_t b, std::deque<int>& rx) { instrument.Respond(b, rx); };
    commands = std::make_unique<ExchangeCommands>(state, view, *opener, runner, clock);
    commands->SetModemLink(&modem);
  }
  void SelectKind(int kind) {
    state.InstrumentType = uint8_t(kind);
    state.ArchiveSize = ArchiveSizeForKind(kind);
    instrument.Build(state.ArchiveSize - 1u);
  }
  bool DataFileExists() const { return fs::exists(state.DataFilePath); }
  size_t FilesInDir() const {
    return size_t(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()));
  }

  TempDir dir;
  RunState state;
  RecordingView view;
  SyncRunner runner;
  FixedClock clock{LocalTime{15, 12, 2026, 9, 41}};
  std::shared_ptr<LineScript> line;
  std::unique_ptr<ScriptedOpener> opener;
  FakeInstrument instrument;
  RecordingModem modem;
  std::unique_ptr<ExchangeCommands> commands;
};

// A good readout of every kind: file layout, requests, speeds and menus.
TEST_F(ExchangeTest, ReadoutStoresArchiveAndTrailerForEveryKind) {
  struct Case { int kind; size_t length; uint8_t request; uint32_t baud; };
  for (Case c : {Case{1, 1036, 29, 2400}, Case{3, 1036, 29, 2400}, Case{4, 32590, 30, 9600},
                 Case{5, 1038, 29, 2400}}) {
    SCOPED_TRACE(c.kind);
    SetUp();
    SelectKind(c.kind);
    commands->RecArItemClick();
    EXPECT_TRUE(view.errors.empty()) << view.LastError();
    auto file = ReadAll(state.DataFilePath);
    ASSERT_EQ(file.size(), c.length);
    EXPECT_TRUE(std::equal(instrument.archive.begin(), instrument.archive.end(), file.begin()));
    EXPECT_EQ(file.back(), 18);
    EXPECT_EQ(line->written, (std::vector<uint8_t>{33, 85, c.request}));
    EXPECT_EQ(line->bauds.back(), c.baud);
    const Frame7& id = instrument.ident;
    size_t t = instrument.archive.size();
    if (c.kind == 4) {
      EXPECT_EQ(file[t], 255);
    } else {
      std::vector<uint8_t> trailer(file.begin() + long(t), file.end());
      std::vector<uint8_t> want = {15, 12, 0xEA, 0x07, 9, 41, id[4], id[4], id[5], id[6]};
      if (c.kind == 5) want.insert(want.end(), {id[1], id[2], id[3]});
      want.push_back(18);
      EXPECT_EQ(trailer, want);
      EXPECT_TRUE(state.FullScaleKnown);
    }
    EXPECT_TRUE(state.PortIsOpen);
    EXPECT_EQ(line->open, 1);
    EXPECT_TRUE(fs::file_size(state.TextFilePath) > 0);
    for (MenuItem on : {MenuItem::SaveDataAs, MenuItem::CloseData, MenuItem::ShowText, MenuItem::ShowGraph, MenuItem::SaveTextAs})
      EXPECT_TRUE(view.IsEnabled(on)) << MenuItemName(on);
    for (MenuItem off : {MenuItem::OpenData, MenuItem::OpenText, MenuItem::ReadArchive, MenuItem::StartValues})
      EXPECT_FALSE(view.IsEnabled(off)) << MenuItemName(off);
    EXPECT_EQ(view.shown, "text");
    EXPECT_FALSE(view.busy);
    EXPECT_EQ(FilesInDir(), 2u);
  }
}

TEST_F(ExchangeTest, ReadoutShowsGraphWhenGraphViewChecked) {
  SelectKind(1);
  view.textChecked = false;
  commands->RecArItemClick();
  EXPECT_EQ(view.shown, "graph");
}

TEST_F(ExchangeTest, ProgressAdvancesFiftyOneStepsThenResets) {
  SelectKind(1);
  commands->RecArItemClick();
  std::vector<int> want;
  for (int p = 2; p <= 102; p += 2) want.push_back(p);
  want.push_back(0);
  EXPECT_EQ(view.progress, want);
}

TEST_F(ExchangeTest, MissingIdentifierCodeEndsUpAsZero) {
  SelectKind(1);
  instrument.idCode = -1;
  commands->RecArItemClick();
  EXPECT_TRUE(view.errors.empty());
  EXPECT_EQ(ReadAll(state.DataFilePath).back(), 0);
  EXPECT_EQ(state.InstrumentIdCode, 0);
}

// Every failure row of the direct readout: message, port, data file.
TEST_F(ExchangeTest, ReadoutFailureRows) {
  struct Case {
    const char* name;
    std::function<void(ExchangeTest&)> arrange;
    std::string message;
    bool portOpen;
  };
  const std::string kNoData = "Данные через выбранный порт не поступают";
  const std::string kCorrupt = "Принятые данные искажены";
  const std::string kReceive = "Ошибка при попытке принять символ";
  std::vector<Case> cases = {
      {"open refused", [](ExchangeTest& t) { t.line->openStatus = OpenStatus::NoHandle; },
       "Ошибка при попытке открыть порт", false},
      {"settings refused", [](ExchangeTest& t) { t.line->openStatus = OpenStatus::SetStateFailed; },
       "Ошибка при попытке открыть порт", false},
      {"purge fails", [](ExchangeTest& t) { t.line->failPurge = true; },
       "Не удается очистить буфер приема порта", false},
      {"send fails", [](ExchangeTest& t) { t.line->failWrites = true; },
       "Ошибка при попытке перeдать символ", false},
      {"silent instrument", [](ExchangeTest& t) { t.instrument.answerIdent = false; }, kNoData, false},
      {"ident read error",
       [](ExchangeTest& t) {
         t.line->respond = [&t](uint8_t b, std::deque<int>& rx) {
           if (b == kRequestIdent) rx.insert(rx.end(), {1, 2, -6});
         };
       },
       kReceive, false},
      {"ident checksum", [](ExchangeTest& t) { t.instrument.ident = ValueFrame(1, 2, true); }, kCorrupt, true},
      {"cable pulled after 500 bytes", [](ExchangeTest& t) { t.instrument.archiveStopAfter = 500; }, kNoData, false},
      {"nothing after the request", [](ExchangeTest& t) { t.instrument.archiveStopAfter = 0; }, kNoData, false},
      {"checksum byte missing", [](ExchangeTest& t) { t.instrument.archiveStopAfter = 1025; }, kNoData, false},
      {"read error mid-archive", [](ExchangeTest& t) { t.instrument.archiveFailAt = 700; }, kReceive, false},
      {"archive checksum", [](ExchangeTest& t) { t.instrument.badChecksum = true; }, kCorrupt, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SelectKind(1);
    c.arrange(*this);
    commands->RecArItemClick();
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_EQ(view.errors[0].substr(0, c.message.size()), c.message);
    EXPECT_EQ(state.PortIsOpen, c.portOpen);
    EXPECT_EQ(line->open, c.portOpen ? 1 : 0);
    EXPECT_FALSE(DataFileExists());
    EXPECT_EQ(FilesInDir(), 0u) << "no partial file may stay behind";
    EXPECT_FALSE(view.busy);
    EXPECT_TRUE(view.IsEnabled(MenuItem::ReadArchive));
    EXPECT_FALSE(view.IsEnabled(MenuItem::SaveDataAs));
  }
}

TEST_F(ExchangeTest, DamagedIdentificationSendsNothingMore) {
  SelectKind(1);
  instrument.ident = ValueFrame(1, 2, true);
  commands->RecArItemClick();
  EXPECT_EQ(line->written, std::vector<uint8_t>{33});
}

// A failed readout leaves the data file of an earlier readout as it was.
TEST_F(ExchangeTest, FailedReadoutKeepsEarlierDataFile) {
  SelectKind(1);
  commands->RecArItemClick();
  auto before = ReadAll(state.DataFilePath);
  instrument.badChecksum = true;
  commands->RecArItemClick();
  EXPECT_EQ(view.LastError(), "Принятые данные искажены");
  EXPECT_EQ(ReadAll(state.DataFilePath), before);
}

// A stored kind outside 1..5 reads like a flowmeter without a trailer of its
// own; the report then rejects the length and both files go.
TEST_F(ExchangeTest, UnknownKindGivesBlockSizeError) {
  state.InstrumentType = 7;
  state.ArchiveSize = ArchiveSizeForKind(7);
  instrument.Build(state.ArchiveSize - 1u);
  commands->RecArItemClick();
  EXPECT_EQ(view.LastError(), "Ошибка размера блока данных");
  EXPECT_FALSE(DataFileExists());
  EXPECT_FALSE(fs::exists(state.TextFilePath));
  EXPECT_TRUE(view.IsEnabled(MenuItem::SaveDataAs));  // stays as the stored step set it
  EXPECT_EQ(line->bauds.back(), 2400u);
  EXPECT_EQ(line->written.back(), 29);
}

// A runner that lets the test act whenever the reception reports progress.
struct HookRunner : SyncRunner {
  std::function<void()> hook;
  void Post(std::function<void()> fn) override {
    fn();
    if (hook) hook();
  }
};

TEST_F(ExchangeTest, CancelledReceptionLeavesNothingAndShowsNoMessage) {
  SelectKind(4);
  HookRunner hookRunner;
  ExchangeCommands cmd(state, view, *opener, hookRunner, clock);
  hookRunner.hook = [&] { cmd.CancelReception(); };
  cmd.RecArItemClick();
  EXPECT_TRUE(view.errors.empty());
  EXPECT_FALSE(state.PortIsOpen);
  EXPECT_EQ(line->open, 0);
  EXPECT_EQ(FilesInDir(), 0u);
  EXPECT_FALSE(view.receiving);
  EXPECT_TRUE(view.IsEnabled(MenuItem::ReadArchive));
  EXPECT_FALSE(view.IsEnabled(MenuItem::SaveDataAs));
}

TEST_F(ExchangeTest, ModemModeHandsOverWithoutTalkingToTheInstrument) {
  SelectKind(1);
  state.ModemMode = true;
  commands->RecArItemClick();
  EXPECT_EQ(modem.calls, std::vector<uint8_t>{85});
  EXPECT_TRUE(line->written.empty());
  EXPECT_TRUE(state.PortIsOpen);
  commands->ClosePort();
  commands->RecValItemClick();
  EXPECT_EQ(modem.calls.back(), 33);
}

// ------------------------------------------------------------ current values

class ValuesTest : public ExchangeTest {
 public:
  void Start(int kind, Frame7 ident) {
    SelectKind(kind);
    instrument.ident = ident;
    commands->RecValItemClick();
  }
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) commands->TimerTimer();
  }
};

TEST_F(ValuesTest, LabelsAndProgressByKind) {
  struct Case { int kind; Frame7 ident; Frame7 value; char sep; std::string q, y; int progress; };
  std::vector<Case> cases = {
      {1, ValueFrame(2.0f, 0.03125f), ValueFrame(1.5f, 0.015625f), ',', "56,25 куб.м/ч", "1,500 м", 50},
      {1, ValueFrame(2.0f, 0.03125f), ValueFrame(1.5f, 0.015625f), '.', "56.25 куб.м/ч", "1.500 м", 50},
      {3, ValueFrame(4.0f, 200.0f), ValueFrame(0.75f, 50.0f), '.', "50.00 куб.м/ч", "0.750 м/c", 25},
      {5, ValueFrame(4.0f, 1000.0f), ValueFrame(1.0f, 250.0f), '.', "250 л", "1.000 м", 25},
      // Kind 5 whose second value is not plausible: no volume shown.
      {5, ValueFrame(4.0f, 0.0f), ValueFrame(3.0f, 250.0f), '.', "", "3.000 м", 75},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.kind);
    SetUp();
    commands->SetDecimalSeparator(c.sep);
    instrument.values = {c.value};
    Start(c.kind, c.ident);
    ASSERT_TRUE(view.errors.empty()) << view.LastError();
    Tick();
    EXPECT_EQ(view.lbQ, c.q);
    EXPECT_EQ(view.lbY, c.y);
    EXPECT_EQ(view.progress.back(), c.progress);
  }
}

TEST_F(ValuesTest, StartSetsMenusTimerAndReadsAt2400EvenForKind4) {
  instrument.values = {};
  Start(4, ValueFrame(1.0f, 10.0f));
  EXPECT_EQ(line->bauds.back(), 2400u);
  EXPECT_TRUE(view.timers[0]);
  EXPECT_TRUE(view.IsEnabled(MenuItem::StopValues));
  for (MenuItem off : {MenuItem::OpenData, MenuItem::OpenText, MenuItem::ReadArchive, MenuItem::StartValues, MenuItem::ShowText,
                       MenuItem::ShowGraph, MenuItem::SaveDataAs, MenuItem::SaveTextAs, MenuItem::CloseData, MenuItem::CloseText})
    EXPECT_FALSE(view.IsEnabled(off)) << MenuItemName(off);
  EXPECT_EQ(line->written, (std::vector<uint8_t>{33, 31}));
  EXPECT_FLOAT_EQ(state.FullScaleValue, 10.0f);
}

TEST_F(ValuesTest, StartFailures) {
  struct Case { const char* name; std::function<void(ValuesTest&)> arrange; std::string message; bool open; };
  std::vector<Case> cases = {
      {"open", [](ValuesTest& t) { t.line->openStatus = OpenStatus::NoHandle; }, "Ошибка при попытке открыть порт", false},
      {"send", [](ValuesTest& t) { t.line->failWrites = true; }, "Ошибка при попытке перeдать символ", false},
      {"silent", [](ValuesTest& t) { t.instrument.answerIdent = false; },
       "Данные через выбранный порт не поступают", true},
      {"checksum", [](ValuesTest& t) { t.instrument.ident = ValueFrame(1, 1, true); }, "Принятые данные искажены",
       true},
      {"read error",
       [](ValuesTest& t) {
         t.line->respond = [](uint8_t, std::deque<int>& rx) { rx.insert(rx.end(), {1, -6}); };
       },
       "Ошибка при попытке принять символ", false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    SelectKind(1);
    c.arrange(*this);
    commands->RecValItemClick();
    EXPECT_EQ(view.LastError().substr(0, c.message.size()), c.message);
    EXPECT_EQ(state.PortIsOpen, c.open);
    EXPECT_FALSE(view.timers[0]);
    EXPECT_TRUE(view.IsEnabled(MenuItem::StartValues));
  }
}

TEST_F(ValuesTest, TwoTimeoutsThenGoodFrameResetFailCount) {
  Start(1, ValueFrame(2.0f, 0.03125f));
  Tick(2);
  EXPECT_EQ(state.FailCount, 2);
  instrument.values = {ValueFrame(1.0f, 0.01f)};
  line->rx.clear();
  PushFrame(line->rx, ValueFrame(1.0f, 0.01f));
  Tick();
  EXPECT_EQ(state.FailCount, 0);
  EXPECT_TRUE(view.errors.empty());
  EXPECT_TRUE(view.timers[0]);
}

TEST_F(ValuesTest, StopsOnTheThirdDirectFailure) {
  struct Case { const char* name; std::function<void(ValuesTest&)> feed; std::string message; bool open; };
  std::vector<Case> cases = {
      {"time-outs", [](ValuesTest&) {}, "Данные через выбранный порт не поступают", true},
      {"checksums", [](ValuesTest& t) { PushFrame(t.line->rx, ValueFrame(1, 1, true)); }, "Принятые данные искажены",
       false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Start(1, ValueFrame(2.0f, 0.03125f));
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(view.errors.empty());
      c.feed(*this);
      Tick();
    }
    EXPECT_EQ(view.errors, std::vector<std::string>{c.message});
    EXPECT_FALSE(view.timers[0]);
    EXPECT_EQ(state.PortIsOpen, c.open);
    EXPECT_EQ(line->open, c.open ? 1 : 0);
    EXPECT_TRUE(view.IsEnabled(MenuItem::ReadArchive));
    EXPECT_FALSE(view.IsEnabled(MenuItem::StopValues));
    EXPECT_EQ(view.lbQ, "");
    EXPECT_EQ(modem.hangUps, 0);
  }
}

TEST_F(ValuesTest, ReadErrorStopsAtOnce) {
  Start(1, ValueFrame(2.0f, 0.03125f));
  line->rx = {1, -6};
  Tick();
  EXPECT_EQ(view.LastError(), "Ошибка при попытке принять символ");
  EXPECT_FALSE(state.PortIsOpen);
}

TEST_F(ValuesTest, EndClosesPortWithoutModemStrings) {
  instrument.values = {ValueFrame(1.0f, 0.01f)};
  Start(1, ValueFrame(2.0f, 0.03125f));
  Tick();
  commands->RecEndItemClick();
  EXPECT_FALSE(state.PortIsOpen);
  EXPECT_FALSE(view.timers[0]);
  EXPECT_EQ(view.lbQ, "");
  EXPECT_EQ(view.progress.back(), 0);
  EXPECT_EQ(modem.hangUps, 0);
  EXPECT_TRUE(view.IsEnabled(MenuItem::StartValues));
  EXPECT_FALSE(view.IsEnabled(MenuItem::StopValues));
}

// Polling over an established modem connection.
class ModemValuesTest : public ValuesTest {
 public:
  void Connect(int kind) {
    SelectKind(kind);
    state.ModemMode = true;
    state.ModemConnected = true;
    line->respond = {};  // the remote side answers only what a case feeds
    auto r = opener->Open(2, 2400);
    commands->AdoptPort(std::move(r.port));
    commands->StartModemPolling();
  }
};

TEST_F(ModemValuesTest, IdentificationFirstThenValues) {
  Connect(1);
  PushFrame(line->rx, ValueFrame(2.0f, 0.03125f));
  Tick();
  EXPECT_FALSE(state.IdentAwaited);
  EXPECT_FLOAT_EQ(state.FullScaleValue, 112.5f);
  EXPECT_EQ(view.lbQ, "");  // nothing is displayed for the identification
  PushFrame(line->rx, ValueFrame(1.5f, 0.015625f));
  Tick();
  EXPECT_EQ(view.lbQ, "56.25 куб.м/ч");
}

TEST_F(ModemValuesTest, FailureRows) {
  struct Case {
    const char* name;
    std::function<void(ModemValuesTest&)> feed;
    int ticks;
    std::string message;
    int hangUps;
  };
  std::vector<Case> cases = {
      {"carrier lost", [](ModemValuesTest& t) { t.line->carrier = false; }, 1, "Обрыв связи", 0},
      {"silent remote", [](ModemValuesTest&) {}, 5, "Данные от удаленного модема не поступают", 1},
      {"bad checksums", [](ModemValuesTest& t) { PushFrame(t.line->rx, ValueFrame(1, 1, true)); }, 5,
       "Принятые данные искажены", 1},
      // A plausible second value with a range below 5.0 is a damaged identification.
      {"implausible ident", [](ModemValuesTest& t) { PushFrame(t.line->rx, ValueFrame(1.0f, 0.001f)); }, 5,
       "Принятые данные искажены", 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    Connect(1);
    for (int i = 0; i < c.ticks; ++i) {
      EXPECT_TRUE(view.errors.empty()) << i;
      c.feed(*this);
      Tick();
    }
    EXPECT_EQ(view.errors, std::vector<std::string>{c.message});
    EXPECT_EQ(modem.hangUps, c.hangUps);
    EXPECT_FALSE(state.PortIsOpen);
    EXPECT_FALSE(state.ModemConnected);
    EXPECT_EQ(view.status, "");
  }
}

TEST_F(ModemValuesTest, EndHangsUp) {
  Connect(3);
  commands->RecEndItemClick();
  EXPECT_EQ(modem.hangUps, 1);
  EXPECT_FALSE(state.ModemConnected);
  EXPECT_FALSE(state.PortIsOpen);
}

}  // namespace
}  // namespace kvarol
