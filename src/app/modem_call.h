// The modem link of the main window: call set-up and dialling, the call
// sequence driven by TimerM ticks, the dialogue with the remote modem
// adapter, the archive transfer over the modem, the modem button with
// auto-answer, and the hang-ups. Talks to the window only through MainView
// and to the line through the port that ExchangeCommands holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/commands.h"
#include "app/main_view.h"
#include "app/run_state.h"
#include "app/settings.h"
#include "modem/modem_archive.h"
#include "modem/modem_commands.h"
#include "serial/modem_io.h"
#include "serial/cancel_token.h"
#include "serial/port.h"

namespace kvarol {

class ModemCall : public ModemLink {
 public:
  ModemCall(RunState& state, SettingsRecord& settings, MainView& view, ExchangeCommands& commands,
            PortOpener& opener, TaskRunner& runner, WallClock& clock, LineClock& sleeper);

  // Call set-up after "Архив" or "Текущие" has opened the port: modem
  // initialised and checked, then the leased-line connect or the dial
  // command, and the hand-over to TimerM.
  void BeginCall(uint8_t pendingRequest) override;
  // Escape sequence, then "AT H0".
  void HangUp() override;
  bool Busy() const override { return ioRunning_; }

  // Escape sequence, then "AT H0 S0=0": what closing the main window sends
  // when a call may be in progress.
  void HangUpForExit();

  // One tick of TimerM (300 ms). A tick that falls due while the previous
  // one still runs, or while one of its questions is open, is skipped.
  void TimerMTimer();

  // The modem button after its state changed: `down` is its new state.
  void btnPhoneClick(bool down);

  // Stops an archive reception in flight; the call ends as when the modem
  // button is released.
  void CancelTransfer();

  bool TimerMEnabled() const { return timerM_; }
  bool TickRunning() const { return tickRunning_; }
  uint8_t AdapterRetries() const { return adapterRetries_; }
  uint8_t AdapterTicks() const { return adapterTicks_; }
  // The read time-out the link last set on the port.
  int ReadTimeoutMs() const { return readTimeoutMs_; }

 private:
  Port* port() { return commands_.port(); }
  void SetTimerM(bool on);
  void SetReadTimeout(int ms);
  bool Send(std::string_view command);
  void EnableReceiveItems();
  // Runs blocking line work through the runner; `done` follows on the
  // window's thread unless the call was released meanwhile.
  void RunIo(std::function<void()> work, std::function<void()> done);

  void Step();
  void AwaitResultStep();
  void DecideResult(uint8_t code);
  void Redial();
  void AwaitCarrierStep();
  void ConnectedStep();
  void AdapterReply(IoStatus status, const std::vector<uint8_t>& bytes);
  void AdapterSilence();
  void EndCallWithEscape(const char* message);
  void IdentifierStep();
  void ArchiveStep();
  void FinishArchive(ModemArchiveResult& result);
  void ArchiveReceived(ModemArchiveResult& result);
  void ArchiveCorrupt();
  void EndTransferWithHangUp(const std::string& message);
  void ArmAutoAnswer();

  // Ending the call: status emptied, port closed, TimerM off, the four
  // receive items enabled.
  void EndCall();
  // The modem button released during a call.
  void ReleaseCall();
  // Whether the call that `epoch` names is still the current one (a modal
  // box lets the modem button end it meanwhile).
  bool Current(uint64_t epoch) { return epoch == epoch_ && port() != nullptr; }

  RunState& state_;
  SettingsRecord& settings_;
  MainView& view_;
  ExchangeCommands& commands_;
  PortOpener& opener_;
  TaskRunner& runner_;
  WallClock& clock_;
  LineClock& sleeper_;

  bool timerM_ = false;
  bool tickRunning_ = false;
  bool ioRunning_ = false;
  std::function<void()> afterIo_;  // a release waiting for the line work in flight
  CancelToken cancel_;
  uint64_t epoch_ = 0;
  int readTimeoutMs_ = 0;

  uint8_t adapterRetries_ = 0;
  uint8_t adapterTicks_ = 0;
  // The result read at set-up after "AT &L1 D", handed to the first tick.
  std::optional<uint8_t> carriedResult_;
};

}  // namespace kvarol
