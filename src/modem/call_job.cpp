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

// Where a call stands from one tick of its sequence to the next:
//
//   AwaitingResult --a result that is no failure--> AwaitingCarrier
//   AwaitingCarrier --carrier--> PollingAdapter
//   PollingAdapter --"." and 85: identifier code read--> PollingAdapterForArchive
//   PollingAdapter --"." and 33: the values poll, to the end of the call
//   PollingAdapter, PollingAdapterForArchive --"." and 30: the archive block;
//       a block that failed is asked for again from the same phase
//   any phase --cancel, or the end of the connection--> Ended
//
// BUSY and a redial the operator asks for stay in AwaitingResult (a
// bounded call ends once its busy redials are spent). The
// modem link the window mirrors follows from the phase: connecting while
// the carrier is awaited, connected from the carrier on until the call
// leaves the connection.
enum class CallPhase : uint8_t {
  AwaitingResult,   // dialled, or armed for a call: the modem's result code
  AwaitingCarrier,  // a result that is no failure came: carrier detect
  PollingAdapter,   // connected: the adapter is polled until it is ready for the operator's request
  PollingAdapterForArchive,  // the identifier code is in: polled again for the archive request
  Ended,            // the call leaves its connection (the window is told); no tick follows
};

bool IsConnecting(CallPhase p) { return p == CallPhase::AwaitingCarrier; }
bool IsConnected(CallPhase p) {
  return p == CallPhase::PollingAdapter || p == CallPhase::PollingAdapterForArchive;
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
        wallClock_(wallClock) {}

  CallResult Dial();
  CallResult Answer();

 private:
  Port& port() { return *line_.port(); }
  bool Send(std::string_view command) { return line_.port() && SendModemString(*line_.port(), command, clock_); }
  void SetReadTimeout(int ms) {
    readTimeoutMs_ = ms;
    if (line_.port()) line_.port()->SetReadTimeout(ms);
  }
  // Every change of phase goes through here; the window hears of a change
  // of the modem link, and of the end of the connection in any case.
  void Enter(CallPhase next) {
    const bool changed = IsConnecting(next) != IsConnecting(phase_) || IsConnected(next) != IsConnected(phase_);
    phase_ = next;
    if (changed || next == CallPhase::Ended) ev_.ModemState(IsConnecting(next), IsConnected(next));
  }
  bool Finish(Status status, Cause cause = {}) {
    result_.outcome = Outcome::Of(status, std::move(cause));
    return true;
  }
  bool CloseWith(Status status, Cause cause = {}) {
    line_.Close();
    return Finish(status, std::move(cause));
  }
  Cause LineError() { return line_.port() ? line_.port()->LastError() : Cause(); }

  // Sends the initialisation and drains its reply; false when that ended
  // the call (the result is set).
  bool Initialise();
  // Reads a result code; false when a cancel or a failed read ended the
  // call.
  bool ReadReply(IoStatus& status, uint8_t& reply);
  // Ends the call on a cancelled or failed read (true), else false.
  bool EndsCall(IoStatus status);
  CallResult RunTicks();
  bool Step();
  bool AwaitResultStep();
  bool DecideResult(uint8_t code);
  void Redial();
  bool AwaitCarrierStep();
  bool AdapterStep();
  bool AdapterReply(IoStatus status, const std::vector<uint8_t>& bytes);
  bool AdapterReady();
  bool AdapterSilence();
  // The transfer began and the caller wants a drop told from a silent
  // adapter.
  bool TellsDrops() const { return req_.tellDrops && transferBegan_; }
  bool IdentifierStep();
  bool ArchiveStep();
  bool ArchiveReceived(ModemArchiveResult& r);
  bool ArchiveCorrupt();
  bool PollValuesOverModem();
  bool EndOnCancel();

  // The escape sequence, then `command` unless it is empty.
  void SendFarewell(std::string_view command) {
    Send("");
    if (!command.empty()) Send(command);
  }
  // The modem told to leave the connection (SendFarewell) and the port
  // closed, under the busy cursor.
  void LeaveConnection(std::string_view command) {
    ev_.Busy(true);
    SendFarewell(command);
    line_.Close();
    ev_.Busy(false);
  }
  // The end of a connection that carried a transfer: the link shown down,
  // then the escape and "AT H0".
  void HangUpConnection() {
    Enter(CallPhase::Ended);
    LeaveConnection(modem_cmd::kHangUp);
  }
  bool EndTransfer(Status status, Cause cause = {}) {
    HangUpConnection();
    return Finish(status, std::move(cause));
  }
  // The end of the adapter dialogue: the status line cleared, the modem
  // sent the escape alone when there is a connection left to leave, the
  // port closed, then the link shown down.
  bool EndAdapterDialogue(Status status, bool escape, Cause cause = {}) {
    ev_.Notice(LineNotice::Clear);
    if (escape)
      LeaveConnection({});
    else
      line_.Close();
    Enter(CallPhase::Ended);
    return Finish(status, std::move(cause));
  }

  Line& line_;
  const CallRequest& req_;
  const bool answering_;
  const std::atomic<CallEnd>& end_;
  JobEvents& ev_;
  LineClock& clock_;
  WallClock& wallClock_;

  CallResult result_;
  CallPhase phase_ = CallPhase::AwaitingResult;
  int readTimeoutMs_ = 0;
  // The adapter's budget for the whole connection: polls that may still be
  // repeated, by its silence and by a failed archive block alike, and the
  // ticks of silence before the next repeat.
  uint8_t adapterPollsLeft_ = 0;
  uint8_t silentTicksLeft_ = 0;
  // A result code read at set-up after "AT &L1 D", handed to the first
  // tick.
  std::optional<uint8_t> earlyResult_;
  // Busy numbers redialled so far in this call.
  int busyRedials_ = 0;
  // The adapter answered "." and the request for the instrument went out.
  bool transferBegan_ = false;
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

bool CallSequence::ReadReply(IoStatus& status, uint8_t& reply) {
  status = ReadModemReply(port(), reply);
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
  uint8_t reply = 0;
  if (!ReadReply(status, reply)) return result_;
  if (status != IoStatus::Done || reply != kResultOk) {
    // The port stays open; the next command closes it.
    Finish(Status::ModemSilent);
    return result_;
  }
  if (IsLeasedLine(req_.line.lineType)) {
    Send(modem_cmd::kLeasedConnect);
    if (!ReadReply(status, reply)) return result_;
    if (status == IoStatus::Done && reply == kResultError) {
      Finish(Status::NoLeasedLine);
      return result_;
    }
    // A CONNECT (or any other result) that came within the time-out is the
    // call's first result: the call sequence would otherwise wait for it
    // for ever.
    if (status == IoStatus::Done) earlyResult_ = reply;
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
  uint8_t reply = 0;
  const IoStatus status = ReadModemReply(port(), reply);
  if (status == IoStatus::Cancelled) {
    EndOnCancel();
    return result_;
  }
  if (status != IoStatus::Done || reply != kResultOk) {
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
  switch (phase_) {
    case CallPhase::AwaitingResult:
      return AwaitResultStep();
    case CallPhase::AwaitingCarrier:
      return AwaitCarrierStep();
    case CallPhase::PollingAdapter:
    case CallPhase::PollingAdapterForArchive:
      return AdapterStep();
    case CallPhase::Ended:
      break;
  }
  return true;
}

bool CallSequence::AwaitResultStep() {
  if (earlyResult_) {
    const uint8_t code = *earlyResult_;
    earlyResult_.reset();
    return DecideResult(code);
  }
  uint8_t reply = 0;
  const IoStatus status = ReadModemReply(port(), reply);
  if (status == IoStatus::Timeout) return false;
  if (status == IoStatus::Cancelled) return EndOnCancel();
  if (status == IoStatus::Failure) {
    // The line is gone (an adapter pulled out): a stale result must not be
    // taken for this one, so the call ends here.
    const Cause cause = LineError();
    ev_.Notice(LineNotice::Clear);
    return CloseWith(Status::ReceiveFailed, cause);
  }
  return DecideResult(reply);
}

bool CallSequence::DecideResult(uint8_t code) {
  std::optional<Question> question;
  switch (code) {
    case kResultBusy:
      if (req_.busyRedials && busyRedials_ >= *req_.busyRedials) {
        ev_.Notice(LineNotice::Clear);
        return CloseWith(Status::Busy);
      }
      ++busyRedials_;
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
      Enter(CallPhase::AwaitingCarrier);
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
  Enter(CallPhase::PollingAdapter);
  adapterPollsLeft_ = kAdapterCount;
  silentTicksLeft_ = kAdapterCount;
  ev_.Notice(LineNotice::AdapterPoll, 11 - adapterPollsLeft_);
  port().WriteByte(kAdapterPoll);
  return false;
}

bool CallSequence::AdapterStep() {
  std::vector<uint8_t> bytes;
  const IoStatus status = ReadAvailable(port(), readTimeoutMs_, bytes, kAdapterReadMax);
  if (status == IoStatus::Cancelled) return EndOnCancel();
  return AdapterReply(status, bytes);
}

bool CallSequence::AdapterReply(IoStatus status, const std::vector<uint8_t>& bytes) {
  const bool got = status == IoStatus::Done && !bytes.empty();
  if (got && bytes.front() == kLineDropped) return EndAdapterDialogue(Status::CarrierLost, /*escape=*/false);
  if (status == IoStatus::Failure) return EndAdapterDialogue(Status::ReceiveFailed, /*escape=*/false, LineError());
  if (got && bytes.back() == kAdapterNoInstrument) return EndAdapterDialogue(Status::NoInstrument, /*escape=*/true);
  if (got && bytes.back() == kAdapterReady) return AdapterReady();
  return AdapterSilence();
}

// The adapter is ready: the request of this phase goes out, and its
// exchange runs within the tick.
bool CallSequence::AdapterReady() {
  transferBegan_ = true;
  if (phase_ == CallPhase::PollingAdapterForArchive) {
    port().WriteByte(kRequestArchiveAlt);
    return ArchiveStep();
  }
  port().WriteByte(req_.pendingRequest);
  if (req_.pendingRequest == kRequestIdent) return PollValuesOverModem();
  if (req_.pendingRequest == kRequestIdCode) return IdentifierStep();
  return ArchiveStep();
}

bool CallSequence::AdapterSilence() {
  // A carrier gone mid-transfer is a drop at once: no adapter answers on
  // a line that is not there.
  if (TellsDrops() && !port().CarrierDetected()) return EndAdapterDialogue(Status::CarrierLost, /*escape=*/false);
  if (Decrement(silentTicksLeft_) > 0) return false;
  // The remote side stopped answering: escape sequence only, no hang-up
  // command, then the message.
  // Once the transfer began (and the caller tells drops), the line fell
  // silent with its carrier, or on a port without a carrier line, which
  // counts as one present: the silence is all that tells the drop.
  if (Decrement(adapterPollsLeft_) == 0)
    return EndAdapterDialogue(TellsDrops() ? Status::Dropped : Status::AdapterSilent, /*escape=*/true);
  ev_.Notice(LineNotice::AdapterWait);
  port().WriteByte(kAdapterPoll);
  silentTicksLeft_ = kAdapterCount;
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
  Enter(CallPhase::PollingAdapterForArchive);
  port().WriteByte(kAdapterPoll);
  return false;
}

// The archive block, in the tick the adapter said it was ready. A block
// that failed is asked for again in the phase it was asked for in.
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

  if (r.end == BlockEnd::Cancelled || line_.Cancelled()) {
    r.file.reset();
    ev_.Busy(false);
    return EndOnCancel();
  }
  if (!r.started) {
    if (Decrement(adapterPollsLeft_) > 0) {
      port().WriteByte(kAdapterPoll);
      return false;
    }
    return EndAdapterDialogue(Status::ModemNoData, /*escape=*/true);
  }
  ev_.Busy(false);
  ev_.Notice(LineNotice::Clear);
  ev_.Progress(0, req_.archiveSize);
  switch (r.end) {
    case BlockEnd::Timeout: {
      const bool carrier = port().CarrierDetected();
      if (carrier && Decrement(adapterPollsLeft_) > 0) {
        // Back to polling the adapter; its next "." restarts the block.
        ev_.Notice(LineNotice::AdapterWait);
        port().WriteByte(kAdapterPoll);
        SetReadTimeout(modem_timeout::kAdapterRepoll);
        silentTicksLeft_ = kAdapterCount;
        return false;
      }
      return EndTransfer(carrier ? Status::RemoteNoData : Status::CarrierLost);
    }
    case BlockEnd::Failure:
      return EndTransfer(Status::ReceiveFailed, LineError());
    case BlockEnd::NotStored:
      return EndTransfer(Status::FileError, r.fileError);
    case BlockEnd::Complete:
    case BlockEnd::Cancelled:
      break;
  }
  return r.checksumOk ? ArchiveReceived(r) : ArchiveCorrupt();
}

bool CallSequence::ArchiveReceived(ModemArchiveResult& r) {
  if (IsLeasedLine(req_.line.lineType)) {
    // A leased line stays connected with the port open.
    result_.stillConnected = true;
  } else {
    HangUpConnection();
  }
  const std::vector<uint8_t> trailer = ModemTrailer(req_.kind, wallClock_.Now(), r.lastThree);
  // Stored; a folder that could not be flushed travels as a warning.
  const Cause written = r.file->Append(trailer.data(), trailer.size()) ? r.file->Commit() : r.file->WriteError();
  r.file.reset();
  if (written.failed()) return Finish(Status::FileError, written);
  result_.archiveStored = true;
  result_.fullScaleKnown = trailer[9] != 255;
  return Finish(Status::Ok, written);
}

bool CallSequence::ArchiveCorrupt() {
  if (adapterPollsLeft_ > 0) {
    const bool again = ev_.Ask(Question::Corrupt);
    if (line_.Cancelled()) return EndOnCancel();
    if (again) {
      Decrement(adapterPollsLeft_);
      ev_.Notice(LineNotice::AdapterWait);
      port().WriteByte(kAdapterPoll);
      silentTicksLeft_ = kAdapterCount;
      return false;
    }
  }
  // Asked and answered "no": the call was given up; never asked: damaged.
  return EndTransfer(adapterPollsLeft_ == 0 ? Status::Corrupt : Status::GaveUp);
}

bool CallSequence::PollValuesOverModem() {
  ev_.ValuesStarted(true);
  ev_.Notice(LineNotice::RemoteData);
  const PollEnd end = PollValues(port(), req_.kind, true, clock_, line_.cancel(), ev_, req_.valuesPeriod);
  if (end.outcome.status == Status::Cancelled) return EndOnCancel();
  // Over modems every end of the poll leaves the connection and closes
  // the port.
  switch (end.hangUp) {
    case PollEnd::HangUp::Busy:
      ev_.Notice(LineNotice::Clear);
      HangUpConnection();
      break;
    case PollEnd::HangUp::Plain:
      Enter(CallPhase::Ended);
      SendFarewell(modem_cmd::kHangUp);
      line_.Close();
      break;
    case PollEnd::HangUp::None:
      Enter(CallPhase::Ended);
      line_.Close();
      break;
  }
  ev_.Notice(LineNotice::Clear);
  result_.outcome = end.outcome;
  return true;
}

bool CallSequence::EndOnCancel() {
  line_.Shield();
  const bool inCall = answering_ || IsConnecting(phase_) || IsConnected(phase_);
  switch (end_.load()) {
    case CallEnd::Release:
      ev_.Notice(LineNotice::Clear);
      Enter(CallPhase::Ended);
      LeaveConnection(modem_cmd::kHangUpAutoAnswerOff);
      break;
    case CallEnd::Stop:
      LeaveConnection(modem_cmd::kHangUp);
      Enter(CallPhase::Ended);
      ev_.Notice(LineNotice::Clear);
      break;
    case CallEnd::Exit:
      if (inCall) SendFarewell(modem_cmd::kHangUpAutoAnswerOff);
      line_.Close();
      break;
  }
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
