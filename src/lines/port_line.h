// The lines the poller reads sites over, on this machine: each runs its
// attempts on a line worker of its own, exactly the jobs the window runs
// (the direct readout, or the call from the dial to the hang-up), and
// gives the poller the attempt's end in the poller's terms.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "exchange/wall_clock.h"
#include "poll/line.h"
#include "poll/poll_clock.h"
#include "serial/line_trace.h"
#include "serial/status.h"

namespace kvarol::lines {

// A job's outcome in the poller's terms: a port that does not exist is
// NoPort, a call given up on a question (nobody is there to say "yes") is
// named by the question.
poll::AttemptOutcome AttemptOutcomeOf(const Outcome& outcome, std::optional<Question> gaveUpOn = std::nullopt);

// The operator's words the lines give: for an attempt's failure (its
// name and the job's outcome) and, in the line's trace, for a cause.
struct LineWords {
  std::function<std::string(const std::string& name, const Outcome&)> attempt;
  LineTrace::Describe cause;
};

// A line of this machine over `device` (the port resolved: a device path
// or a network address); readTimeoutMs above zero replaces the usual
// 3000 ms.
std::unique_ptr<poll::LineRunner> MakePortLine(const poll::LineSetup& setup, const std::string& device,
                                               int readTimeoutMs, poll::PollClock& clock, LineWords words);

// A time of the poll clock as the trailer's date.
LocalTime LocalTimeOf(poll::Seconds s);

// The trailer's date from a poll clock.
class PollWallClock : public WallClock {
 public:
  explicit PollWallClock(poll::PollClock& clock) : clock_(clock) {}
  LocalTime Now() override { return LocalTimeOf(clock_.Now()); }

 private:
  poll::PollClock& clock_;
};

}  // namespace kvarol::lines
