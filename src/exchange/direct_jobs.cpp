#include "exchange/direct_jobs.h"

#include "archive/instrument_kind.h"
#include "exchange/archive_readout.h"
#include "exchange/line_drain.h"

namespace kvarol {

FullScales FullScalesFromFrame(int kind, const Frame7& frame) {
  FullScales f;
  f.level = FrameFirstValue(frame);
  const float b = FrameSecondValue(frame);
  f.value = KindInfo(kind).values == ValueLayout::FlowPerSecond ? b * 3600.0f : b;
  f.known = FrameSecondValuePlausible(frame);
  return f;
}

Outcome OpenLine(Line& line, int portNumber, uint32_t baud, Status openFailure) {
  OpenResult r = line.Open(portNumber, baud);
  // An opening cut short by the job's cancel (a network server) is no
  // failure of the port.
  if (r.status != OpenStatus::Ok)
    return line.Cancelled() ? Outcome::Of(Status::Cancelled) : Outcome::Of(openFailure, r.error);
  if (!line.port()->Purge(Direction::Input)) {
    Cause cause = line.port()->LastError();
    line.Close();
    return Outcome::Of(Status::PurgeFailed, cause);
  }
  return {};
}

DirectReadoutResult ReadArchiveDirect(Line& line, const DirectReadoutRequest& request, JobEvents& events,
                                      WallClock& wallClock) {
  DirectReadoutResult res;
  res.outcome = OpenLine(line, request.portNumber, request.baud);
  if (!res.outcome.ok()) return res;

  ArchiveTransferRequest req;
  req.port = line.port();
  req.kind = request.kind;
  req.archiveSize = request.archiveSize;
  req.dataFilePath = request.dataFilePath;
  req.clock = &wallClock;
  req.cancel = &line.cancel();
  req.progress = [&events](uint32_t done, uint32_t total) { events.Progress(done, total); };
  const ArchiveTransferResult r = ReceiveArchiveDirect(req);

  res.outcome = r.outcome;
  // A line that failed or went silent is closed; after a damaged block or
  // a file that could not be written it stays open.
  const Status s = r.outcome.status;
  if (s == Status::Cancelled || s == Status::SendFailed || s == Status::ReceiveFailed || s == Status::NoData)
    line.Close();
  if (!r.outcome.ok()) return res;
  res.instrumentIdCode = r.instrumentIdCode;
  if (r.fullScaleKnownSet) res.fullScaleKnown = r.fullScaleKnown;
  return res;
}

namespace {

// Before a request is repeated after a time-out or a damaged frame: the
// rest of a reply the line held up for longer than the read time-out may
// still come, and read as the start of the next frame it would shift that
// frame and every one after it. The line is let fall silent and the input
// emptied, so that the next reply starts a frame. A port that does not
// say its read time-out drains with the one in force. Returns the drain's
// status: Timeout or Done (a line that kept sending), Failure, Cancelled.
IoStatus Resynchronise(Port& port, LineClock& clock) {
  const int readTimeoutMs = port.ReadTimeoutMs();
  if (readTimeoutMs >= 0) port.SetReadTimeout(kResyncSilenceMs);
  const IoStatus drained = DrainReplies(port, clock);
  // What a purge leaves behind, if it fails, shows in the next frame.
  port.Purge(Direction::Input);
  if (readTimeoutMs >= 0) port.SetReadTimeout(readTimeoutMs);
  return drained;
}

}  // namespace

PollEnd PollValues(Port& port, int kind, bool overModem, LineClock& clock, const CancelToken& cancel,
                   JobEvents& events, std::chrono::milliseconds period) {
  using HangUp = PollEnd::HangUp;
  auto end = [](Status s, HangUp h, bool closePort, bool clearConnected) {
    PollEnd e;
    e.outcome = Outcome::Of(s);
    e.hangUp = h;
    e.closePort = closePort;
    e.clearConnected = clearConnected;
    return e;
  };
  auto cancelled = [&end] { return end(Status::Cancelled, HangUp::None, true, true); };
  auto readFailed = [&end, &port] {
    PollEnd e = end(Status::ReceiveFailed, HangUp::None, true, true);
    e.outcome.cause = port.LastError();
    return e;
  };
  bool identAwaited = overModem;
  // Failed steps in a row; over modems five end the poll, directly three.
  const int failLimit = overModem ? 5 : 3;
  int failCount = 0;
  // The timer's ticks: one period after the start, and after that on the
  // period's grid; a tick that falls due while a step still runs is lost.
  auto tick = clock.Now() + period;
  for (;;) {
    if (!clock.WaitUntil(tick, &cancel)) return cancelled();
    Frame7 frame{};
    const IoStatus status = ReadFrame(port, frame);
    if (status == IoStatus::Cancelled || cancel.Cancelled()) return cancelled();

    // The request that ends the step: the next frame, or the same again
    // after a failed step (the line resynchronised first where a frame
    // may have been cut).
    bool repeat = false;
    bool resync = false;
    if (overModem && status == IoStatus::Timeout) {
      if (!port.CarrierDetected()) return end(Status::CarrierLost, HangUp::None, true, true);
      if (++failCount >= failLimit) return end(Status::RemoteNoData, HangUp::Plain, true, true);
      repeat = resync = true;
    } else if (status == IoStatus::Failure) {
      return readFailed();
    } else if (status == IoStatus::Timeout) {
      // The port stays open and the status line is left alone.
      if (++failCount >= failLimit) return end(Status::NoData, HangUp::None, false, false);
      repeat = resync = true;
    } else if (!FrameChecksumOk(frame)) {
      if (++failCount >= failLimit) return end(Status::Corrupt, overModem ? HangUp::Busy : HangUp::None, true, true);
      repeat = resync = true;
    } else if (identAwaited) {
      const FullScales f = FullScalesFromFrame(kind, frame);
      events.FullScale(f.level, f.value, f.known);
      if (f.known && f.value < 5.0f) {
        if (++failCount >= failLimit) return end(Status::Corrupt, HangUp::Busy, true, true);
        repeat = true;
      } else {
        identAwaited = false;
      }
    } else {
      events.Values(FrameFirstValue(frame), FrameSecondValue(frame));
    }
    if (resync) {
      const IoStatus drained = Resynchronise(port, clock);
      if (drained == IoStatus::Cancelled || cancel.Cancelled()) return cancelled();
      if (drained == IoStatus::Failure) return readFailed();
    }
    if (!repeat) failCount = 0;
    port.WriteByte(identAwaited ? kRequestIdent : kRequestValues);
    do tick += period;
    while (tick <= clock.Now());
  }
}

Outcome ReadValuesDirect(Line& line, int kind, int portNumber, JobEvents& events, LineClock& clock,
                         std::chrono::milliseconds period) {
  Outcome opened = OpenLine(line, portNumber, kValuesLineBaud);
  if (!opened.ok()) return opened;
  Port& port = *line.port();
  auto closeWith = [&line](Status s, Cause cause = {}) {
    line.Close();
    return Outcome::Of(s, std::move(cause));
  };
  const IoStatus sent = port.WriteByte(kRequestIdent);
  if (sent == IoStatus::Cancelled) return closeWith(Status::Cancelled);
  if (sent != IoStatus::Done) return closeWith(Status::SendFailed, port.LastError());
  Frame7 frame{};
  const IoStatus status = ReadFrame(port, frame);
  if (status == IoStatus::Cancelled) return closeWith(Status::Cancelled);
  if (status == IoStatus::Failure) return closeWith(Status::ReceiveFailed, port.LastError());
  // A silent or garbled instrument leaves the port open.
  if (status == IoStatus::Timeout) return Outcome::Of(Status::NoData);
  if (!FrameChecksumOk(frame)) return Outcome::Of(Status::Corrupt);
  const FullScales f = FullScalesFromFrame(kind, frame);
  events.FullScale(f.level, f.value, f.known);
  events.ValuesStarted(false);
  port.WriteByte(kRequestValues);

  const PollEnd end = PollValues(port, kind, false, clock, line.cancel(), events, period);
  if (end.closePort) {
    line.Close();
    if (end.outcome.status != Status::Cancelled) events.Notice(LineNotice::Clear);
  }
  return end.outcome;
}

}  // namespace kvarol
