// An in-process local modem and remote adapter for the modem link tests,
// on top of the scripted line: the modem answers command lines with
// numeric result codes, the adapter answers the byte dialogue once the
// call is connected. The controller runs its jobs on a real line worker;
// their time is virtual (every wait runs on at once and is recorded), and
// a test acts at a chosen tick, values step or read: the job stands still
// there while the test's action runs on the window's side, as it would
// while the operator acts.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/controller.h"
#include "app/phone_params.h"
#include "app/run_state.h"
#include "app/settings.h"
#include "exchange/direct_jobs.h"
#include "exchange/protocol.h"
#include "kit/fake_instrument.h"
#include "kit/fixed_clock.h"
#include "kit/scripted_port.h"
#include "kit/test_clocks.h"
#include "modem/call_job.h"
#include "serial/modem_io.h"
#include "support/controller_rig.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"

namespace kvarol {

// One ordered record of what went over the line: command lines (without
// their CR), "+++" for the escape characters, "sleep N" for each wait of
// the job (the guard times of 1100 ms, the call sequence's ticks of
// 300 ms, the values poll's steps of 1000 ms), "data B" for bytes sent to
// the adapter.
using LineEvents = std::vector<std::string>;

class RecordingSleeper : public ManualClock {
 public:
  explicit RecordingSleeper(LineEvents& events) {
    onWait = [&events](std::chrono::milliseconds d) { events.push_back("sleep " + std::to_string(d.count())); };
  }
};

inline void PushText(std::deque<int>& rx, const std::string& text) {
  for (char c : text) rx.push_back(uint8_t(c));
}

// The remote adapter with the instrument behind it: 30 is answered with
// "." (or "(" when the instrument is away), and the byte after a "." is a
// request for the instrument (85 identifier code, 30 archive, 33 and 31
// frames). Other bytes outside a request also go to the instrument.
struct FakeAdapter : FakeInstrument {
  FakeAdapter() { steadyValues = ValueFrame(1.5f, 0.015625f); }

  bool silent = false;
  bool noInstrument = false;
  bool requestMode = false;

  void Respond(uint8_t b, std::deque<int>& rx) {
    if (silent) return;
    if (!requestMode && b == 30) {
      rx.push_back(noInstrument ? '(' : '.');
      requestMode = !noInstrument;
      return;
    }
    requestMode = false;
    FakeInstrument::Respond(b, rx);
  }
};

// The local modem. Command lines are answered at once (the reply waits in
// the line until a read takes it); dial results come from `dialResults`,
// one per dial command, silence when none is left.
struct FakeModem {
  LineEvents* events = nullptr;
  std::string initReply = "0\r";
  bool drainFails = false;    // a read fails while the reply to the initialisation is drained
  std::string atReply = "0\r";
  bool atFails = false;       // the read after "AT" fails
  std::string leasedReply = "1\r";
  bool leasedFails = false;
  std::string autoAnswerReply = "0\r";
  std::deque<std::string> dialResults;
  bool dataMode = false;
  FakeAdapter* adapter = nullptr;
  int dials = 0;
  std::string line;
  int pluses = 0;

  // The port was closed: DTR dropped, the modem hangs up and takes
  // commands again (&D2).
  void DtrDropped() {
    dataMode = false;
    line.clear();
    pluses = 0;
  }

  void Respond(uint8_t b, std::deque<int>& rx) {
    if (b == '+' && line.empty()) {
      if (++pluses == 3) {
        events->push_back("+++");
        pluses = 0;
        dataMode = false;
      }
      return;
    }
    pluses = 0;
    if (dataMode) {
      events->push_back("data " + std::to_string(b));
      if (adapter) adapter->Respond(b, rx);
      return;
    }
    if (b != '\r') {
      line += char(b);
      return;
    }
    std::string cmd = line;
    line.clear();
    events->push_back(cmd);
    if (cmd == "AT E0 Q0 V0 X4") {
      PushText(rx, initReply);
      if (drainFails) rx.push_back(-6);
    } else if (cmd == "AT") {
      if (atFails)
        rx.push_back(-6);
      else
        PushText(rx, atReply);
    } else if (cmd == "AT &L1 D") {
      ++dials;
      if (leasedFails) rx.push_back(-6);
      PushText(rx, leasedReply);
      if (leasedReply.rfind("1", 0) == 0) dataMode = true;
    } else if (cmd == "AT S0=1") {
      PushText(rx, autoAnswerReply);
    } else if (cmd.rfind("AT D", 0) == 0) {
      ++dials;
      if (!dialResults.empty()) {
        std::string r = dialResults.front();
        dialResults.pop_front();
        PushText(rx, r);
        if (r.rfind("1", 0) == 0) dataMode = true;
      }
    }
  }
};

// The window as the modem link sees it, with the modem button.
class ModemView : public RecordingView {
 public:
  bool Ask(const std::string& text) override {
    if (onAsk) onAsk();
    return RecordingView::Ask(text);
  }
  void ReleaseModemButton() override {
    buttonReleased = true;
    log.push_back("release button");
  }
  std::function<void()> onAsk;
  bool buttonReleased = false;
};

// The scripted line with a hook before every read, so that a test can act
// while a job is in the middle of a read.
class HookedPort : public Port {
 public:
  HookedPort(std::unique_ptr<Port> inner, const std::function<void()>& beforeRead)
      : inner_(std::move(inner)), beforeRead_(beforeRead) {}
  bool SetReadTimeout(int ms) override { return inner_->SetReadTimeout(ms); }
  IoStatus ReadByte(uint8_t& b) override {
    if (beforeRead_) beforeRead_();
    return inner_->ReadByte(b);
  }
  IoStatus WriteByte(uint8_t b) override { return inner_->WriteByte(b); }
  bool WriteAll(std::string_view data) override { return inner_->WriteAll(data); }
  bool Purge(Direction d) override { return inner_->Purge(d); }
  bool CarrierDetected() override { return inner_->CarrierDetected(); }

 private:
  std::unique_ptr<Port> inner_;
  const std::function<void()>& beforeRead_;
};

class HookedOpener : public PortOpener {
 public:
  HookedOpener(std::shared_ptr<LineScript> line, const std::function<void()>& beforeRead)
      : inner_(std::move(line)), beforeRead_(beforeRead) {}
  OpenResult Open(int portNumber, uint32_t baud) override {
    OpenResult r = inner_.Open(portNumber, baud);
    if (r.port) r.port = std::make_unique<HookedPort>(std::move(r.port), beforeRead_);
    return r;
  }

 private:
  ScriptedOpener inner_;
  const std::function<void()>& beforeRead_;
};

class ModemFixture : public ::testing::Test {
 public:
  using Rig = ControllerRig<ModemView>;

  void SetUp() override { Reset(); }

  // Everything afresh (table-driven tests call it per case).
  void Reset() {
    rig.reset();  // whatever still runs ends first
    events.clear();
    actions_.clear();
    counts_.clear();
    waits_ = 0;
    beforeRead = nullptr;
    for (auto& e : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(e.path());
    line = std::make_shared<LineScript>();
    opener = std::make_unique<HookedOpener>(line, beforeRead);
    adapter = FakeAdapter();
    modem = FakeModem();
    modem.events = &events;
    modem.adapter = &adapter;
    closesSeen_ = 0;
    line->respond = [this](uint8_t b, std::deque<int>& rx) {
      if (line->closes != closesSeen_) {
        closesSeen_ = line->closes;
        modem.DtrDropped();
      }
      modem.Respond(b, rx);
    };
    clock.onWait = [this](std::chrono::milliseconds d) {
      events.push_back("sleep " + std::to_string(d.count()));
      OnWait(d);
    };
    rig = std::make_unique<Rig>(*opener, clock, wallClock);
    state().StartDirectory = dir.path();
    state().DataFilePath = dir.file("temp.dat");
    state().TextFilePath = dir.file("temp.txt");
    settings().SetPhoneNumber("1234567");
    state().AccessDigit = AccessDigitFor(settings().AccessMode());
    SelectKind(1);
    controller().ModemButton(true);
  }

  RunState& state() { return rig->state; }
  SettingsRecord& settings() { return rig->settings; }
  ModemView& view() { return rig->view; }
  Controller& controller() { return *rig->controller; }
  Activity activity() const { return rig->controller->phase().activity; }

  void SelectKind(int kind) {
    state().InstrumentType = uint8_t(kind);
    state().ArchiveSize = ArchiveSizeForKind(kind);
    adapter.Build(state().ArchiveSize - 1u);
  }

  // Called on the worker thread: runs `action` on the test's thread (the
  // window's) and waits for it, so that the job stands still where it is.
  void Pause(const std::function<void()>& action) {
    auto ran = std::make_shared<std::promise<void>>();
    std::future<void> done = ran->get_future();
    rig->queue.Post([action, ran] {
      action();
      ran->set_value();
    });
    done.wait();
  }
  // `action` runs during the n-th wait of `length` after the last Settle:
  // before the n-th tick of the call sequence (300 ms) or the n-th step of
  // the values poll (1000 ms). Register before the job starts, or from an
  // earlier action.
  void At(std::chrono::milliseconds length, int n, std::function<void()> action) {
    actions_.push_back({length, n, std::move(action)});
  }
  void AtTick(int n, std::function<void()> action) { At(kCallTick, n, std::move(action)); }
  void AtValuesStep(int n, std::function<void()> action) { At(kValuesPeriod, n, std::move(action)); }
  // A call that would otherwise wait for ever ends with the modem button
  // released before tick n.
  void ReleaseAtTick(int n) {
    AtTick(n, [this] { controller().ModemButton(false); });
  }

  // Runs the window's side until no job holds the line.
  void Settle() {
    ASSERT_TRUE(rig->Settle()) << "a job still holds the line";
    EXPECT_LT(waits_.load(), kRunaway) << "a job that never ended was cancelled";
    actions_.clear();
    counts_.clear();
    waits_ = 0;
  }

  // The modem button released and pressed again with auto-answer set: the
  // modem is told to answer.
  void ArmAutoAnswer() {
    controller().ModemButton(false);
    state().AutoAnswer = true;
    controller().ModemButton(true);
  }

  // Dialled and connected: tick 1 takes the CONNECT, tick 2 finds the
  // carrier and polls the adapter.
  void StartConnected(bool values = false) {
    modem.dialResults = {"1\r"};
    values ? controller().StartValues() : controller().ReadArchive();
  }

  // Events from the first one equal to `from` on.
  LineEvents EventsFrom(const std::string& from) const {
    auto it = std::find(events.begin(), events.end(), from);
    return LineEvents(it, events.end());
  }
  bool Contains(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }
  // The last thing that went over the line, waits left out.
  std::string LastSent() const {
    for (auto it = events.rbegin(); it != events.rend(); ++it)
      if (it->rfind("sleep ", 0) != 0) return *it;
    return {};
  }
  // The ticks (counted by their waits) at which `event` went over the line.
  std::vector<int> TicksOf(const std::string& event) const {
    std::vector<int> ticks;
    int tick = 0;
    for (const auto& e : events) {
      if (e == "sleep 300") ++tick;
      if (e == event) ticks.push_back(tick);
    }
    return ticks;
  }
  std::string Written() const { return std::string(line->written.begin(), line->written.end()); }
  bool DataFileExists() { return std::filesystem::exists(state().DataFilePath); }
  size_t FilesInDir() const {
    return size_t(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()));
  }
  bool Logged(const std::string& entry) {
    return std::find(view().log.begin(), view().log.end(), entry) != view().log.end();
  }
  std::vector<std::string> Asked() {
    std::vector<std::string> asked;
    for (const auto& e : view().log)
      if (e.rfind("ask ", 0) == 0) asked.push_back(e.substr(4));
    return asked;
  }
  bool ReceiveItemsEnabled() {
    return view().IsEnabled(MenuItem::OpenData) && view().IsEnabled(MenuItem::OpenText) &&
           view().IsEnabled(MenuItem::ReadArchive) && view().IsEnabled(MenuItem::StartValues);
  }

  TempDir dir;
  LineEvents events;
  RecordingSleeper clock{events};
  FixedClock wallClock{LocalTime{15, 12, 2026, 9, 41}};
  std::shared_ptr<LineScript> line;
  // Runs on the worker before each read of the line.
  std::function<void()> beforeRead;
  std::unique_ptr<HookedOpener> opener;
  FakeAdapter adapter;
  FakeModem modem;
  std::unique_ptr<Rig> rig;

 private:
  // Waits beyond this many mean a job that never ends: it is cancelled.
  static constexpr int kRunaway = 100000;

  struct TimedAction {
    std::chrono::milliseconds length;
    int n;
    std::function<void()> action;
  };
  // On the worker thread, at every wait of a job.
  void OnWait(std::chrono::milliseconds d) {
    if (++waits_ >= kRunaway) {
      rig->worker.Cancel();
      return;
    }
    const int n = ++counts_[d.count()];
    for (size_t i = 0; i < actions_.size(); ++i)
      if (actions_[i].length == d && actions_[i].n == n) Pause(actions_[i].action);
  }

  std::vector<TimedAction> actions_;
  std::map<long long, int> counts_;
  std::atomic<int> waits_{0};
  int closesSeen_ = 0;
};

// The escape sequence as it goes over the line.
inline const LineEvents kEscape = {"sleep 1100", "+++", "sleep 1100"};
inline const LineEvents kHangUp = {"sleep 1100", "+++", "sleep 1100", "AT H0"};
inline const LineEvents kHangUpAutoAnswerOff = {"sleep 1100", "+++", "sleep 1100", "AT H0 S0=0"};

}  // namespace kvarol
