// Command logic of the instrument exchange: the archive readout and the
// current values. The window forwards its menu and timer events here; the
// logic talks back only through MainView and to the line through Port.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "app/main_view.h"
#include "app/run_state.h"
#include "exchange/archive_readout.h"
#include "serial/cancel_token.h"
#include "serial/port.h"

namespace kvarol {

// The modem side of the exchange, provided by the modem link.
class ModemLink {
 public:
  virtual ~ModemLink() = default;
  // Prepares the modem and dials after the port has been opened; on success
  // hands over to the call sequence with `pendingRequest` (33 or 85).
  virtual void BeginCall(uint8_t pendingRequest) = 0;
  // Escape sequence, then "AT H0" and a carriage return.
  virtual void HangUp() = 0;
  // True while the modem link has line work in flight; a new command must
  // not reopen the port meanwhile.
  virtual bool Busy() const { return false; }
};

class ExchangeCommands {
 public:
  ExchangeCommands(RunState& state, MainView& view, PortOpener& opener, TaskRunner& runner, WallClock& clock);
  ~ExchangeCommands();

  void SetModemLink(ModemLink* modem) { modem_ = modem; }
  // The decimal separator of the user's locale, for the value labels.
  void SetDecimalSeparator(char sep) { decimalSeparator_ = sep; }

  // "Прием" / "Архив"; `fromValues` when "Текущие" started it in modem mode.
  void RecArItemClick(bool fromValues = false);
  // "Прием" / "Текущие".
  void RecValItemClick();
  // "Прием" / "Закончить".
  void RecEndItemClick();
  // One tick of the 1000 ms values timer.
  void TimerTimer();

  // Stops a running archive reception: the partial file is removed, the
  // port closed, and no message is shown.
  void CancelReception();
  bool ReceptionRunning() const { return receiving_; }
  bool PollRunning() const { return polling_; }

  // The open port, if any.
  Port* port() { return port_.get(); }
  void ClosePort();
  // Takes over a port opened elsewhere (the modem set-up).
  void AdoptPort(std::unique_ptr<Port> port);
  // Opens the selected port at `baud` as every command does: closes a port
  // still open, opens, purges the input. Shows the message and returns
  // false on failure.
  bool OpenSelectedPort(uint32_t baud);

  // Starts polling over an established modem connection (after request 33
  // has been sent): Timer on, RecEndItem on, IdentAwaited, FailCount 0.
  void StartModemPolling();
  // Runs `fn` once no poll step is in flight: at once, or in place of the
  // result of the step still reading (which is then dropped).
  void WhenIdle(std::function<void()> fn);

 private:
  void FinishReception(const ArchiveTransferResult& result);
  void FinishPoll(IoStatus status, const Frame7& frame);
  enum class HangUpMode { None, Plain, WithCursor };
  void StopPolling(const std::string& message, HangUpMode hangUp, bool closePort, bool clearConnected);
  void EndValues();
  void ShowFileError(const std::string& text);

  RunState& state_;
  MainView& view_;
  PortOpener& opener_;
  TaskRunner& runner_;
  WallClock& clock_;
  ModemLink* modem_ = nullptr;
  std::unique_ptr<Port> port_;
  char decimalSeparator_ = '.';

  bool receiving_ = false;
  bool polling_ = false;
  bool endRequested_ = false;
  std::function<void()> whenIdle_;
  CancelToken cancel_;
};

}  // namespace kvarol
