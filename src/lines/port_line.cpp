/*
 * Runs the poller's attempts on one line: an accepted request becomes a job on the worker, either
 * a direct readout or a modem call. Start prepares the device, the trace and a shared result; the
 * job fills that result from the exchange's outcome and the events it collected, and a completion
 * step hands it to the caller. Stop cancels a running job, and the destructor also waits for it,
 * since the job uses the object's members. A busy line refuses a second attempt.
 */
#include "lines/port_line.h"

#include <atomic>
#include <cerrno>

#include "archive/instrument_kind.h"
#include "exchange/direct_jobs.h"
#include "lines/site_line.h"
#include "modem/call_job.h"
#include "serial/com_port.h"
#include "serial/line_clock.h"
#include "serial/line_worker.h"
#include "serial/tcp_port.h"

namespace kvarol::lines {

using poll::AttemptOutcome;
using poll::AttemptRequest;
using poll::AttemptResult;
using poll::LineSetup;

LocalTime LocalTimeOf(poll::Seconds s) {
  const records::CivilTime c = records::FromMinutes(records::MinutesOf(s));
  // The seconds are what is left after the whole minutes: for s = 125, 2 minutes leave 125 - 120 =
  // 5.
  return LocalTime{c.day, c.month, c.year, c.hour, c.minute, static_cast<int>(s - records::MinutesOf(s) * 60)};
}

AttemptOutcome AttemptOutcomeOf(const Outcome& outcome, std::optional<Question> gaveUpOn) {
  // The question counts only for a call that was given up; with no question recorded, GaveUp falls
  // through to the switch below and keeps its own name.
  if (outcome.status == Status::GaveUp && gaveUpOn) {
    switch (*gaveUpOn) {
      case Question::NoDialTone: return AttemptOutcome::NoDialTone;
      case Question::NoAnswer: return AttemptOutcome::NoAnswer;
      case Question::NoCarrier: return AttemptOutcome::NoCarrier;
      case Question::Corrupt: return AttemptOutcome::Corrupt;
    }
  }
  switch (outcome.status) {
    case Status::Ok: return AttemptOutcome::Ok;
    case Status::OpenFailed:
    case Status::TerminalOpenFailed: {
      const CauseKind k = outcome.cause.kind;
      const int e = outcome.cause.err;
      // Either the cause's kind or its errno is enough for NoPort: ENOENT gives NoPort whatever
      // the kind, while EACCES with a kind not listed here gives OpenFailed.
      if (k == CauseKind::DeviceMissing || k == CauseKind::PortNameUnknown || k == CauseKind::ComNumberMissing ||
          k == CauseKind::AddressUnclear || k == CauseKind::HostUnknown || e == ENOENT || e == ENODEV ||
          e == ENXIO || e == ENOTDIR)
        return AttemptOutcome::NoPort;
      return AttemptOutcome::OpenFailed;
    }
    case Status::PurgeFailed: return AttemptOutcome::PurgeFailed;
    case Status::SendFailed: return AttemptOutcome::SendFailed;
    case Status::ReceiveFailed: return AttemptOutcome::ReceiveFailed;
    case Status::NoData: return AttemptOutcome::NoData;
    case Status::Corrupt: return AttemptOutcome::Corrupt;
    case Status::NoMemory: return AttemptOutcome::NoMemory;
    case Status::BlockSize: return AttemptOutcome::BlockSize;
    case Status::CarrierLost: return AttemptOutcome::CarrierLost;
    case Status::RemoteNoData: return AttemptOutcome::RemoteNoData;
    case Status::ModemSilent: return AttemptOutcome::ModemSilent;
    case Status::NoLeasedLine: return AttemptOutcome::NoLeasedLine;
    case Status::NoPhone: return AttemptOutcome::NoPhone;
    case Status::NoCity: return AttemptOutcome::NoCity;
    case Status::BadPhone: return AttemptOutcome::BadPhone;
    case Status::BadCity: return AttemptOutcome::BadCity;
    case Status::NoInstrument: return AttemptOutcome::NoInstrument;
    case Status::AdapterSilent: return AttemptOutcome::AdapterSilent;
    case Status::ModemNoData: return AttemptOutcome::ModemNoData;
    case Status::NoReport: return AttemptOutcome::NoReport;
    case Status::FileError: return AttemptOutcome::FileError;
    case Status::GaveUp: return AttemptOutcome::GaveUp;
    case Status::CallTimeout: return AttemptOutcome::CallTimeout;
    case Status::Cancelled: return AttemptOutcome::Cancelled;
    case Status::Busy: return AttemptOutcome::Busy;
    case Status::Dropped: return AttemptOutcome::Dropped;
  }
  // Reached only by a value no case names; without a default label, compilers can warn when a new
  // Status is not mapped.
  return AttemptOutcome::Unknown;
}

namespace {

// What a job tells while it runs, as the poller needs it: the most bytes
// of the archive any block brought (a block asked for again starts its
// progress from zero, and what the failed one brought still counts), and
// every question answered "no" (nobody is there to say "yes": the
// poller's own retries take the question's place).
class AttemptEvents : public JobEvents {
 public:
  void Progress(uint32_t done, uint32_t) override {
    // Keeps the highest count: progress of 3000, then 0 for a repeated block, then 1200 leaves
    // 3000.
    if (done > bytes) bytes = done;
  }
  bool Ask(Question q) override {
    // The last question wins; it is kept so that AttemptOutcomeOf can name the reason once the
    // refusal has ended the call as GaveUp.
    question = q;
    return false;
  }
  std::atomic<uint32_t> bytes{0};
  std::optional<Question> question;
};


class PortLine : public poll::LineRunner {
 public:
  PortLine(const LineSetup& setup, const std::string& device, int readTimeoutMs, poll::PollClock& clock,
           LineWords words)
      : setup_(setup), words_(std::move(words)), opener_(device, readTimeoutMs), wall_(clock), worker_(opener_) {}
  ~PortLine() override {
    Stop();
    worker_.WaitIdle();
  }

  bool Start(const AttemptRequest& request, std::function<void(AttemptResult)> done) override {
    // Refused before anything is touched, so the running job keeps its device and trace.
    if (worker_.Busy()) return false;
    end_ = CallEnd::Stop;
    // A network line goes where the site is (the worker is idle: nothing
    // reads the opener now).
    if (setup_.network) opener_.SetDevice(request.site.port);
    std::shared_ptr<LineTrace> trace;
    if (!request.tracePath.empty()) {
      Cause error;
      trace = LineTrace::Create(request.tracePath, words_.cause, &error);
    }
    worker_.SetTrace(trace);
    // Shared by the job, which fills it, and the completion step, which reads it after this
    // function has returned.
    auto result = std::make_shared<AttemptResult>();
    // A trace that could not be created does not stop the attempt; its path is just not reported.
    if (trace) result->trace = request.tracePath;
    return worker_.Start(
        [this, request, result](Line& line) {
          AttemptEvents events;
          Outcome outcome;
          const SiteLine site = SiteLineOf(request.site);
          const InstrumentKind& kind = KindInfo(site.kind);
          if (!setup_.modem) {
            DirectReadoutRequest req;
            req.kind = site.kind;
            req.archiveSize = kind.archiveSize;
            req.portNumber = 1;
            req.baud = kind.readoutBaud;
            req.archiveRequest = kind.archiveRequest;
            req.dataFilePath = request.dataPath;
            outcome = ReadArchiveDirect(line, req, events, wall_).outcome;
            result->archiveStored = outcome.ok();
            // Nothing stays open between the sites of a line.
            line.Close();
          } else {
            CallRequest req;
            req.kind = site.kind;
            req.archiveSize = kind.archiveSize;
            req.portNumber = 1;
            req.baud = kind.readoutBaud;
            req.line = site.line;
            // With 85 the call reads the instrument's identifier code first, then polls the
            // adapter again for the archive.
            req.pendingRequest = 85;
            req.dataFilePath = request.dataPath;
            // Nobody waits at the modem: a busy number is given back to
            // the back-off, and a line that drops mid-transfer says so.
            req.busyRedials = setup_.busyRedials;
            req.tellDrops = true;
            const CallResult r = RunModemCall(line, req, end_, events, lineClock_, wall_);
            outcome = r.outcome;
            result->archiveStored = r.outcome.ok() && r.archiveStored;
            // A leased line stays connected after its transfer: the next
            // site needs the modem free.
            if (r.stillConnected)
              HangUpForExit(line, lineClock_);
            else
              line.Close();
          }
          // A stored archive counts in full; otherwise the furthest progress counts, even though
          // no archive was stored.
          result->bytes = result->archiveStored ? kind.archiveSize : events.bytes.load();
          result->outcome = AttemptOutcomeOf(outcome, events.question);
          // The words are optional: calling an empty std::function would throw.
          if (!result->archiveStored && words_.attempt)
            result->cause = words_.attempt(poll::OutcomeName(result->outcome), outcome);
        },
        [this, result, done] {
          // The trace is detached before done runs, so the caller is told only once this attempt's
          // trace is off the worker.
          worker_.SetTrace(nullptr);
          done(*result);
        });
  }

  void Stop() override {
    // Set before the cancel, because the call reads end_ once it notices the cancel; Stop makes it
    // send the hang-up command before closing the port.
    end_ = CallEnd::Stop;
    worker_.Cancel();
  }

 private:
  LineSetup setup_;
  LineWords words_;
  DeviceOpener opener_;
  PollWallClock wall_;
  SteadyLineClock lineClock_;
  std::atomic<CallEnd> end_{CallEnd::Stop};
  // Declared last, so it is built after the opener it is given and destroyed before the members
  // its jobs use.
  LineWorker worker_;
};

}  // namespace

// The clock is held by reference and must outlive the returned line.
std::unique_ptr<poll::LineRunner> MakePortLine(const LineSetup& setup, const std::string& device, int readTimeoutMs,
                                               poll::PollClock& clock, LineWords words) {
  return std::make_unique<PortLine>(setup, device, readTimeoutMs, clock, std::move(words));
}

}  // namespace kvarol::lines
