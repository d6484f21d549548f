// Clocks for jobs under test: virtual time that runs on at once, and real
// time made shorter, so that no test waits out a modem's guard times.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

#include "serial/line_clock.h"

namespace kvarol {

// Time that stands still until a job waits: a wait moves it on to the
// deadline at once. `onWait` sees each wait's length first.
class ManualClock : public LineClock {
 public:
  TimePoint Now() override { return now_; }
  bool WaitUntil(TimePoint deadline, const CancelToken* cancel) override {
    if (cancel && cancel->Cancelled()) return false;
    if (deadline > now_) {
      if (onWait) onWait(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now_));
      now_ = deadline;
    }
    return !(cancel && cancel->Cancelled());
  }
  void Advance(std::chrono::milliseconds d) { now_ += d; }

  std::function<void(std::chrono::milliseconds)> onWait;

 private:
  TimePoint now_{std::chrono::hours(1)};
};

// Real time, each wait cut to a tenth (the simulated modem's guard time is
// shortened to match).
class TenthClock : public LineClock {
 public:
  TimePoint Now() override { return Clock::now(); }
  bool WaitUntil(TimePoint deadline, const CancelToken* cancel) override {
    const auto now = Clock::now();
    if (deadline <= now) return !(cancel && cancel->Cancelled());
    return real_.WaitUntil(now + (deadline - now) / 10, cancel);
  }

 private:
  SteadyLineClock real_;
};

}  // namespace kvarol
