// An in-process local modem and remote adapter for the modem link tests,
// on top of the scripted line: the modem answers command lines with
// numeric result codes, the adapter answers the byte dialogue once the
// test has connected the call. Ticks are driven by the test, the escape
// sequence's guard times go to a sleeper that only records them, so no
// test waits real seconds.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "app/settings.h"
#include "app/commands.h"
#include "exchange/protocol.h"
#include "app/modem_call.h"
#include "serial/modem_io.h"
#include "support/recording_view.h"
#include "kit/fake_instrument.h"
#include "kit/scripted_port.h"
#include "support/temp_dir.h"
#include "kit/test_clocks.h"

namespace kvarol {

// One ordered record of what went over the line: command lines (without
// their CR), "+++" for the escape characters, "sleep N" for each guard
// time, "data B" for bytes sent to the adapter.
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

inline std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

class ModemFixture : public ::testing::Test {
 public:
  void SetUp() override { Reset(); }

  // Everything afresh (table-driven tests call it per case).
  void Reset() {
    call.reset();
    commands.reset();
    view = ModemView();
    state = RunState();
    settings = SettingsRecord();
    settings.ApplyDefaults();
    events.clear();
    for (auto& e : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(e.path());
    line = std::make_shared<LineScript>();
    opener = std::make_unique<ScriptedOpener>(line);
    adapter = FakeAdapter();
    modem = FakeModem();
    modem.events = &events;
    modem.adapter = &adapter;
    line->respond = [this](uint8_t b, std::deque<int>& rx) { modem.Respond(b, rx); };
    state.StartDirectory = dir.path();
    state.DataFilePath = dir.file("temp.dat");
    state.TextFilePath = dir.file("temp.txt");
    settings.SetPhoneNumber("1234567");
    state.AccessDigit = AccessDigitFor(settings.AccessMode());
    SelectKind(1);
    commands = std::make_unique<ExchangeCommands>(state, view, *opener, runner, clock);
    call = std::make_unique<ModemCall>(state, settings, view, *commands, *opener, runner, clock, sleeper);
    commands->SetModemLink(call.get());
    call->btnPhoneClick(true);
  }
  void SelectKind(int kind) {
    state.InstrumentType = uint8_t(kind);
    state.ArchiveSize = ArchiveSizeForKind(kind);
    adapter.Build(state.ArchiveSize - 1u);
  }
  void Tick(int n = 1) {
    for (int i = 0; i < n; ++i) call->TimerMTimer();
  }
  // Dialled and connected: the next tick finds the carrier.
  void StartConnected(bool values = false) {
    modem.dialResults = {"1\r"};
    values ? commands->RecValItemClick() : commands->RecArItemClick();
    ASSERT_TRUE(call->TimerMEnabled()) << view.LastError();
    Tick();  // CONNECT
    ASSERT_TRUE(state.ModemConnecting);
  }
  // Events from the first one equal to `from` on.
  LineEvents EventsFrom(const std::string& from) const {
    auto it = std::find(events.begin(), events.end(), from);
    return LineEvents(it, events.end());
  }
  bool Contains(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }
  std::string Written() const { return std::string(line->written.begin(), line->written.end()); }
  bool DataFileExists() const { return std::filesystem::exists(state.DataFilePath); }
  size_t FilesInDir() const {
    return size_t(std::distance(std::filesystem::directory_iterator(dir.path()),
                                std::filesystem::directory_iterator()));
  }
  bool Logged(const std::string& entry) const {
    return std::find(view.log.begin(), view.log.end(), entry) != view.log.end();
  }
  bool ReceiveItemsEnabled() const {
    return view.IsEnabled(MenuItem::OpenData) && view.IsEnabled(MenuItem::OpenText) && view.IsEnabled(MenuItem::ReadArchive) &&
           view.IsEnabled(MenuItem::StartValues);
  }

  TempDir dir;
  RunState state;
  SettingsRecord settings;
  ModemView view;
  SyncRunner runner;
  FixedClock clock{LocalTime{15, 12, 2026, 9, 41}};
  LineEvents events;
  RecordingSleeper sleeper{events};
  std::shared_ptr<LineScript> line;
  std::unique_ptr<ScriptedOpener> opener;
  FakeAdapter adapter;
  FakeModem modem;
  std::unique_ptr<ExchangeCommands> commands;
  std::unique_ptr<ModemCall> call;
};

// The escape sequence as it goes over the line.
inline const LineEvents kEscape = {"sleep 1100", "+++", "sleep 1100"};

}  // namespace kvarol
