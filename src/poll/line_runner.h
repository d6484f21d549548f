// A line the poller reads sites over: a port of its own (a direct line
// serves the sites whose link is that port) or a modem on a port (serves
// any site reached by telephone; several form a pool). Each line runs one
// attempt at a time on its own line worker, exactly the jobs the window
// runs: the direct readout, or the call from the dial to the hang-up.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "modem/modem_commands.h"
#include "records/records_store.h"
#include "serial/line_trace.h"
#include "serial/status.h"

namespace kvarol::poll {

// Immediate redials of a busy number in one attempt, unless told otherwise.
inline constexpr int kBusyRedials = 3;

struct LineSetup {
  std::string port;  // as given: a COM name, a device, tcp://…, rfc2217://…
  bool modem = false;
  // A network line: no port of its own, it reaches any site whose link is
  // a network address (tcp://, rfc2217://) other than those in `others`
  // (the ports that lines of their own serve).
  bool network = false;
  std::vector<std::string> others;
  // A modem line: a number still busy after this many immediate redials
  // ends the attempt as "busy" (the poller's back-off tries it again).
  int busyRedials = kBusyRedials;
  bool Serves(const records::Site& s) const;
};

struct AttemptRequest {
  records::Site site;
  std::string dataPath;   // the data file goes here, whole or not at all
  std::shared_ptr<LineTrace> trace;  // null: none
};

struct AttemptResult {
  Outcome outcome;
  std::string outcomeName;  // OutcomeName, or the question a call gave up on
  int64_t bytes = 0;        // archive bytes received
  bool archiveStored = false;
};

class LineRunner {
 public:
  virtual ~LineRunner() = default;
  // Starts the attempt on the line's own thread; `done` comes from there
  // once the attempt has ended and the line is free. False when busy.
  virtual bool Start(const AttemptRequest& request, std::function<void(AttemptResult)> done) = 0;
  // Asks the running attempt to make its orderly end (a call hangs up).
  virtual void Stop() = 0;
};

class PollClock;

// A line of this machine over `device` (the port resolved: a device path
// or a network address); readTimeoutMs above zero replaces the usual
// 3000 ms.
std::unique_ptr<LineRunner> MakePortLine(const LineSetup& setup, const std::string& device, int readTimeoutMs,
                                         PollClock& clock);

}  // namespace kvarol::poll
