#include "modem/call_job.h"

#include <optional>
#include <vector>

#include "exchange/line_drain.h"
#include "exchange/protocol.h"
#include "modem/modem_archive.h"
#include "serial/modem_io.h"

namespace kvarol {
namespace {

constexpr uint8_t kAdapterCount = 10;  // the adapter's retries and ticks start here
constexpr size_t kAdapterReadMax = 10;

uint8_t Decrement(uint8_t& counter) {
  if (counter > 0) --counter;
  return counter;
}

// A read of up to `max` bytes: waits for the first byte with the time-out
// in force, then takes only what has already arrived, as the system's read
// of a block does under the port's time-out rule.
IoStatus ReadAvailable(Port& port, int timeoutMs, std::vector<uint8_t>& out, size_t max) {
  uint8_t byte = 0;
  const IoStatus first = port.ReadByte(byte);
  if (first != IoStatus::Done) return first;
  out.push_back(byte);
  port.SetReadTimeout(0);
  while (out.size() < max && port.ReadByte(byte) == IoStatus::Done) out.push_back(byte);
  port.SetReadTimeout(timeoutMs);
  return IoStatus::Done;
}

// One call: the state the call sequence keeps from tick to tick, and its
// steps. A step returns true when the call has ended (the result is set).
class CallSequence {
 public:
  CallSequence(Line& line, const CallRequest& request, bool answering, const std::atomic<CallEnd>& end,
               JobEvents& events, LineClock& clock, WallClock& wallClock)
      : line_(line),
        req_(request),
        answering_(answering),
        end_(end),
        ev_(events),
        clock_(clock),
        wallClock_(wallClock),
        pending_(request.pendingRequest) {}

  CallResult Dial();
  CallResult Answer();

 private:
  Port& port() { return *line_.port(); }
  bool Send(std::string_view command) { return line_.port() && SendModemString(*line_.port(), command, clock_); }
  void SetReadTimeout(int ms) {
    readTimeoutMs_ = ms;
    if (line_.port()) line_.port()->SetReadTimeout(ms);
  }
  void SetModemState(bool connecting, bool connected) {
    connecting_ = connecting;
    connected_ = connected;
    ev_.ModemState(connecting, connected);
  }
  bool Finish(Status status, std::string cause = {}) {
    result_.outcome = Outcome::Of(status, std::move(cause));
    return true;
  }
  bool CloseWith(Status status, std::string cause = {}) {
    line_.Close();
    return Finish(status, std::move(cause));
  }
  std::string LineError() { return line_.port() ? line_.port()->LastError() : std::string(); }

  // Sends the initialisation and drains its reply; false when that ended
  // the call (the result is set).
  bool Initialise();
  // Reads a result code into reply_; false when a cancel or a failed read
  // ended the call.
  bool ReadReply(IoStatus& status);
  // Ends the call on a cancelled or failed read (true), else false.
  bool EndsCall(IoStatus status);
  CallResult RunTicks();
  bool Step();
  bool AwaitResultStep();
  bool DecideResult(uint8_t code);
  void Redial();
  bool AwaitCarrierStep();
  bool ConnectedStep();
  bool AdapterReply(IoStatus status, const std::vector<uint8_t>& bytes);
  bool AdapterSilence();
  bool EndCallWithEscape(Status status);
  bool IdentifierStep();
  bool ArchiveStep();
  bool ArchiveReceived(ModemArchiveResult& r);
  bool ArchiveCorrupt();
  bool EndTransferWithHangUp(Status status, std::string cause = {});
  bool PollValuesOverModem();
  bool EndOnCancel();
  void HangUp() {
    Send("");
    Send(modem_cmd::kHangUp);
  }

  Line& line_;
  const CallRequest& req_;
  const bool answering_;
  const std::atomic<CallEnd>& end_;
  JobEvents& ev_;
  LineClock& clock_;
  WallClock& wallClock_;

  CallResult result_;
  uint8_t pending_;
  uint8_t reply_ = 0;
  bool connecting_ = false;
  bool connected_ = false;
  int readTimeoutMs_ = 0;
  uint8_t adapterRetries_ = 0;
  uint8_t adapterTicks_ = 0;
  // The result read at set-up after "AT &L1 D", handed to the first tick.
  std::optional<uint8_t> carried_;
};

bool CallSequence::Initialise() {
  if (!Send(modem_cmd::kInit)) {
    if (line_.Cancelled())
      EndOnCancel();
    else
      CloseWith(Status::SendFailed, LineError());
    return false;
  }
  SetReadTimeout(modem_timeout::kDrain);
  return !EndsCall(DrainReplies(port(), clock_));
}

bool CallSequence::ReadReply(IoStatus& status) {
  status = ReadModemReply(port(), reply_);
  return !EndsCall(status);
}

bool CallSequence::EndsCall(IoStatus status) {
  if (status == IoStatus::Cancelled) {
    EndOnCancel();
    return true;
  }
  if (status == IoStatus::Failure) {
    CloseWith(Status::ReceiveFailed, LineError());
    return true;
  }
  return false;
}

CallResult CallSequence::Dial() {
  Outcome opened = OpenLine(line_, req_.portNumber, req_.baud);
  if (!opened.ok()) {
    result_.outcome = opened;
    return result_;
  }
  if (line_.Cancelled()) {
    EndOnCancel();
    return result_;
  }
  if (!Initialise()) return result_;
  Send(modem_cmd::kAttention);
  IoStatus status;
  if (!ReadReply(status)) return result_;
  if (status != IoStatus::Done || reply_ != kResultOk) {
    // The port stays open; the next command closes it.
    Finish(Status::ModemSilent);
    return result_;
  }
  if (IsLeasedLine(req_.line.lineType)) {
    Send(modem_cmd::kLeasedConnect);
    if (!ReadReply(status)) return result_;
    if (status == IoStatus::Done && reply_ == kResultError) {
      Finish(Status::NoLeasedLine);
      return result_;
    }
    // A CONNECT (or any other result) that came within the time-out is the
    // call's first result: the call sequence would otherwise wait for it
    // for ever.
    if (status == IoStatus::Done) carried_ = reply_;
  } else {
    if (IsBlank(req_.line.phoneNumber)) {
      CloseWith(Status::NoPhone);
      return result_;
    }
    if (req_.line.trunkCall == 1 && IsBlank(req_.line.cityCode)) {
      CloseWith(Status::NoCity);
      return result_;
    }
    if (!IsDialable(req_.line.phoneNumber)) {
      CloseWith(Status::BadPhone);
      return result_;
    }
    if (req_.line.trunkCall == 1 && !IsDialable(req_.line.cityCode)) {
      CloseWith(Status::BadCity);
      return result_;
    }
    Send(ComposeDialString(req_.line));
  }
  SetReadTimeout(modem_timeout::kDialled);
  ev_.CallStarted();
  ev_.Notice(LineNotice::Dialling);
  return RunTicks();
}

CallResult CallSequence::Answer() {
  // Auto-answer works at 9600 bit/s whatever the instrument; the purge's
  // result is not looked at.
  OpenResult r = line_.Open(req_.portNumber, 9600);
  if (r.status != OpenStatus::Ok) {
    result_.outcome = Outcome::Of(Status::OpenFailed, r.error);
    return result_;
  }
  port().Purge(Direction::Input);
  readTimeoutMs_ = 0;
  if (!Initialise()) return result_;
  Send(modem_cmd::kAutoAnswerOn);
  const IoStatus status = ReadModemReply(port(), reply_);
  if (status == IoStatus::Cancelled) {
    EndOnCancel();
    return result_;
  }
  if (status != IoStatus::Done || reply_ != kResultOk) {
    CloseWith(Status::ModemSilent);
    result_.releaseButton = true;
    return result_;
  }
  // The read time-out stays at 1000 ms while waiting for a call.
  ev_.Notice(LineNotice::AutoAnswer);
  return RunTicks();
}

CallResult CallSequence::RunTicks() {
  auto tick = clock_.Now() + kCallTick;
  for (;;) {
    if (!clock_.WaitUntil(tick, &line_.cancel())) {
      EndOnCancel();
      return result_;
    }
    const bool ended = Step();
    if (ended) return result_;
    if (line_.Cancelled()) {
      EndOnCancel();
      return result_;
    }
    // A tick that falls due while a step still runs, or while one of its
    // questions is open, is lost.
    do tick += kCallTick;
    while (tick <= clock_.Now());
  }
}

bool CallSequence::Step() {
  if (connected_) return ConnectedStep();
  if (connecting_) return AwaitCarrierStep();
  return AwaitResultStep();
}

bool CallSequence::AwaitResultStep() {
  if (carried_) {
    const uint8_t code = *carried_;
    carried_.reset();
    reply_ = code;
    return DecideResult(code);
  }
  const IoStatus status = ReadModemReply(port(), reply_);
  if (status == IoStatus::Timeout) return false;
  if (status == IoStatus::Cancelled) return EndOnCancel();
  if (status == IoStatus::Failure) {
    // The line is gone (an adapter pulled out): a stale result must not be
    // taken for this one, so the call ends here.
    const std::string cause = LineError();
    ev_.Notice(LineNotice::Clear);
    return CloseWith(Status::ReceiveFailed, cause);
  }
  return DecideResult(reply_);
}

bool CallSequence::DecideResult(uint8_t code) {
  std::optional<Question> question;
  switch (code) {
    case kResultBusy:
      Redial();
      return false;
    case kResultNoDialTone:
      question = Question::NoDialTone;
      break;
    case kResultNoAnswer:
      question = Question::NoAnswer;
      break;
    case kResultNoCarrier:
      question = Question::NoCarrier;
      break;
    default:
      SetModemState(true, false);
      return false;
  }
  const bool again = ev_.Ask(*question);
  if (line_.Cancelled()) return EndOnCancel();
  if (again) {
    Redial();
    return false;
  }
  ev_.Notice(LineNotice::Clear);
  return CloseWith(Status::GaveUp);
}

void CallSequence::Redial() {
  ev_.Notice(LineNotice::Dialling);
  LineParameters line = req_.lineNow ? req_.lineNow() : req_.line;
  // Parameters changed since the first dial to something no modem dials
  // are not sent: the call is tried again as it was first dialled.
  if (!IsDialable(line.phoneNumber) || (line.trunkCall == 1 && !IsDialable(line.cityCode))) line = req_.line;
  Send(IsLeasedLine(line.lineType) ? std::string(modem_cmd::kLeasedConnect) : ComposeDialString(line));
}

bool CallSequence::AwaitCarrierStep() {
  if (!port().CarrierDetected()) return false;
  SetModemState(false, true);
  adapterRetries_ = kAdapterCount;
  adapterTicks_ = kAdapterCount;
  ev_.Notice(LineNotice::AdapterPoll, 11 - adapterRetries_);
  port().WriteByte(kAdapterPoll);
  return false;
}

bool CallSequence::ConnectedStep() {
  std::vector<uint8_t> bytes;
  const IoStatus status = ReadAvailable(port(), readTimeoutMs_, bytes, kAdapterReadMax);
  if (status == IoStatus::Cancelled) return EndOnCancel();
  return AdapterReply(status, bytes);
}

bool CallSequence::AdapterReply(IoStatus status, const std::vector<uint8_t>& bytes) {
  const bool got = status == IoStatus::Done && !bytes.empty();
  if (got) {
    if (bytes.front() == kLineDropped) {
      ev_.Notice(LineNotice::Clear);
      line_.Close();
      SetModemState(false, false);
      return Finish(Status::CarrierLost);
    }
    reply_ = bytes.back();
  }
  const bool failed = status == IoStatus::Failure;
  if (failed || (got && reply_ == kAdapterNoInstrument)) {
    const std::string cause = failed ? LineError() : std::string();
    ev_.Notice(LineNotice::Clear);
    if (!failed) {
      ev_.Busy(true);
      Send("");
      ev_.Busy(false);
    }
    line_.Close();
    SetModemState(false, false);
    return Finish(failed ? Status::ReceiveFailed : Status::NoInstrument, cause);
  }
  if (got && reply_ == kAdapterReady) {
    port().WriteByte(pending_);
    if (pending_ == kRequestIdent) return PollValuesOverModem();
    if (pending_ == kRequestIdCode) return IdentifierStep();
    return ArchiveStep();
  }
  return AdapterSilence();
}

// The remote side stopped answering: escape sequence only, no hang-up
// command, then the message.
bool CallSequence::EndCallWithEscape(Status status) {
  ev_.Notice(LineNotice::Clear);
  ev_.Busy(true);
  Send("");
  line_.Close();
  ev_.Busy(false);
  SetModemState(false, false);
  return Finish(status);
}

bool CallSequence::AdapterSilence() {
  if (Decrement(adapterTicks_) > 0) return false;
  if (Decrement(adapterRetries_) == 0) return EndCallWithEscape(Status::AdapterSilent);
  ev_.Notice(LineNotice::AdapterWait);
  port().WriteByte(kAdapterPoll);
  adapterTicks_ = kAdapterCount;
  return false;
}

bool CallSequence::IdentifierStep() {
  ev_.Notice(LineNotice::IdCode);
  SetReadTimeout(modem_timeout::kIdCode);
  uint8_t b = 0;
  const IoStatus status = port().ReadByte(b);
  if (status == IoStatus::Cancelled) return EndOnCancel();
  result_.instrumentIdCode = status == IoStatus::Done ? b : 0;
  ev_.Notice(LineNotice::RemoteData);
  pending_ = kAdapterPoll;
  port().WriteByte(kAdapterPoll);
  return false;
}

bool CallSequence::ArchiveStep() {
  ModemArchiveRequest req;
  req.port = line_.port();
  req.archiveSize = req_.archiveSize;
  req.dataFilePath = req_.dataFilePath;
  req.cancel = &line_.cancel();
  req.firstByte = [this] {
    ev_.Busy(true);
    ev_.Notice(LineNotice::RemoteData);
  };
  req.progress = [this](uint32_t done, uint32_t total) { ev_.Progress(done, total); };
  readTimeoutMs_ = modem_timeout::kArchiveByte;  // set by the reception
  ModemArchiveResult r = ReceiveArchiveModem(req);

  if (r.outcome == ModemArchiveOutcome::Cancelled || line_.Cancelled()) {
    r.file.reset();
    ev_.Busy(false);
    return EndOnCancel();
  }
  if (r.outcome == ModemArchiveOutcome::NoFirstByte) {
    if (Decrement(adapterRetries_) > 0) {
      port().WriteByte(kAdapterPoll);
      return false;
    }
    return EndCallWithEscape(Status::ModemNoData);
  }
  ev_.Busy(false);
  ev_.Notice(LineNotice::Clear);
  ev_.Progress(0, req_.archiveSize);
  switch (r.outcome) {
    case ModemArchiveOutcome::Timeout: {
      const bool carrier = port().CarrierDetected();
      if (carrier && Decrement(adapterRetries_) > 0) {
        // Back to polling the adapter; its next "." restarts the block.
        ev_.Notice(LineNotice::AdapterWait);
        port().WriteByte(kAdapterPoll);
        SetReadTimeout(modem_timeout::kAdapterRepoll);
        adapterTicks_ = kAdapterCount;
        return false;
      }
      return EndTransferWithHangUp(carrier ? Status::RemoteNoData : Status::CarrierLost);
    }
    case ModemArchiveOutcome::Failure:
      return EndTransferWithHangUp(Status::ReceiveFailed, LineError());
    case ModemArchiveOutcome::FileError:
      return EndTransferWithHangUp(Status::FileError, r.fileError);
    default:
      break;
  }
  return r.checksumOk ? ArchiveReceived(r) : ArchiveCorrupt();
}

bool CallSequence::EndTransferWithHangUp(Status status, std::string cause) {
  SetModemState(false, false);
  ev_.Busy(true);
  HangUp();
  line_.Close();
  ev_.Busy(false);
  return Finish(status, std::move(cause));
}

bool CallSequence::ArchiveReceived(ModemArchiveResult& r) {
  if (!IsLeasedLine(req_.line.lineType)) {
    SetModemState(false, false);
    ev_.Busy(true);
    HangUp();
    line_.Close();
    ev_.Busy(false);
  } else {
    // A leased line stays connected with the port open.
    result_.stillConnected = true;
  }
  const std::vector<uint8_t> trailer = ModemTrailer(req_.kind, wallClock_.Now(), r.lastThree);
  std::string error;
  if (!r.file->Append(trailer.data(), trailer.size())) error = r.file->WriteError();
  if (error.empty()) r.file->Commit(error);
  r.file.reset();
  if (!error.empty()) return Finish(Status::FileError, error);
  result_.archiveStored = true;
  result_.fullScaleKnown = trailer[9] != 255;
  return Finish(Status::Ok);
}

bool CallSequence::ArchiveCorrupt() {
  if (adapterRetries_ > 0) {
    const bool again = ev_.Ask(Question::Corrupt);
    if (line_.Cancelled()) return EndOnCancel();
    if (again) {
      Decrement(adapterRetries_);
      ev_.Notice(LineNotice::AdapterWait);
      port().WriteByte(kAdapterPoll);
      adapterTicks_ = kAdapterCount;
      return false;
    }
  }
  SetModemState(false, false);
  ev_.Busy(true);
  HangUp();
  line_.Close();
  ev_.Busy(false);
  // Asked and answered "no": the call was given up; never asked: damaged.
  return Finish(adapterRetries_ == 0 ? Status::Corrupt : Status::GaveUp);
}

bool CallSequence::PollValuesOverModem() {
  ev_.ValuesStarted(true);
  ev_.Notice(LineNotice::RemoteData);
  const PollEnd end = PollValues(port(), req_.kind, true, clock_, line_.cancel(), ev_, req_.valuesPeriod);
  if (end.outcome.status == Status::Cancelled) return EndOnCancel();
  if (end.clearConnected) SetModemState(connecting_, false);
  if (end.hangUp == PollEnd::HangUp::Busy) {
    ev_.Notice(LineNotice::Clear);
    ev_.Busy(true);
    HangUp();
    ev_.Busy(false);
  } else if (end.hangUp == PollEnd::HangUp::Plain) {
    HangUp();
  }
  if (end.closePort) {
    line_.Close();
    ev_.Notice(LineNotice::Clear);
  }
  result_.outcome = end.outcome;
  return true;
}

bool CallSequence::EndOnCancel() {
  line_.Shield();
  const CallEnd how = end_.load();
  const bool inCall = answering_ || connected_ || connecting_;
  switch (how) {
    case CallEnd::Release:
      ev_.Notice(LineNotice::Clear);
      SetModemState(false, false);
      ev_.Busy(true);
      Send("");
      Send(modem_cmd::kHangUpAutoAnswerOff);
      ev_.Busy(false);
      break;
    case CallEnd::Stop:
      ev_.Busy(true);
      HangUp();
      ev_.Busy(false);
      SetModemState(false, false);
      ev_.Notice(LineNotice::Clear);
      break;
    case CallEnd::Exit:
      if (inCall) {
        Send("");
        Send(modem_cmd::kHangUpAutoAnswerOff);
      }
      break;
  }
  line_.Close();
  return Finish(Status::Cancelled);
}

}  // namespace

CallResult RunModemCall(Line& line, const CallRequest& request, const std::atomic<CallEnd>& end,
                        JobEvents& events, LineClock& clock, WallClock& wallClock) {
  CallSequence call(line, request, false, end, events, clock, wallClock);
  return call.Dial();
}

CallResult AnswerModemCall(Line& line, const CallRequest& request, const std::atomic<CallEnd>& end,
                           JobEvents& events, LineClock& clock, WallClock& wallClock) {
  CallSequence call(line, request, true, end, events, clock, wallClock);
  return call.Answer();
}

void HangUpForExit(Line& line, LineClock& clock) {
  line.Shield();
  if (Port* port = line.port()) {
    SendModemString(*port, "", clock);
    SendModemString(*port, modem_cmd::kHangUpAutoAnswerOff, clock);
  }
  line.Close();
}

}  // namespace kvarol
