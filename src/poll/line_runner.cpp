#include "poll/line_runner.h"

#include <algorithm>
#include <atomic>
#include <optional>

#include "archive/instrument_kind.h"
#include "exchange/direct_jobs.h"
#include "modem/call_job.h"
#include "poll/due.h"
#include "poll/poll_clock.h"
#include "poll/site_line.h"
#include "serial/com_port.h"
#include "serial/line_clock.h"
#include "serial/line_worker.h"
#include "serial/tcp_port.h"

namespace kvarol::poll {

bool LineSetup::Serves(const records::Site& s) const {
  if (modem) return s.modem;
  if (s.modem) return false;
  if (!network) return s.port == port;
  return IsNetworkTarget(s.port) && std::find(others.begin(), others.end(), s.port) == others.end();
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
    if (done > bytes) bytes = done;
  }
  bool Ask(Question q) override {
    question = q;
    return false;
  }
  std::atomic<uint32_t> bytes{0};
  std::optional<Question> question;
};


class PortLine : public LineRunner {
 public:
  PortLine(const LineSetup& setup, const std::string& device, int readTimeoutMs, PollClock& clock)
      : setup_(setup), opener_(device, readTimeoutMs), wall_(clock), worker_(opener_) {}
  ~PortLine() override {
    Stop();
    worker_.WaitIdle();
  }

  bool Start(const AttemptRequest& request, std::function<void(AttemptResult)> done) override {
    if (worker_.Busy()) return false;
    end_ = CallEnd::Stop;
    // A network line goes where the site is (the worker is idle: nothing
    // reads the opener now).
    if (setup_.network) opener_.SetDevice(request.site.port);
    worker_.SetTrace(request.trace);
    auto result = std::make_shared<AttemptResult>();
    return worker_.Start(
        [this, request, result](Line& line) {
          AttemptEvents events;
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
            result->outcome = ReadArchiveDirect(line, req, events, wall_).outcome;
            result->archiveStored = result->outcome.ok();
            // Nothing stays open between the sites of a line.
            line.Close();
          } else {
            CallRequest req;
            req.kind = site.kind;
            req.archiveSize = kind.archiveSize;
            req.portNumber = 1;
            req.baud = kind.readoutBaud;
            req.line = site.line;
            req.pendingRequest = 85;
            req.dataFilePath = request.dataPath;
            // Nobody waits at the modem: a busy number is given back to
            // the back-off, and a line that drops mid-transfer says so.
            req.busyRedials = setup_.busyRedials;
            req.tellDrops = true;
            const CallResult r = RunModemCall(line, req, end_, events, lineClock_, wall_);
            result->outcome = r.outcome;
            result->archiveStored = r.outcome.ok() && r.archiveStored;
            // A leased line stays connected after its transfer: the next
            // site needs the modem free.
            if (r.stillConnected)
              HangUpForExit(line, lineClock_);
            else
              line.Close();
          }
          result->bytes = result->archiveStored ? kind.archiveSize : events.bytes.load();
          result->outcomeName = OutcomeName(result->outcome, events.question);
        },
        [this, result, done] {
          worker_.SetTrace(nullptr);
          done(*result);
        });
  }

  void Stop() override {
    end_ = CallEnd::Stop;
    worker_.Cancel();
  }

 private:
  LineSetup setup_;
  DeviceOpener opener_;
  PollWallClock wall_;
  SteadyLineClock lineClock_;
  std::atomic<CallEnd> end_{CallEnd::Stop};
  LineWorker worker_;
};

}  // namespace

std::unique_ptr<LineRunner> MakePortLine(const LineSetup& setup, const std::string& device, int readTimeoutMs,
                                         PollClock& clock) {
  return std::make_unique<PortLine>(setup, device, readTimeoutMs, clock);
}

}  // namespace kvarol::poll
