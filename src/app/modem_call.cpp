/*
 * Carries a modem call from the first command to the hang-up, as a state machine moved on by timer
 * ticks. BeginCall dials and ArmAutoAnswer waits to be called; after either, each tick awaits the
 * modem's result, then the carrier, then the remote adapter's readiness, and then sends the
 * pending request. Reads made by ticks go through RunIo, whose completion changes the state and
 * the view. Releasing the call during such a read is put off in afterIo_ and replaces the read's
 * normal completion. epoch_ rises with each new or released call, so code returning from a message
 * box can tell that its call is gone.
 */
#include "app/modem_call.h"

#include <vector>

#include "app/phone_params.h"
#include "app/report_state.h"
#include "exchange/protocol.h"

namespace kvarol {

using namespace modem_text;

namespace {

constexpr uint8_t kAdapterCount = 10;  // AdapterRetries and AdapterTicks start here
constexpr size_t kAdapterReadMax = 10;

// A read of up to `max` bytes: waits for the first byte with the time-out
// in force, then takes only what has already arrived, as the system's read
// of a block does under the port's time-out rule.
IoStatus ReadAvailable(Port& port, int timeoutMs, std::vector<uint8_t>& out, size_t max) {
  // timeoutMs must be the time-out already in force: the first read relies on it and the end of
  // the function restores it. Done promises at least one byte in out; any other status leaves out
  // untouched.
  uint8_t byte = 0;
  const IoStatus first = port.ReadByte(byte);
  if (first != IoStatus::Done) return first;
  out.push_back(byte);
  // With a zero time-out the loop stops as soon as nothing more is waiting; otherwise it would sit
  // out a full time-out after the last byte.
  port.SetReadTimeout(0);
  while (out.size() < max && port.ReadByte(byte) == IoStatus::Done) out.push_back(byte);
  port.SetReadTimeout(timeoutMs);
  return IoStatus::Done;
}

// Stops at zero, since an unsigned byte would wrap from 0 to 255 and hand out a fresh set of
// tries. The new value is returned so a caller can count and test in one step.
uint8_t Decrement(uint8_t& counter) {
  if (counter > 0) --counter;
  return counter;
}

}  // namespace

ModemCall::ModemCall(RunState& state, SettingsRecord& settings, MainView& view, ExchangeCommands& commands,
                     PortOpener& opener, TaskRunner& runner, WallClock& clock, LineClock& sleeper)
    : state_(state),
      settings_(settings),
      view_(view),
      commands_(commands),
      opener_(opener),
      runner_(runner),
      clock_(clock),
      sleeper_(sleeper) {}

// The flag is kept beside the view's timer because TimerMTimer tests it: a tick that still arrives
// after the switch-off does nothing.
void ModemCall::SetTimerM(bool on) {
  timerM_ = on;
  view_.SetTimerEnabled(TimerId::Modem, on);
}

// The value is remembered as well as set, because ConnectedStep needs it to restore the port after
// its zero time-out reads.
void ModemCall::SetReadTimeout(int ms) {
  readTimeoutMs_ = ms;
  if (port()) port()->SetReadTimeout(ms);
}

// False also when there is no port, so the hang-up paths can call this without checking first.
bool ModemCall::Send(std::string_view command) {
  return port() && SendModemString(*port(), command, sleeper_);
}

// Turns back on the same four items that BeginCall turns off.
void ModemCall::EnableReceiveItems() {
  for (MenuItem item : {MenuItem::OpenData, MenuItem::OpenText, MenuItem::ReadArchive, MenuItem::StartValues})
    view_.SetItemEnabled(item, true);
}

// Runs one piece of line work and then exactly one follow-up: the postponed release if there is
// one, otherwise done. ioRunning_ is set before the work starts, so a button press from then on
// knows that the line is in use.
void ModemCall::RunIo(std::function<void()> work, std::function<void()> done) {
  ioRunning_ = true;
  runner_.Run(std::move(work), [this, done = std::move(done)] {
    ioRunning_ = false;
    if (afterIo_) {
      // The call was released while the line was busy: that wins.
      auto release = std::move(afterIo_);
      // A moved-from std::function has no specified content, so it is cleared by hand, and before
      // the call, lest a later RunIo release the call again.
      afterIo_ = nullptr;
      release();
    } else {
      done();
    }
    // done may have started further line work, as when AdapterReply goes on to ArchiveStep. Then
    // ioRunning_ is true again and ticks stay blocked until that work ends too.
    if (!ioRunning_) tickRunning_ = false;
  });
}

// ------------------------------------------------------------ call set-up

void ModemCall::BeginCall(uint8_t pendingRequest) {
  // Needs a port that is already open, and does nothing without one. It does not reset
  // ModemConnected or ModemConnecting: both must be false for the first tick to wait for the
  // dialling result.
  Port* p = port();
  if (!p) return;
  ++epoch_;
  carriedResult_.reset();
  // Closes the port before showing the box, so the port is not held while the operator reads.
  auto closeWith = [this](const char* text) {
    commands_.ClosePort();
    view_.ShowError(text);
  };

  if (!Send(modem_cmd::kInit)) return closeWith(kSend);
  // Replies to the initialisation are read off first, so that the reply awaited next belongs to
  // the next command.
  SetReadTimeout(modem_timeout::kDrain);
  state_.IoStatus = uint8_t(DrainReplies(*p, sleeper_));
  if (state_.IoStatus == uint8_t(IoStatus::Failure)) return closeWith(kReceive);

  Send(modem_cmd::kAttention);
  state_.IoStatus = uint8_t(ReadModemReply(*p, state_.ModemReply));
  if (state_.IoStatus == uint8_t(IoStatus::Failure)) return closeWith(kReceive);
  // The status is tested along with the code, because ModemReply is shared with earlier reads and
  // could still hold an old OK.
  if (state_.IoStatus != uint8_t(IoStatus::Done) || state_.ModemReply != kResultOk) {
    // The port stays open; the next command closes it.
    view_.ShowError(kModemSilent);
    return;
  }

  const LineParameters line = LineParametersFrom(settings_, state_.AccessDigit);
  if (IsLeasedLine(line.lineType)) {
    Send(modem_cmd::kLeasedConnect);
    state_.IoStatus = uint8_t(ReadModemReply(*p, state_.ModemReply));
    if (state_.IoStatus == uint8_t(IoStatus::Failure)) return closeWith(kReceive);
    if (state_.IoStatus == uint8_t(IoStatus::Done) && state_.ModemReply == kResultError) {
      view_.ShowError(kNoLeasedLine);
      return;
    }
    // A CONNECT (or any other result) that came within the time-out is the
    // call's first result: the call sequence would otherwise wait for it
    // for ever.
    if (state_.IoStatus == uint8_t(IoStatus::Done)) carriedResult_ = state_.ModemReply;
  } else {
    // The number is needed only for dialling, so a leased line skips these checks. A missing city
    // code matters only when trunkCall is 1.
    if (IsBlank(line.phoneNumber)) return closeWith(kNoPhone);
    if (line.trunkCall == 1 && IsBlank(line.cityCode)) return closeWith(kNoCity);
    Send(ComposeDialString(line));
  }

  SetReadTimeout(modem_timeout::kDialled);
  // Kept until the adapter reports ready; AdapterReply then sends this byte and chooses the next
  // step by it.
  state_.PendingRequest = pendingRequest;
  SetTimerM(true);
  for (MenuItem item : {MenuItem::OpenText, MenuItem::OpenData, MenuItem::ReadArchive, MenuItem::StartValues})
    view_.SetItemEnabled(item, false);
  view_.SetStatus(kStatusDialling);
}

// ------------------------------------------------------------------ ticks

void ModemCall::TimerMTimer() {
  // A tick is refused while an earlier one is unfinished, which includes its line work and any box
  // it has open. If the step started line work, the completion in RunIo clears the flag instead of
  // this method.
  if (tickRunning_ || !timerM_) return;
  tickRunning_ = true;
  Step();
  if (!ioRunning_) tickRunning_ = false;
}

void ModemCall::Step() {
  if (!port()) {
    // The port was closed under the call (by the modem programming dialog):
    // a read on it fails.
    SetTimerM(false);
    view_.SetStatus("");
    state_.ModemConnected = false;
    state_.ModemConnecting = false;
    EnableReceiveItems();
    view_.ShowError(kReceive);
    return;
  }
  // A call passes from neither flag, through ModemConnecting, to ModemConnected. The later stage
  // is tested first.
  if (state_.ModemConnected)
    ConnectedStep();
  else if (state_.ModemConnecting)
    AwaitCarrierStep();
  else
    AwaitResultStep();
}

// Ends a call that has no carrier yet: nothing is sent to the modem, the port is just closed.
void ModemCall::EndCall() {
  view_.SetStatus("");
  commands_.ClosePort();
  SetTimerM(false);
  EnableReceiveItems();
}

void ModemCall::AwaitResultStep() {
  // The result BeginCall already read on a leased line is used once, in place of a read.
  if (carriedResult_) {
    const uint8_t code = *carriedResult_;
    carriedResult_.reset();
    state_.IoStatus = uint8_t(IoStatus::Done);
    state_.ModemReply = code;
    DecideResult(code);
    return;
  }
  Port* p = port();
  // The work writes into shared boxes and the completion copies them to state_, so the work itself
  // does not touch state_. The shared pointers keep the boxes alive until both are finished.
  auto status = std::make_shared<IoStatus>(IoStatus::Done);
  auto reply = std::make_shared<uint8_t>(state_.ModemReply);
  RunIo([p, status, reply] { *status = ReadModemReply(*p, *reply); },
        [this, status, reply] {
          state_.IoStatus = uint8_t(*status);
          state_.ModemReply = *reply;
          // Nothing has come yet: the state stays as it is and the next tick reads again. No limit
          // on the number of such waits is kept here.
          if (*status == IoStatus::Timeout) return;
          if (*status == IoStatus::Failure) {
            // The line is gone (an adapter pulled out): a stale result must
            // not be taken for this one, so the call ends here.
            EndCall();
            view_.ShowError(kReceive);
            return;
          }
          DecideResult(*reply);
        });
}

// Busy redials without asking, and three results ask the operator first. Any other code, not just
// a CONNECT, moves the call on to waiting for the carrier.
void ModemCall::DecideResult(uint8_t code) {
  const char* question = nullptr;
  switch (code) {
    case kResultBusy:
      Redial();
      return;
    case kResultNoDialTone:
      question = kAskNoDialTone;
      break;
    case kResultNoAnswer:
      question = kAskNoAnswer;
      break;
    case kResultNoCarrier:
      question = kAskNoCarrier;
      break;
    default:
      state_.ModemConnecting = true;
      return;
  }
  // Taken before the box opens, since ReleaseCall can run while it is open and raises epoch_.
  const uint64_t epoch = epoch_;
  const bool again = view_.Ask(question);
  if (!Current(epoch)) return;  // the modem button ended the call meanwhile
  if (again)
    Redial();
  else
    EndCall();
}

// The dial string is built again from the settings, so a number changed since the last try takes
// effect. The timer is still on and neither flag is set, so the next tick waits for the new
// result.
void ModemCall::Redial() {
  view_.SetStatus(kStatusDialling);
  const LineParameters line = LineParametersFrom(settings_, state_.AccessDigit);
  Send(IsLeasedLine(line.lineType) ? std::string(modem_cmd::kLeasedConnect) : ComposeDialString(line));
}

void ModemCall::AwaitCarrierStep() {
  // The carrier is checked once per tick without waiting.
  if (!port()->CarrierDetected()) return;
  state_.ModemConnected = true;
  state_.ModemConnecting = false;
  adapterRetries_ = kAdapterCount;
  adapterTicks_ = kAdapterCount;
  // The retry counter runs down from 10 while the polls are numbered upwards: 11 - 10 shows the
  // first as 1.
  view_.SetStatus(AdapterStatusWithPoll(11 - adapterRetries_));
  view_.Repaint();
  port()->WriteByte(kAdapterPoll);
}

void ModemCall::ConnectedStep() {
  Port* p = port();
  // Copied before the work starts, so the work does not read a member that may change meanwhile.
  const int timeout = readTimeoutMs_;
  auto bytes = std::make_shared<std::vector<uint8_t>>();
  auto status = std::make_shared<IoStatus>(IoStatus::Done);
  RunIo([p, timeout, bytes, status] { *status = ReadAvailable(*p, timeout, *bytes, kAdapterReadMax); },
        [this, bytes, status] { AdapterReply(*status, *bytes); });
}

// Sorts out one read of up to ten bytes. The line-dropped mark counts only as the first byte,
// while the adapter's answer is the last, so the newest answer wins over older ones in the same
// read. Whatever is neither an ending nor a readiness goes to AdapterSilence, including a
// time-out.
void ModemCall::AdapterReply(IoStatus status, const std::vector<uint8_t>& bytes) {
  state_.IoStatus = uint8_t(status);
  const bool got = status == IoStatus::Done && !bytes.empty();
  if (got) {
    if (bytes.front() == kLineDropped) {
      view_.SetStatus("");
      commands_.ClosePort();
      SetTimerM(false);
      EnableReceiveItems();
      state_.ModemConnected = false;
      view_.ShowError(kCarrierLost);
      return;
    }
    state_.ModemReply = bytes.back();
  }
  const bool failed = status == IoStatus::Failure;
  // got is required because ModemReply keeps its value between ticks: without it, an answer from
  // an earlier read would count again when nothing arrived.
  if (failed || (got && state_.ModemReply == kAdapterNoInstrument)) {
    view_.SetStatus("");
    SetTimerM(false);
    // ModemConnected is still true while the box is open, so letting the modem button up goes
    // through ReleaseCall. The changed epoch then shows that the port is already closed.
    const uint64_t epoch = epoch_;
    view_.ShowError(failed ? kReceive : kNoInstrument);
    if (epoch != epoch_) return;  // released while the box was open
    if (!failed) {
      view_.SetCursor(CursorShape::Busy);
      Send("");
      view_.SetCursor(CursorShape::Arrow);
    }
    commands_.ClosePort();
    EnableReceiveItems();
    state_.ModemConnected = false;
    return;
  }
  if (got && state_.ModemReply == kAdapterReady) {
    // The request is both the byte sent and the choice of the next step. An archive with an
    // identifier passes here twice: first with kRequestIdCode for IdentifierStep, then with
    // kAdapterPoll, which leads to ArchiveStep.
    port()->WriteByte(state_.PendingRequest);
    if (state_.PendingRequest == kRequestIdent) {
      timerM_ = false;  // the hand-over switches TimerM off
      commands_.StartModemPolling();
      view_.SetStatus(kStatusData);
      view_.Repaint();
    } else if (state_.PendingRequest == kRequestIdCode) {
      IdentifierStep();
    } else {
      ArchiveStep();
    }
    return;
  }
  AdapterSilence();
}

// The remote side stopped answering: escape sequence only, no hang-up
// command, then the message.
void ModemCall::EndCallWithEscape(const char* message) {
  SetTimerM(false);
  view_.SetStatus("");
  view_.SetCursor(CursorShape::Busy);
  Send("");
  commands_.ClosePort();
  view_.SetCursor(CursorShape::Arrow);
  state_.ModemConnected = false;
  EnableReceiveItems();
  // The box comes last, with the port closed and the flags cleared, so no epoch check is needed
  // after it.
  view_.ShowError(message);
}

void ModemCall::AdapterSilence() {
  // Ten silent reads use up one retry, and each retry but the last sends a new poll. From 10 and
  // 10, with no other losses, the call ends at the 100th silent read, after ten polls counting the
  // one from AwaitCarrierStep.
  if (Decrement(adapterTicks_) > 0) return;
  if (Decrement(adapterRetries_) == 0) {
    EndCallWithEscape(kAdapterSilent);
    return;
  }
  view_.SetStatus(kStatusAdapter);
  view_.Repaint();
  port()->WriteByte(kAdapterPoll);
  adapterTicks_ = kAdapterCount;
}

// -------------------------------------------------- archive over the modem

void ModemCall::IdentifierStep() {
  view_.SetStatus(kStatusIdCode);
  SetReadTimeout(modem_timeout::kIdCode);
  Port* p = port();
  auto code = std::make_shared<int>(-1);
  RunIo(
      [p, code] {
        uint8_t b = 0;
        if (p->ReadByte(b) == IoStatus::Done) *code = b;
      },
      [this, code] {
        // A missing byte and a received 0 both give code 0, and the call goes on in either case.
        state_.InstrumentIdCode = *code < 0 ? 0 : uint8_t(*code);
        view_.SetStatus(kStatusData);
        // The next readiness must start the archive instead of asking for the identifier again.
        state_.PendingRequest = kAdapterPoll;
        port()->WriteByte(kAdapterPoll);
      });
}

void ModemCall::ArchiveStep() {
  // The request is copied into the work, but it points at cancel_ and its callbacks hold this
  // object, so ModemCall has to outlive the reception.
  ModemArchiveRequest req;
  req.port = port();
  req.archiveSize = state_.ArchiveSize;
  req.dataFilePath = state_.DataFilePath;
  req.cancel = &cancel_;
  req.firstByte = [this] {
    // The callbacks are called by the reception inside the runner's work, so changes to the view
    // are posted rather than made on the spot.
    runner_.Post([this] {
      view_.SetCursor(CursorShape::Busy);
      view_.SetStatus(kStatusData);
      view_.Repaint();
    });
  };
  req.progress = [this](uint32_t done, uint32_t total) {
    const int position = ProgressPosition(done, total);
    runner_.Post([this, position] { view_.SetProgress(position); });
  };
  readTimeoutMs_ = modem_timeout::kArchiveByte;  // set by the reception
  // Must come before the start: a cancellation left over from an earlier transfer would stop this
  // one at once.
  cancel_.Reset();
  auto result = std::make_shared<ModemArchiveResult>();
  RunIo([req, result] { *result = ReceiveArchiveModem(req); }, [this, result] { FinishArchive(*result); });
}

void ModemCall::FinishArchive(ModemArchiveResult& r) {
  // btnPhoneClick and CancelTransfer set afterIo_ when they cancel, so RunIo normally runs
  // ReleaseCall in place of this method.
  if (r.outcome == ModemArchiveOutcome::Cancelled) return;
  if (r.outcome == ModemArchiveOutcome::NoFirstByte) {
    // adapterRetries_ is one allowance for silence, a missing first byte, time-outs and corrupt
    // archives together. It is refilled in AwaitCarrierStep, not by a successful answer.
    if (Decrement(adapterRetries_) > 0) {
      port()->WriteByte(kAdapterPoll);
      return;
    }
    EndCallWithEscape(kNoData);
    return;
  }
  view_.SetCursor(CursorShape::Arrow);
  view_.SetStatus("");
  view_.SetProgress(0);
  switch (r.outcome) {
    case ModemArchiveOutcome::Timeout: {
      // Read before any hang-up, since it decides both whether to try again and which message is
      // shown. Without a carrier no retry is spent.
      const bool carrier = port()->CarrierDetected();
      if (carrier && Decrement(adapterRetries_) > 0) {
        // Back to polling the adapter; its next "." restarts the block.
        view_.SetStatus(kStatusAdapter);
        view_.Repaint();
        port()->WriteByte(kAdapterPoll);
        SetReadTimeout(modem_timeout::kAdapterRepoll);
        adapterTicks_ = kAdapterCount;
        return;
      }
      EndTransferWithHangUp(carrier ? kNoRemoteData : kCarrierLost);
      return;
    }
    case ModemArchiveOutcome::Failure:
      EndTransferWithHangUp(kReceive);
      return;
    case ModemArchiveOutcome::FileError:
      EndTransferWithHangUp(r.fileError);
      return;
    default:
      break;
  }
  if (r.checksumOk)
    ArchiveReceived(r);
  else
    ArchiveCorrupt();
}

// Unlike EndCallWithEscape, this also sends the hang-up command.
void ModemCall::EndTransferWithHangUp(const std::string& message) {
  SetTimerM(false);
  state_.ModemConnected = false;
  EnableReceiveItems();
  view_.SetCursor(CursorShape::Busy);
  Send("");
  Send(modem_cmd::kHangUp);
  commands_.ClosePort();
  view_.SetCursor(CursorShape::Arrow);
  view_.ShowError(message);
}

void ModemCall::ArchiveReceived(ModemArchiveResult& r) {
  SetTimerM(false);
  if (!IsLeasedLine(settings_.LineType())) {
    state_.ModemConnected = false;
    view_.SetCursor(CursorShape::Busy);
    Send("");
    Send(modem_cmd::kHangUp);
    commands_.ClosePort();
    view_.SetCursor(CursorShape::Arrow);
  }
  // A leased line stays connected with the port open.

  const std::vector<uint8_t> trailer = ModemTrailer(state_.InstrumentType, clock_.Now(), r.lastThree);
  // The tenth trailer byte can only turn the flag on: 255 leaves it as it was, and any other value
  // sets it.
  if (trailer[9] != 255) state_.FullScaleKnown = true;
  std::string error;
  if (!r.file->Append(trailer.data(), trailer.size())) error = r.file->WriteError();
  // Commit is tried only when the trailer was appended, so a file without its trailer is not
  // committed. Both failures end up in the same error text.
  if (error.empty()) r.file->Commit(error);
  r.file.reset();
  if (!error.empty()) {
    EnableReceiveItems();
    view_.ShowError(error);
    return;
  }

  // Saving and closing are allowed before the report is made, so the archive just committed stays
  // within reach even if the report step fails.
  view_.SetItemEnabled(MenuItem::SaveDataAs, true);
  view_.SetItemEnabled(MenuItem::CloseData, true);
  view_.SetItemEnabled(MenuItem::OpenData, false);
  view_.SetCursor(CursorShape::Busy);
  const ReportStepResult rep = RunReportStep(state_);
  view_.SetCursor(CursorShape::Arrow);
  switch (rep.outcome) {
    case ReportStepOutcome::Ok:
      break;
    case ReportStepOutcome::NoMemory:
      view_.ShowError(kNoMemory);
      EnableReceiveItems();
      return;
    case ReportStepOutcome::BadSize:
      view_.ShowError(kBlockSize);
      EnableReceiveItems();
      return;
    case ReportStepOutcome::FileError:
      view_.ShowError(rep.fileError);
      EnableReceiveItems();
      return;
    case ReportStepOutcome::NoReport:  // not for the kinds a modem reaches
      EnableReceiveItems();
      return;
  }
  ShowReportedArchive(view_);
}

void ModemCall::ArchiveCorrupt() {
  // Another try is offered only while retries remain, and a Yes costs one. With 1 left, a Yes
  // brings it to 0, and the next corrupt archive ends the call without a question.
  if (adapterRetries_ > 0) {
    const uint64_t epoch = epoch_;
    const bool again = view_.Ask(kAskCorrupt);
    if (!Current(epoch)) return;
    if (again) {
      Decrement(adapterRetries_);
      view_.SetStatus(kStatusAdapter);
      view_.Repaint();
      port()->WriteByte(kAdapterPoll);
      adapterTicks_ = kAdapterCount;
      return;
    }
  }
  // With both cleared before the box, letting the modem button up meanwhile does not start a
  // second hang-up through ReleaseCall.
  SetTimerM(false);
  state_.ModemConnected = false;
  // Shown only when no question could be asked; after a No the operator has already read that the
  // data is corrupt.
  if (adapterRetries_ == 0) view_.ShowError(kCorrupt);
  view_.SetCursor(CursorShape::Busy);
  Send("");
  Send(modem_cmd::kHangUp);
  commands_.ClosePort();
  view_.SetCursor(CursorShape::Arrow);
  EnableReceiveItems();
}

// ---------------------------------------------------------- modem button

void ModemCall::btnPhoneClick(bool down) {
  state_.ModemMode = down;
  if (!down && state_.AutoAnswer) state_.AutoAnswer = false;
  // The timer flag covers a call that is still dialling or waiting, before ModemConnected is set.
  if (!down && (state_.ModemConnected || timerM_)) {
    if (ioRunning_ || commands_.PollRunning()) {
      // The line is busy on another thread: no further tick, and the
      // hang-up follows as soon as the line work returns.
      SetTimerM(false);
      view_.SetTimerEnabled(TimerId::Values, false);
      if (ioRunning_) {
        // Only the archive reception is given cancel_; the shorter reads end by their own
        // time-out, and the release follows then.
        cancel_.Cancel();
        afterIo_ = [this] { ReleaseCall(); };
      } else {
        // The values poll is run by commands_, so afterIo_ would not be called when it ends.
        commands_.WhenIdle([this] { ReleaseCall(); });
      }
      return;
    }
    ReleaseCall();
    return;
  }
  if (down && state_.AutoAnswer) ArmAutoAnswer();
}

// Stops the call as the button does while line work is running, but leaves ModemMode alone.
// Between reads it does nothing.
void ModemCall::CancelTransfer() {
  if (!ioRunning_) return;
  SetTimerM(false);
  cancel_.Cancel();
  afterIo_ = [this] { ReleaseCall(); };
}

// Brings a call at any stage back to rest. The modem commands must go out before ClosePort, as
// Send does nothing without a port. Raising epoch_ tells a box still open that its call has ended.
void ModemCall::ReleaseCall() {
  ++epoch_;
  carriedResult_.reset();
  SetTimerM(false);
  view_.SetTimerEnabled(TimerId::Values, false);
  state_.ModemConnected = false;
  state_.ModemConnecting = false;
  view_.SetCursor(CursorShape::Busy);
  Send("");
  Send(modem_cmd::kHangUpAutoAnswerOff);
  view_.SetCursor(CursorShape::Arrow);
  commands_.ClosePort();
  view_.SetValueLabels("", "");
  view_.SetStatus("");
  view_.SetProgress(0);
  EnableReceiveItems();
  view_.SetItemEnabled(MenuItem::StopValues, false);
}

void ModemCall::ArmAutoAnswer() {
  ++epoch_;
  carriedResult_.reset();
  // A port may be left from an earlier command; it is closed first so that the same device can be
  // opened afresh.
  if (state_.PortIsOpen || port()) commands_.ClosePort();
  // Auto-answer works at 9600 bit/s whatever the instrument.
  OpenResult r = opener_.Open(state_.PortNumber, 9600);
  state_.IoStatus = uint8_t(r.status);
  if (r.status != OpenStatus::Ok) {
    r.port.reset();
    state_.PortIsOpen = false;
    view_.ShowError(OpenFailureText(kOpenPort, r.error));
    return;
  }
  r.port->Purge(Direction::Input);  // its result is not looked at
  // Ownership passes to commands_, and Send and port() below work on the adopted port; r.port is
  // empty afterwards.
  commands_.AdoptPort(std::move(r.port));
  readTimeoutMs_ = 0;
  auto closeWith = [this](const char* text) {
    commands_.ClosePort();
    view_.ShowError(text);
  };
  if (!Send(modem_cmd::kInit)) return closeWith(kSend);
  SetReadTimeout(modem_timeout::kDrain);
  state_.IoStatus = uint8_t(DrainReplies(*port(), sleeper_));
  if (state_.IoStatus == uint8_t(IoStatus::Failure)) return closeWith(kReceive);
  Send(modem_cmd::kAutoAnswerOn);
  state_.IoStatus = uint8_t(ReadModemReply(*port(), state_.ModemReply));
  if (state_.IoStatus != uint8_t(IoStatus::Done) || state_.ModemReply != kResultOk) {
    closeWith(kModemSilent);
    state_.ModemMode = false;
    view_.ReleaseModemButton();
    return;
  }
  // The read time-out stays at 1000 ms while waiting for a call.
  view_.SetStatus(kStatusAutoAnswer);
  // An incoming call takes the same steps as a dialled one: result, carrier, adapter. This request
  // then hands it over to the values poll.
  state_.PendingRequest = kRequestIdent;
  SetTimerM(true);
}

// --------------------------------------------------------------- hang-ups

void ModemCall::HangUp() {
  // Sends the commands and nothing more: the port, the timer and the flags are left to the caller.
  Send("");
  Send(modem_cmd::kHangUp);
}

void ModemCall::HangUpForExit() {
  if (ioRunning_) return;  // a reception holds the line: the window cancels it first
  Send("");
  Send(modem_cmd::kHangUpAutoAnswerOff);
}

}  // namespace kvarol
