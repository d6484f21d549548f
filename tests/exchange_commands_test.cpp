// The readout and current-values commands of the window against an
// in-process line: every failure row with its message, port state, menu
// and files. The controller runs each command as a job on its line
// worker; the values period is virtual time, so a poll runs as fast as
// the line answers, and a gate holds the worker where a test wants to look
// at the window while a job is under way.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <iterator>
#include <mutex>
#include <utility>

#include "exchange/archive_readout.h"
#include "exchange/direct_jobs.h"
#include "exchange/protocol.h"
#include "files/file_io.h"
#include "kit/fake_instrument.h"
#include "kit/scripted_port.h"
#include "kit/test_clocks.h"
#include "modem/modem_commands.h"
#include "support/controller_rig.h"
#include "support/temp_dir.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

const std::string kNoData = "Данные через выбранный порт не поступают";
const std::string kCorrupt = "Принятые данные искажены";
const std::string kReceive = "Ошибка при попытке принять символ";

// Stops the line worker where a job calls Hold() until the test lets it
// go. What the job did before it stopped is visible to the test once
// WaitHeld() returns.
class WorkerGate {
 public:
  // On the worker.
  void Hold() {
    std::unique_lock lock(mutex_);
    held_ = true;
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_ || shut_; });
    held_ = false;
  }
  bool WaitHeld() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 30s, [this] { return held_; });
  }
  void Release() {
    std::lock_guard lock(mutex_);
    held_ = false;
    changed_.notify_all();
  }
  // From here on nothing holds (the bench is going).
  void Shut() {
    std::lock_guard lock(mutex_);
    shut_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  bool shut_ = false;
};

// A local modem that connects at the first dial and a remote adapter that
// says it is ready; after that the remote side sends only what a case
// feeds into the line.
struct ScriptedModem {
  std::vector<std::string> commands;  // command lines without their CR; "+++" for each escape
  bool data = false;
  std::string pending;
  int pluses = 0;

  void Respond(uint8_t b, std::deque<int>& rx) {
    if (b == '+' && pending.empty()) {
      if (++pluses == 3) {
        commands.push_back("+++");
        data = false;
        pluses = 0;
      }
      return;
    }
    pluses = 0;
    if (data) {
      if (b == kAdapterPoll) rx.push_back(kAdapterReady);
      return;
    }
    if (b != '\r') {
      pending += char(b);
      return;
    }
    const std::string cmd = std::exchange(pending, {});
    commands.push_back(cmd);
    const bool dial = cmd.rfind("AT D", 0) == 0;
    for (char c : std::string(dial ? "1\r" : "0\r")) rx.push_back(c);
    data = dial;
  }
  int HangUps() const { return int(std::count(commands.begin(), commands.end(), "AT H0")); }
};

// The window's command logic on its line worker, over a scripted line
// with the fake instrument at its end.
struct Bench {
  explicit Bench(int kind = 1) {
    line->respond = [this](uint8_t b, std::deque<int>& rx) {
      if (modem)
        modem->Respond(b, rx);
      else
        instrument.Respond(b, rx);
      if (b == holdOnByte) gate.Hold();
    };
    clock.onWait = [this](std::chrono::milliseconds d) {
      if (d != kValuesPeriod) return;
      ++periods;
      if (periods == holdAt) gate.Hold();
      if (feed) feed(periods, line->rx);
    };
    state.StartDirectory = dir.path();
    state.DataFilePath = dir.file("temp.dat");
    state.TextFilePath = dir.file("temp.txt");
    SelectKind(kind);
  }
  ~Bench() { gate.Shut(); }

  void SelectKind(int kind) {
    state.InstrumentType = uint8_t(kind);
    state.ArchiveSize = ArchiveSizeForKind(kind);
    instrument.Build(state.ArchiveSize - 1u);
  }
  Controller& controller() { return *rig.controller; }
  Activity activity() const { return rig.controller->phase().activity; }
  size_t FilesInDir() const { return size_t(std::distance(fs::directory_iterator(dir.path()), {})); }

  void Read() {
    controller().ReadArchive();
    ASSERT_TRUE(rig.Settle());
  }
  // "Текущие", held at the wait before step `steps + 1` of the poll: the
  // steps before it have been shown.
  ::testing::AssertionResult StartAndHoldAfter(int steps) {
    holdAt = periods + steps + 1;
    controller().StartValues();
    return Held();
  }
  ::testing::AssertionResult Held() {
    if (!gate.WaitHeld()) return ::testing::AssertionFailure() << "the job never came to its hold";
    rig.queue.RunPending();
    return ::testing::AssertionSuccess();
  }
  // "Закончить" while the poll is held, and its end.
  void Stop() {
    controller().StopValues();
    gate.Release();
    ASSERT_TRUE(rig.Settle());
  }
  // The value labels shown, in order ("q|y").
  std::vector<std::string> Labels() const {
    std::vector<std::string> shown;
    for (const std::string& e : view.log)
      if (e.rfind("labels ", 0) == 0 && e != "labels |") shown.push_back(e.substr(7));
    return shown;
  }

  TempDir dir;
  std::shared_ptr<LineScript> line = std::make_shared<LineScript>();
  ScriptedOpener opener{line};
  FakeInstrument instrument;
  std::unique_ptr<ScriptedModem> modem;
  ManualClock clock;
  FixedClock wallClock{LocalTime{15, 12, 2026, 9, 41}};
  WorkerGate gate;
  // Worker side: the poll's periods so far, the period to hold at, the
  // request byte to hold after, and what the line delivers at a period.
  int periods = 0;
  int holdAt = 0;
  int holdOnByte = -1;
  std::function<void(int period, std::deque<int>& rx)> feed;
  ControllerRig<> rig{opener, clock, wallClock};
  RunState& state = rig.state;
  RecordingView& view = rig.view;
};

// A good readout of every kind: file layout, requests, speeds and menus.
TEST(ExchangeTest, ReadoutStoresArchiveAndTrailerForEveryKind) {
  struct Case { int kind; size_t length; uint8_t request; uint32_t baud; };
  for (Case c : {Case{1, 1036, 29, 2400}, Case{3, 1036, 29, 2400}, Case{4, 32590, 30, 9600},
                 Case{5, 1038, 29, 2400}}) {
    SCOPED_TRACE(c.kind);
    Bench b(c.kind);
    b.Read();
    EXPECT_TRUE(b.view.errors.empty()) << b.view.LastError();
    auto file = ReadFileBytes(b.state.DataFilePath);
    ASSERT_EQ(file.size(), c.length);
    EXPECT_TRUE(std::equal(b.instrument.archive.begin(), b.instrument.archive.end(), file.begin()));
    EXPECT_EQ(file.back(), 18);
    EXPECT_EQ(b.line->written, (std::vector<uint8_t>{33, 85, c.request}));
    EXPECT_EQ(b.line->bauds.back(), c.baud);
    const Frame7& id = b.instrument.ident;
    size_t t = b.instrument.archive.size();
    if (c.kind == 4) {
      EXPECT_EQ(file[t], 255);
    } else {
      std::vector<uint8_t> trailer(file.begin() + long(t), file.end());
      std::vector<uint8_t> want = {15, 12, 0xEA, 0x07, 9, 41, id[4], id[4], id[5], id[6]};
      if (c.kind == 5) want.insert(want.end(), {id[1], id[2], id[3]});
      want.push_back(18);
      EXPECT_EQ(trailer, want);
      EXPECT_TRUE(b.state.FullScaleKnown);
    }
    EXPECT_TRUE(b.state.PortIsOpen);
    EXPECT_TRUE(b.rig.worker.PortOpen());
    EXPECT_EQ(b.line->open, 1);
    EXPECT_TRUE(fs::file_size(b.state.TextFilePath) > 0);
    for (MenuItem on : {MenuItem::SaveDataAs, MenuItem::CloseData, MenuItem::ShowText, MenuItem::ShowGraph,
                        MenuItem::SaveTextAs})
      EXPECT_TRUE(b.view.IsEnabled(on)) << MenuItemName(on);
    for (MenuItem off : {MenuItem::OpenData, MenuItem::OpenText, MenuItem::ReadArchive, MenuItem::StartValues})
      EXPECT_FALSE(b.view.IsEnabled(off)) << MenuItemName(off);
    EXPECT_EQ(b.view.shown, "text");
    EXPECT_FALSE(b.view.busy);
    EXPECT_EQ(b.FilesInDir(), 2u);
  }
}

// The report's durable writes wait for the disk off the window's thread:
// while the report file's sync is held, the window goes on, the line
// counts as busy (so nothing touches the working files) and the menu
// shows it; the report appears once the sync is done.
TEST(ExchangeTest, TheReportIsWrittenOffTheWindowsThread) {
  static std::mutex mutex;
  static std::condition_variable changed;
  static bool entered, released;
  entered = released = false;
  file_faults::SetHook([](file_faults::Op op, const char* path) {
    if (op != file_faults::Op::Sync || std::string(path).find("temp.txt") == std::string::npos) return 0;
    std::unique_lock lock(mutex);
    entered = true;
    changed.notify_all();
    // Bounded, so that a window thread blocked here fails the test below
    // rather than hanging it.
    changed.wait_for(lock, std::chrono::seconds(5), [] { return released; });
    return 0;
  });
  Bench b;
  b.controller().ReadArchive();
  const bool reached = b.rig.Until([] {
    std::lock_guard lock(mutex);
    return entered;
  }, std::chrono::seconds(3));
  const bool busy = b.controller().LineBusy();
  const bool readOff = !b.view.IsEnabled(MenuItem::ReadArchive);
  const std::string shownMeanwhile = b.view.shown;
  {
    std::lock_guard lock(mutex);
    released = true;
  }
  changed.notify_all();
  const bool settled = b.rig.Settle();
  file_faults::SetHook(nullptr);
  EXPECT_TRUE(reached) << "the window's thread was held by the report's sync";
  EXPECT_TRUE(busy);
  EXPECT_TRUE(readOff);
  EXPECT_EQ(shownMeanwhile, "");
  ASSERT_TRUE(settled);
  EXPECT_TRUE(b.view.errors.empty()) << b.view.LastError();
  EXPECT_EQ(b.view.shown, "text");
  EXPECT_FALSE(b.controller().LineBusy());
}

TEST(ExchangeTest, ReadoutShowsGraphWhenGraphViewChecked) {
  Bench b;
  b.view.textChecked = false;
  b.Read();
  EXPECT_EQ(b.view.shown, "graph");
}

TEST(ExchangeTest, ProgressAdvancesFiftyOneStepsThenResets) {
  Bench b;
  b.Read();
  std::vector<int> want;
  for (int p = 2; p <= 102; p += 2) want.push_back(p);
  want.push_back(0);
  EXPECT_EQ(b.view.progress, want);
}

TEST(ExchangeTest, MissingIdentifierCodeEndsUpAsZero) {
  Bench b;
  b.instrument.idCode = -1;
  b.Read();
  EXPECT_TRUE(b.view.errors.empty());
  EXPECT_EQ(ReadFileBytes(b.state.DataFilePath).back(), 0);
  EXPECT_EQ(b.state.InstrumentIdCode, 0);
}

// Every failure row of the direct readout: message, port, data file.
TEST(ExchangeTest, ReadoutFailureRows) {
  struct Case {
    const char* name;
    std::function<void(Bench&)> arrange;
    std::string message;
    bool portOpen;
  };
  std::vector<Case> cases = {
      {"open refused", [](Bench& b) { b.line->openStatus = OpenStatus::NoHandle; },
       "Ошибка при попытке открыть порт", false},
      {"settings refused", [](Bench& b) { b.line->openStatus = OpenStatus::SetStateFailed; },
       "Ошибка при попытке открыть порт", false},
      {"purge fails", [](Bench& b) { b.line->failPurge = true; }, "Не удается очистить буфер приема порта", false},
      {"send fails", [](Bench& b) { b.line->failWrites = true; }, "Ошибка при попытке перeдать символ", false},
      {"silent instrument", [](Bench& b) { b.instrument.answerIdent = false; }, kNoData, false},
      {"ident read error",
       [](Bench& b) {
         b.line->respond = [](uint8_t v, std::deque<int>& rx) {
           if (v == kRequestIdent) rx.insert(rx.end(), {1, 2, -6});
         };
       },
       kReceive, false},
      {"ident checksum", [](Bench& b) { b.instrument.ident = ValueFrame(1, 2, true); }, kCorrupt, true},
      {"cable pulled after 500 bytes", [](Bench& b) { b.instrument.archiveStopAfter = 500; }, kNoData, false},
      {"nothing after the request", [](Bench& b) { b.instrument.archiveStopAfter = 0; }, kNoData, false},
      {"checksum byte missing", [](Bench& b) { b.instrument.archiveStopAfter = 1025; }, kNoData, false},
      {"read error mid-archive", [](Bench& b) { b.instrument.archiveFailAt = 700; }, kReceive, false},
      {"archive checksum", [](Bench& b) { b.instrument.badChecksum = true; }, kCorrupt, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    c.arrange(b);
    b.Read();
    ASSERT_EQ(b.view.errors.size(), 1u);
    EXPECT_EQ(b.view.errors[0].substr(0, c.message.size()), c.message);
    EXPECT_EQ(b.state.PortIsOpen, c.portOpen);
    EXPECT_EQ(b.rig.worker.PortOpen(), c.portOpen);
    EXPECT_EQ(b.line->open, c.portOpen ? 1 : 0);
    EXPECT_FALSE(fs::exists(b.state.DataFilePath));
    EXPECT_EQ(b.FilesInDir(), 0u) << "no partial file may stay behind";
    EXPECT_FALSE(b.view.busy);
    EXPECT_TRUE(b.view.IsEnabled(MenuItem::ReadArchive));
    EXPECT_FALSE(b.view.IsEnabled(MenuItem::SaveDataAs));
  }
}

// A long archive goes to the file in pieces while it comes: a piece that
// cannot be written ends the reception there, with the system's cause,
// and nothing of the file is left.
TEST(ExchangeTest, FailedWriteDuringALongArchiveEndsTheReception) {
  Bench b(4);
  file_faults::SetHook([](file_faults::Op op, const char*) { return op == file_faults::Op::Write ? EIO : 0; });
  b.Read();
  file_faults::SetHook(nullptr);
  ASSERT_EQ(b.view.errors.size(), 1u);
  EXPECT_NE(b.view.errors[0].find("ошибка ввода-вывода"), std::string::npos) << b.view.errors[0];
  EXPECT_EQ(b.FilesInDir(), 0u);
  EXPECT_TRUE(b.state.PortIsOpen);
  // The first piece written is 4096 bytes; the block is read a fiftieth
  // at a time: nothing after the fiftieth that holds byte 4096 was read.
  const size_t block = b.instrument.archive.size() + 1;
  const size_t divisor = ProgressDivisor(uint16_t(block));
  EXPECT_EQ(b.line->rx.size(), block - (4096 + divisor - 1) / divisor * divisor);
}

TEST(ExchangeTest, DamagedIdentificationSendsNothingMore) {
  Bench b;
  b.instrument.ident = ValueFrame(1, 2, true);
  b.Read();
  EXPECT_EQ(b.line->written, std::vector<uint8_t>{33});
}

// A failed readout leaves the data file of an earlier readout as it was.
TEST(ExchangeTest, FailedReadoutKeepsEarlierDataFile) {
  Bench b;
  b.Read();
  auto before = ReadFileBytes(b.state.DataFilePath);
  b.instrument.badChecksum = true;
  b.Read();
  EXPECT_EQ(b.view.LastError(), kCorrupt);
  EXPECT_EQ(ReadFileBytes(b.state.DataFilePath), before);
}

// A stored kind outside 1..5 reads like a flowmeter without a trailer of its
// own; the report then rejects the length and both files go.
TEST(ExchangeTest, UnknownKindGivesBlockSizeError) {
  Bench b(7);
  b.Read();
  EXPECT_EQ(b.view.LastError(), "Ошибка размера блока данных");
  EXPECT_FALSE(fs::exists(b.state.DataFilePath));
  EXPECT_FALSE(fs::exists(b.state.TextFilePath));
  EXPECT_TRUE(b.view.IsEnabled(MenuItem::SaveDataAs));  // stays as the stored step set it
  EXPECT_EQ(b.controller().phase(), (Phase{Activity::Idle, Loaded::StoredArchive}));
  EXPECT_EQ(b.line->bauds.back(), 2400u);
  EXPECT_EQ(b.line->written.back(), 29);
}

// "Отмена" while the archive comes: the worker is held just after the
// request, the operator cancels, and the reception ends without a trace.
TEST(ExchangeTest, CancelledReceptionLeavesNothingAndShowsNoMessage) {
  Bench b(4);
  b.holdOnByte = kRequestArchiveAlt;
  b.controller().ReadArchive();
  ASSERT_TRUE(b.Held());
  EXPECT_EQ(b.activity(), Activity::ReceivingArchive);
  EXPECT_TRUE(b.view.cancel);
  EXPECT_FALSE(b.view.settings);
  b.controller().Cancel();
  b.gate.Release();
  ASSERT_TRUE(b.rig.Settle());
  EXPECT_TRUE(b.view.errors.empty()) << b.view.LastError();
  EXPECT_FALSE(b.state.PortIsOpen);
  EXPECT_EQ(b.line->open, 0);
  EXPECT_EQ(b.FilesInDir(), 0u);
  EXPECT_EQ(b.activity(), Activity::Idle);
  EXPECT_FALSE(b.view.cancel);
  EXPECT_EQ(b.view.progress.back(), 0);
  EXPECT_TRUE(b.view.IsEnabled(MenuItem::ReadArchive));
  EXPECT_FALSE(b.view.IsEnabled(MenuItem::SaveDataAs));
}

// With the modem button down both commands go to the modem: the line hears
// the modem's command lines and none of the instrument's requests; the
// request the call will make is the identifier code for "Архив" and the
// identification for "Текущие".
TEST(ExchangeTest, ModemModeHandsOverWithoutTalkingToTheInstrument) {
  Bench b;
  b.state.ModemMode = true;
  b.Read();
  const std::string sent(b.line->written.begin(), b.line->written.end());
  EXPECT_EQ(sent, "AT E0 Q0 V0 X4\rAT\r");
  EXPECT_EQ(b.view.errors, std::vector<std::string>{"Модем не отвечает"});  // nobody answers "OK" here
  EXPECT_TRUE(b.state.PortIsOpen);
  b.controller().StartValues();
  ASSERT_TRUE(b.rig.Settle());
  EXPECT_EQ(b.line->opens, 2);
  EXPECT_EQ(std::count(b.line->written.begin(), b.line->written.end(), kRequestIdent), 0);
}

// ------------------------------------------------------------ current values

TEST(ValuesTest, LabelsAndProgressByKind) {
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
    SCOPED_TRACE(std::to_string(c.kind) + c.sep + c.q);
    Bench b(c.kind);
    b.controller().SetDecimalSeparator(c.sep);
    b.instrument.ident = c.ident;
    b.instrument.values = {c.value};
    ASSERT_TRUE(b.StartAndHoldAfter(1));
    EXPECT_TRUE(b.view.errors.empty()) << b.view.LastError();
    EXPECT_EQ(b.view.firstValue, c.q);
    EXPECT_EQ(b.view.secondValue, c.y);
    EXPECT_EQ(b.view.progress.back(), c.progress);
    b.Stop();
  }
}

TEST(ValuesTest, StartSetsMenusPhaseAndReadsAt2400EvenForKind4) {
  Bench b(4);
  b.instrument.ident = ValueFrame(1.0f, 10.0f);
  ASSERT_TRUE(b.StartAndHoldAfter(0));
  EXPECT_EQ(b.line->bauds, std::vector<uint32_t>{2400});
  EXPECT_EQ(b.activity(), Activity::ValuesDirect);
  EXPECT_TRUE(b.view.IsEnabled(MenuItem::StopValues));
  for (MenuItem off : {MenuItem::OpenData, MenuItem::OpenText, MenuItem::ReadArchive, MenuItem::StartValues,
                       MenuItem::ShowText, MenuItem::ShowGraph, MenuItem::SaveDataAs, MenuItem::SaveTextAs,
                       MenuItem::CloseData, MenuItem::CloseText})
    EXPECT_FALSE(b.view.IsEnabled(off)) << MenuItemName(off);
  EXPECT_EQ(b.line->written, (std::vector<uint8_t>{33, 31}));
  EXPECT_FLOAT_EQ(b.state.FullScaleValue, 10.0f);
  b.Stop();
}

TEST(ValuesTest, StartFailures) {
  struct Case { const char* name; std::function<void(Bench&)> arrange; std::string message; bool open; };
  std::vector<Case> cases = {
      {"open", [](Bench& b) { b.line->openStatus = OpenStatus::NoHandle; }, "Ошибка при попытке открыть порт", false},
      {"send", [](Bench& b) { b.line->failWrites = true; }, "Ошибка при попытке перeдать символ", false},
      {"silent", [](Bench& b) { b.instrument.answerIdent = false; }, kNoData, true},
      {"checksum", [](Bench& b) { b.instrument.ident = ValueFrame(1, 1, true); }, kCorrupt, true},
      {"read error",
       [](Bench& b) { b.line->respond = [](uint8_t, std::deque<int>& rx) { rx.insert(rx.end(), {1, -6}); }; },
       kReceive, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    c.arrange(b);
    b.controller().StartValues();
    ASSERT_TRUE(b.rig.Settle());
    EXPECT_EQ(b.view.LastError().substr(0, c.message.size()), c.message);
    EXPECT_EQ(b.state.PortIsOpen, c.open);
    EXPECT_EQ(b.activity(), Activity::Idle);
    EXPECT_EQ(b.periods, 0) << "no poll began";
    EXPECT_TRUE(b.view.IsEnabled(MenuItem::StartValues));
  }
}

// Two misses, a good frame, two misses, a good frame: the good frame
// starts the count of misses afresh, so the poll goes on.
TEST(ValuesTest, GoodFrameAfterTwoTimeoutsStartsTheCountAfresh) {
  Bench b;
  b.feed = [](int period, std::deque<int>& rx) {
    if (period % 3 == 0) PushFrame(rx, ValueFrame(1.0f, 0.01f));
  };
  ASSERT_TRUE(b.StartAndHoldAfter(6));
  EXPECT_TRUE(b.view.errors.empty()) << b.view.LastError();
  EXPECT_EQ(b.activity(), Activity::ValuesDirect);
  EXPECT_EQ(b.Labels().size(), 2u);
  b.Stop();
}

TEST(ValuesTest, StopsOnTheThirdDirectFailure) {
  struct Case {
    const char* name;
    std::function<void(int, std::deque<int>&)> feed;
    std::string message;
    bool open;
  };
  std::vector<Case> cases = {
      {"time-outs", nullptr, kNoData, true},
      {"checksums", [](int, std::deque<int>& rx) { PushFrame(rx, ValueFrame(1, 1, true)); }, kCorrupt, false},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Bench b;
    b.feed = c.feed;
    b.controller().StartValues();
    ASSERT_TRUE(b.rig.Settle());
    EXPECT_EQ(b.periods, 3);
    EXPECT_EQ(b.view.errors, std::vector<std::string>{c.message});
    EXPECT_EQ(b.activity(), Activity::Idle);
    EXPECT_EQ(b.state.PortIsOpen, c.open);
    EXPECT_EQ(b.line->open, c.open ? 1 : 0);
    EXPECT_TRUE(b.view.IsEnabled(MenuItem::ReadArchive));
    EXPECT_FALSE(b.view.IsEnabled(MenuItem::StopValues));
    EXPECT_EQ(b.view.firstValue, "");
    // A request after each miss but the last, and no modem strings.
    EXPECT_EQ(b.line->written, (std::vector<uint8_t>{33, 31, 31, 31}));
  }
}

TEST(ValuesTest, ReadErrorStopsAtOnce) {
  Bench b;
  b.feed = [](int, std::deque<int>& rx) { rx = {1, -6}; };
  b.controller().StartValues();
  ASSERT_TRUE(b.rig.Settle());
  EXPECT_EQ(b.periods, 1);
  EXPECT_EQ(b.view.LastError(), kReceive);
  EXPECT_FALSE(b.state.PortIsOpen);
}

TEST(ValuesTest, EndClosesPortWithoutModemStrings) {
  Bench b;
  b.instrument.values = {ValueFrame(1.0f, 0.01f)};
  ASSERT_TRUE(b.StartAndHoldAfter(1));
  b.Stop();
  EXPECT_TRUE(b.view.errors.empty()) << b.view.LastError();
  EXPECT_FALSE(b.state.PortIsOpen);
  EXPECT_EQ(b.line->open, 0);
  EXPECT_EQ(b.activity(), Activity::Idle);
  EXPECT_EQ(b.view.firstValue, "");
  EXPECT_EQ(b.view.progress.back(), 0);
  EXPECT_EQ(b.line->written, (std::vector<uint8_t>{33, 31, 31}));
  EXPECT_TRUE(b.view.IsEnabled(MenuItem::StartValues));
  EXPECT_FALSE(b.view.IsEnabled(MenuItem::StopValues));
}

// ------------------------------------------------------------ mended faults

// "Закончить" while a poll step is under way, then "Текущие" again: the
// new reception goes on past its first step (an end request of the first
// one must not carry over).
TEST(ValuesTest, StopDuringAStepThenStartAgainKeepsPolling) {
  Bench b;
  b.instrument.steadyValues = ValueFrame(1.0f, 0.01f);
  ASSERT_TRUE(b.StartAndHoldAfter(1));
  b.Stop();
  ASSERT_EQ(b.Labels().size(), 1u);
  ASSERT_TRUE(b.StartAndHoldAfter(3));
  EXPECT_TRUE(b.view.errors.empty()) << b.view.LastError();
  EXPECT_EQ(b.activity(), Activity::ValuesDirect);
  EXPECT_EQ(b.Labels().size(), 4u);
  EXPECT_TRUE(b.state.PortIsOpen);
  b.Stop();
  EXPECT_EQ(b.line->opens, 2);
}

// While a job holds the line, "Архив" and "Текущие" are refused: nothing is
// opened or sent, and the job goes on undisturbed.
TEST(ValuesTest, LineCommandsAreRefusedWhileAJobHoldsTheLine) {
  {
    SCOPED_TRACE("during a values poll");
    Bench b;
    b.instrument.steadyValues = ValueFrame(1.0f, 0.01f);
    ASSERT_TRUE(b.StartAndHoldAfter(1));
    b.controller().ReadArchive();
    b.controller().StartValues();
    EXPECT_EQ(b.activity(), Activity::ValuesDirect);
    EXPECT_FALSE(b.view.lineFree);
    b.Stop();
    EXPECT_TRUE(b.view.errors.empty()) << b.view.LastError();
    EXPECT_EQ(b.line->opens, 1);
    EXPECT_EQ(b.line->written, (std::vector<uint8_t>{33, 31, 31}));
    EXPECT_FALSE(fs::exists(b.state.DataFilePath));
  }
  {
    SCOPED_TRACE("during an archive readout");
    Bench b;
    b.holdOnByte = kRequestArchive;
    b.controller().ReadArchive();
    ASSERT_TRUE(b.Held());
    b.controller().StartValues();
    b.controller().ReadArchive();
    EXPECT_EQ(b.activity(), Activity::ReceivingArchive);
    b.gate.Release();
    ASSERT_TRUE(b.rig.Settle());
    EXPECT_TRUE(b.view.errors.empty()) << b.view.LastError();
    EXPECT_EQ(b.line->opens, 1);
    EXPECT_EQ(b.line->written, (std::vector<uint8_t>{33, 85, 29}));
    EXPECT_EQ(ReadFileBytes(b.state.DataFilePath).size(), 1036u);
    EXPECT_EQ(b.periods, 0);
  }
}

// ------------------------------------------------------------ over modems

// Polling over an established modem connection: the call dials, the
// adapter says it is ready, and from the hand-over on the remote side
// sends only what the case feeds at each period.
struct ModemBench : Bench {
  explicit ModemBench(int kind) : Bench(kind) {
    modem = std::make_unique<ScriptedModem>();
    state.ModemMode = true;
    rig.settings.SetPhoneNumber("1234567");
  }
};

TEST(ModemValuesTest, IdentificationFirstThenValues) {
  ModemBench b(1);
  b.feed = [](int period, std::deque<int>& rx) {
    if (period == 1) PushFrame(rx, ValueFrame(2.0f, 0.03125f));
    if (period == 2) PushFrame(rx, ValueFrame(1.5f, 0.015625f));
  };
  ASSERT_TRUE(b.StartAndHoldAfter(2));
  EXPECT_TRUE(b.view.errors.empty()) << b.view.LastError();
  EXPECT_EQ(b.activity(), Activity::ValuesOverModem);
  EXPECT_FLOAT_EQ(b.state.FullScaleValue, 112.5f);
  // Nothing is displayed for the identification.
  EXPECT_EQ(b.Labels(), std::vector<std::string>{"56.25 куб.м/ч|1.500 м"});
  b.Stop();
}

TEST(ModemValuesTest, FailureRows) {
  struct Case {
    const char* name;
    std::function<void(ModemBench&, std::deque<int>&)> feed;
    int periods;
    std::string message;
    int hangUps;
  };
  std::vector<Case> cases = {
      {"carrier lost", [](ModemBench& b, std::deque<int>&) { b.line->carrier = false; }, 1, "Обрыв связи", 0},
      {"silent remote", [](ModemBench&, std::deque<int>&) {}, 5, "Данные от удаленного модема не поступают", 1},
      {"bad checksums", [](ModemBench&, std::deque<int>& rx) { PushFrame(rx, ValueFrame(1, 1, true)); }, 5,
       kCorrupt, 1},
      // A plausible second value with a range below 5.0 is a damaged identification.
      {"implausible ident", [](ModemBench&, std::deque<int>& rx) { PushFrame(rx, ValueFrame(1.0f, 0.001f)); }, 5,
       kCorrupt, 1},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModemBench b(1);
    b.feed = [&b, &c](int, std::deque<int>& rx) { c.feed(b, rx); };
    b.controller().StartValues();
    ASSERT_TRUE(b.rig.Settle());
    EXPECT_EQ(b.periods, c.periods);
    EXPECT_EQ(b.view.errors, std::vector<std::string>{c.message});
    EXPECT_EQ(b.modem->HangUps(), c.hangUps);
    EXPECT_FALSE(b.state.PortIsOpen);
    EXPECT_FALSE(b.state.ModemConnected);
    EXPECT_EQ(b.view.status, "");
    EXPECT_EQ(b.activity(), Activity::Idle);
  }
}

TEST(ModemValuesTest, EndHangsUp) {
  ModemBench b(3);
  ASSERT_TRUE(b.StartAndHoldAfter(0));
  b.Stop();
  EXPECT_TRUE(b.view.errors.empty()) << b.view.LastError();
  EXPECT_EQ(b.modem->HangUps(), 1);
  EXPECT_FALSE(b.state.ModemConnected);
  EXPECT_FALSE(b.state.PortIsOpen);
}

}  // namespace
}  // namespace kvarol
