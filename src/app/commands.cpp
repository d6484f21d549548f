/*
 * Runs the archive readout and the polling of current values over one serial port owned here. A
 * command opens the port, gives slow reads to the task runner and handles the result in a
 * completion that updates the state, menu and messages. `receiving_` and `polling_` mark a task in
 * flight; while one is set the port must stay as it is, because the task holds a raw pointer to
 * it. Values go round in a loop: a request byte is written, the next timer tick reads the seven
 * bytes of the answer, and FinishPoll judges them and sends the next request or stops.
 */
#include "app/commands.h"

#include <unistd.h>

#include "app/report_state.h"
#include "archive/value_format.h"

namespace kvarol {

namespace msg {
const char* const kOpenPort = "Ошибка при попытке открыть порт";
const char* const kPurge = "Не удается очистить буфер приема порта";
// The "e" in "перeдать" is a Latin letter, as the instrument software has it.
const char* const kSend = "Ошибка при попытке перeдать символ";
const char* const kReceive = "Ошибка при попытке принять символ";
const char* const kNoData = "Данные через выбранный порт не поступают";
const char* const kCorrupt = "Принятые данные искажены";
const char* const kNoMemory = "Мало памяти";
const char* const kBlockSize = "Ошибка размера блока данных";
const char* const kCarrierLost = "Обрыв связи";
const char* const kNoRemoteData = "Данные от удаленного модема не поступают";
}  // namespace msg

ExchangeCommands::ExchangeCommands(RunState& state, MainView& view, PortOpener& opener, TaskRunner& runner,
                                   WallClock& clock)
    : state_(state), view_(view), opener_(opener), runner_(runner), clock_(clock) {}

ExchangeCommands::~ExchangeCommands() = default;

// Pointer and flag change together. Must not run while a task is reading, since that task uses the
// Port object destroyed here.
void ExchangeCommands::ClosePort() {
  port_.reset();
  state_.PortIsOpen = false;
}

void ExchangeCommands::AdoptPort(std::unique_ptr<Port> port) {
  port_ = std::move(port);
  state_.PortIsOpen = port_ != nullptr;
}

// On success PortIsOpen is left for the caller to set: the archive command does it at once, the
// values command only after its first frame has been read without a line failure.
bool ExchangeCommands::OpenSelectedPort(uint32_t baud) {
  // Both are tested because the flag can lag behind the pointer after a successful open.
  if (state_.PortIsOpen || port_) ClosePort();
  OpenResult r = opener_.Open(state_.PortNumber, baud);
  state_.IoStatus = uint8_t(r.status);
  if (r.status != OpenStatus::Ok) {
    r.port.reset();  // closes the handle unless there was none
    state_.PortIsOpen = false;
    std::string text = msg::kOpenPort;
    if (!r.error.empty()) text += "\n(" + r.error + ")";
    view_.ShowError(text);
    return false;
  }
  // Bytes left from an earlier exchange would be taken for the start of the next answer and shift
  // the whole frame.
  if (!r.port->Purge(Direction::Input)) {
    r.port.reset();
    state_.PortIsOpen = false;
    view_.ShowError(msg::kPurge);
    return false;
  }
  port_ = std::move(r.port);
  return true;
}

void ExchangeCommands::ShowFileError(const std::string& text) {
  view_.SetCursor(CursorShape::Arrow);
  view_.ShowError(text);
}

// ---------------------------------------------------------------- archive

void ExchangeCommands::RecArItemClick(bool fromValues) {
  // Reopening the port now would destroy it under the task that is using it.
  if (receiving_ || polling_ || (modem_ && modem_->Busy())) return;
  if (!OpenSelectedPort(ReadoutBaudForKind(state_.InstrumentType))) return;
  state_.PortIsOpen = true;

  // In modem mode the open port is only the way to the modem. The call carries the request to send
  // later: identification for values, the id code for an archive.
  if (state_.ModemMode && modem_) {
    modem_->BeginCall(fromValues ? kRequestIdent : kRequestIdCode);
    return;
  }

  // The task gets a copy of the request, but the port, clock and cancel token in it are pointers,
  // so their objects must outlive the reception.
  ArchiveTransferRequest req;
  req.port = port_.get();
  req.kind = state_.InstrumentType;
  req.archiveSize = state_.ArchiveSize;
  req.dataFilePath = state_.DataFilePath;
  req.clock = &clock_;
  req.cancel = &cancel_;
  // The view is touched only in the posted part; the callback itself computes nothing but a
  // number.
  req.progress = [this](uint32_t done, uint32_t total) {
    const int position = ProgressPosition(done, total);
    runner_.Post([this, position] { view_.SetProgress(position); });
  };

  // A cancel left from an earlier reception would stop this one at its start. The reset comes
  // before `receiving_` is set, as CancelReception acts only from then on.
  cancel_.Reset();
  receiving_ = true;
  view_.SetCursor(CursorShape::Busy);
  view_.SetReceiving(true);
  // Shared by both functions below: the task fills it and the completion reads it.
  auto result = std::make_shared<ArchiveTransferResult>();
  runner_.Run([req, result] { *result = ReceiveArchiveDirect(req); },
              [this, result] { FinishReception(*result); });
}

// This only raises the token. The port is closed in FinishReception, once the task has returned
// with the Cancelled outcome.
void ExchangeCommands::CancelReception() {
  if (receiving_) cancel_.Cancel();
}

// Line failures, timeouts and a cancel close the port; checksum and file errors leave it open.
// Only Ok goes on to the report.
void ExchangeCommands::FinishReception(const ArchiveTransferResult& r) {
  receiving_ = false;
  view_.SetReceiving(false);
  view_.SetCursor(CursorShape::Arrow);
  view_.SetProgress(0);

  // A null text closes the port without a message, as a cancel needs.
  auto closeWith = [this](const char* text) {
    ClosePort();
    if (text) view_.ShowError(text);
  };
  switch (r.outcome) {
    case TransferOutcome::Ok:
      break;
    case TransferOutcome::Cancelled:
      closeWith(nullptr);
      return;
    case TransferOutcome::SendFailed:
      closeWith(msg::kSend);
      return;
    case TransferOutcome::IdentFailure:
    case TransferOutcome::ArchiveFailure:
      closeWith(msg::kReceive);
      return;
    case TransferOutcome::IdentTimeout:
    case TransferOutcome::ArchiveTimeout:
      closeWith(msg::kNoData);
      return;
    case TransferOutcome::IdentChecksum:
      state_.IdentFrame = r.identFrame;
      view_.ShowError(msg::kCorrupt);
      return;
    case TransferOutcome::ArchiveChecksum:
      view_.ShowError(msg::kCorrupt);
      return;
    case TransferOutcome::FileError:
      ShowFileError(r.fileError);
      return;
  }

  state_.IdentFrame = r.identFrame;
  state_.InstrumentIdCode = r.instrumentIdCode;
  if (r.fullScaleKnownSet) state_.FullScaleKnown = r.fullScaleKnown;

  // Set before the report step, so that an archive for which no report can be made may still be
  // saved or closed.
  view_.SetItemEnabled(MenuItem::SaveDataAs, true);
  view_.SetItemEnabled(MenuItem::CloseData, true);
  view_.SetItemEnabled(MenuItem::OpenData, false);

  view_.SetCursor(CursorShape::Busy);
  ReportStepResult rep = RunReportStep(state_);
  view_.SetCursor(CursorShape::Arrow);
  switch (rep.outcome) {
    case ReportStepOutcome::NoMemory:
      view_.ShowError(msg::kNoMemory);
      return;
    case ReportStepOutcome::BadSize:
      view_.ShowError(msg::kBlockSize);
      return;
    case ReportStepOutcome::FileError:
      ShowFileError(rep.fileError);
      return;
    case ReportStepOutcome::NoReport:
      // An archive without a report: stored and ready to be saved.
      return;
    case ReportStepOutcome::Ok:
      break;
  }
  ShowReportedArchive(view_);
}

// ---------------------------------------------------------------- values

void ExchangeCommands::RecValItemClick() {
  if (receiving_ || polling_) return;
  if (state_.ModemMode) {
    RecArItemClick(true);
    return;
  }
  if (!OpenSelectedPort(kValuesBaud)) return;
  // The answer to this request is read right here, without the task runner, so the call returns
  // only after the frame or an error.
  if (port_->WriteByte(kRequestIdent) != IoStatus::Done) {
    ClosePort();
    view_.ShowError(msg::kSend);
    return;
  }
  Frame7 frame{};
  IoStatus status = IoStatus::Done;
  // The frame is filled from index 1 to 7, and the first status other than Done ends the loop and
  // is the one judged below.
  for (int i = 1; i <= 7 && status == IoStatus::Done; ++i) status = port_->ReadByte(frame[i]);
  state_.IdentFrame = frame;
  state_.IoStatus = uint8_t(status);
  if (status == IoStatus::Failure) {
    ClosePort();
    view_.ShowError(msg::kReceive);
    return;
  }
  // From here on a timeout or a bad checksum leaves the port open and marked so; only the failures
  // above close it.
  state_.PortIsOpen = true;
  if (status == IoStatus::Timeout) {
    view_.ShowError(msg::kNoData);
    return;
  }
  if (!FrameChecksumOk(frame)) {
    view_.ShowError(msg::kCorrupt);
    return;
  }
  state_.FullScaleLevel = FrameFirstValue(frame);
  float b = FrameSecondValue(frame);
  state_.FullScaleKnown = FrameSecondValuePlausible(frame);
  int kind = state_.InstrumentType;
  // For kinds 1 and 2 the second value is held multiplied by 3600, so 0.5 becomes 1800; for other
  // kinds it is kept as received.
  state_.FullScaleValue = (kind == 1 || kind == 2) ? b * 3600.0f : b;

  for (MenuItem item : {MenuItem::SaveTextAs, MenuItem::CloseText, MenuItem::SaveDataAs, MenuItem::CloseData, MenuItem::OpenData,
                        MenuItem::OpenText, MenuItem::ReadArchive, MenuItem::ShowGraph, MenuItem::ShowText, MenuItem::StartValues})
    view_.SetItemEnabled(item, false);
  view_.SetItemEnabled(MenuItem::StopValues, true);
  // The first tick reads the answer to the request sent at the end of this method.
  view_.SetTimerEnabled(TimerId::Values, true);
  state_.FailCount = 0;
  port_->WriteByte(kRequestValues);
}

void ExchangeCommands::StartModemPolling() {
  view_.SetTimerEnabled(TimerId::Modem, false);
  view_.SetTimerEnabled(TimerId::Values, true);
  view_.SetItemEnabled(MenuItem::StopValues, true);
  state_.IdentAwaited = true;
  state_.FailCount = 0;
}

// There is one slot: a second call during the same step replaces the function given before.
void ExchangeCommands::WhenIdle(std::function<void()> fn) {
  if (polling_)
    whenIdle_ = std::move(fn);
  else
    fn();
}

void ExchangeCommands::TimerTimer() {
  // A tick that falls due while a step still runs is dropped.
  if (polling_ || !port_) return;
  // Stays set until the completion runs, which keeps a second read from starting on the same port.
  polling_ = true;
  auto frame = std::make_shared<Frame7>();
  auto status = std::make_shared<IoStatus>(IoStatus::Done);
  Port* port = port_.get();
  runner_.Run(
      [port, frame, status] {
        for (int i = 1; i <= 7 && *status == IoStatus::Done; ++i) *status = port->ReadByte((*frame)[i]);
      },
      [this, frame, status] {
        // Cleared first, so that the function run below finds the exchange idle and may start a
        // command or close the port.
        polling_ = false;
        // The frame is dropped and no new request goes out, so the chain of requests ends here.
        if (whenIdle_) {
          auto fn = std::move(whenIdle_);
          whenIdle_ = nullptr;
          fn();
          return;
        }
        if (endRequested_) {
          endRequested_ = false;
          EndValues();
          return;
        }
        FinishPoll(*status, *frame);
      });
}

// Decides what one finished read means. Either another request goes out for the next tick to read,
// or StopPolling ends the series.
void ExchangeCommands::FinishPoll(IoStatus status, const Frame7& frame) {
  state_.IoStatus = uint8_t(status);
  const bool modem = state_.ModemMode;
  const int kind = state_.InstrumentType;
  auto request = [this](uint8_t b) {
    if (port_) port_->WriteByte(b);
  };

  // A lost carrier ends the series at once. Otherwise timeouts one to four repeat the request and
  // the fifth hangs up.
  if (modem && status == IoStatus::Timeout) {
    if (port_ && !port_->CarrierDetected()) {
      StopPolling(msg::kCarrierLost, HangUpMode::None, true, true);
      view_.Repaint();
      return;
    }
    state_.FailCount++;
    if (state_.FailCount < 5) {
      request(state_.IdentAwaited ? kRequestIdent : kRequestValues);
      return;
    }
    StopPolling(msg::kNoRemoteData, HangUpMode::Plain, true, true);
    return;
  }
  if (status == IoStatus::Failure) {
    StopPolling(msg::kReceive, HangUpMode::None, true, true);
    return;
  }
  if (status == IoStatus::Timeout) {
    state_.FailCount++;
    // On a direct line the first two failures repeat the request and the third stops.
    if (state_.FailCount < 3) {
      request(kRequestValues);
      return;
    }
    // The port stays open and the status line is left alone.
    StopPolling(msg::kNoData, HangUpMode::None, false, false);
    return;
  }
  if (!FrameChecksumOk(frame)) {
    state_.FailCount++;
    // Checksum errors and timeouts share one counter: on a direct line one timeout and two bad
    // frames in a row make three and stop the polling.
    if ((!modem && state_.FailCount < 3) || (modem && state_.FailCount < 5)) {
      request(modem && state_.IdentAwaited ? kRequestIdent : kRequestValues);
      return;
    }
    StopPolling(msg::kCorrupt, modem ? HangUpMode::WithCursor : HangUpMode::None, true, true);
    return;
  }
  float a = FrameFirstValue(frame);
  float b = FrameSecondValue(frame);
  // The first good frame of a call gives the full scale and not a reading.
  if (modem && state_.IdentAwaited) {
    state_.FullScaleKnown = FrameSecondValuePlausible(frame);
    state_.FullScaleLevel = a;
    state_.FullScaleValue = (kind == 1 || kind == 2) ? b * 3600.0f : b;
    // A known full scale below 5 counts as a bad frame. For kind 1 a received 0.001 becomes 3.6
    // and the identification is asked for again.
    if (state_.FullScaleKnown && state_.FullScaleValue < 5.0f) {
      state_.FailCount++;
      if (state_.FailCount < 5) {
        request(kRequestIdent);
        return;
      }
      StopPolling(msg::kCorrupt, HangUpMode::WithCursor, true, true);
      return;
    }
    state_.IdentAwaited = false;
  } else {
    ValueDisplay d = ComputeValueDisplay(kind, a, b, state_.FullScaleValue, state_.FullScaleLevel,
                                         state_.FullScaleKnown, decimalSeparator_);
    view_.SetValueLabels(d.q, d.y);
    view_.SetProgress(d.progress);
  }
  request(kRequestValues);
  // Only failures in a row count; one good frame starts the counter afresh.
  state_.FailCount = 0;
}

// The hang-up comes before ClosePort, because the modem gets its commands through that port.
void ExchangeCommands::StopPolling(const std::string& message, HangUpMode hangUp, bool closePort,
                                   bool clearConnected) {
  view_.SetTimerEnabled(TimerId::Values, false);
  if (clearConnected) state_.ModemConnected = false;
  for (MenuItem item : {MenuItem::OpenData, MenuItem::OpenText, MenuItem::ReadArchive, MenuItem::StartValues})
    view_.SetItemEnabled(item, true);
  view_.SetItemEnabled(MenuItem::StopValues, false);
  if (hangUp == HangUpMode::WithCursor) {
    view_.SetStatus("");
    view_.SetCursor(CursorShape::Busy);
    if (modem_) modem_->HangUp();
    view_.SetCursor(CursorShape::Arrow);
  } else if (hangUp == HangUpMode::Plain && modem_) {
    modem_->HangUp();
  }
  if (closePort) ClosePort();
  view_.ShowError(message);
  if (closePort) view_.SetStatus("");
  view_.SetValueLabels("", "");
  view_.SetProgress(0);
}

void ExchangeCommands::RecEndItemClick() {
  if (polling_) {
    // The step in flight ends the reception when its read returns.
    endRequested_ = true;
    // No further tick is wanted, but the other menu items stay off until EndValues runs after the
    // read.
    view_.SetTimerEnabled(TimerId::Values, false);
    view_.SetItemEnabled(MenuItem::StopValues, false);
    return;
  }
  EndValues();
}

// Ends the values without a message. As in StopPolling, the modem is hung up while the port is
// still open.
void ExchangeCommands::EndValues() {
  for (MenuItem item : {MenuItem::OpenData, MenuItem::OpenText, MenuItem::ReadArchive, MenuItem::StartValues})
    view_.SetItemEnabled(item, true);
  view_.SetItemEnabled(MenuItem::StopValues, false);
  if (state_.ModemMode) {
    view_.SetCursor(CursorShape::Busy);
    if (modem_) modem_->HangUp();
    view_.SetCursor(CursorShape::Arrow);
    state_.ModemConnected = false;
    state_.ModemConnecting = false;
    view_.SetStatus("");
  }
  ClosePort();
  view_.SetTimerEnabled(TimerId::Values, false);
  view_.SetValueLabels("", "");
  view_.SetProgress(0);
}

}  // namespace kvarol
