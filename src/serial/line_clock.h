// The time of a job on the line: the steady clock and its waits. Every
// pause of a job (a tick of the call sequence, the values cadence, the
// guard times of the escape sequence) goes through here, so a cancel
// wakes it and tests can run the time on without waiting it out.
#pragma once

#include <chrono>

#include "serial/cancel_token.h"

namespace kvarol {

class LineClock {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  virtual ~LineClock() = default;
  virtual TimePoint Now() = 0;
  // Waits until `deadline`. False when `cancel` (may be null) fired before
  // it; true at once for a deadline already past.
  virtual bool WaitUntil(TimePoint deadline, const CancelToken* cancel) = 0;

  bool WaitFor(std::chrono::milliseconds d, const CancelToken* cancel) { return WaitUntil(Now() + d, cancel); }
};

// The monotonic clock: a wall-clock step neither shortens nor stretches a
// wait; the cancel token's descriptor is polled beside the time-out.
class SteadyLineClock : public LineClock {
 public:
  TimePoint Now() override { return Clock::now(); }
  bool WaitUntil(TimePoint deadline, const CancelToken* cancel) override;
};

}  // namespace kvarol
