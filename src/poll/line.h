// A line the poller reads sites over, as the poller sees it: a port of its
// own (a direct line serves the sites whose link is that port), a modem on
// a port (serves any site reached by telephone; several form a pool), or
// a network line (any site at a network address no line of its own
// serves). Each runs one attempt at a time; what runs it (the jobs on a
// line worker) is below in lines/.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "poll/attempt_outcome.h"
#include "records/records_store.h"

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

// Whether a site's port is a network address.
bool IsNetworkAddress(const std::string& port);

struct AttemptRequest {
  records::Site site;
  std::string dataPath;   // the data file goes here, whole or not at all
  std::string tracePath;  // the line's trace goes here; empty: none
};

struct AttemptResult {
  AttemptOutcome outcome = AttemptOutcome::Unknown;
  std::string cause;        // the operator's words for a failure
  int64_t bytes = 0;        // archive bytes received
  bool archiveStored = false;
  std::string trace;        // the trace file written, if one was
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

}  // namespace kvarol::poll
