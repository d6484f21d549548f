// The poller's clock: local civil time in seconds (the time the schedules,
// the deadlines and the instruments' stamps are in), and the poller's
// wait for the next due site. The system's clock serves the service;
// a clock started at a chosen time and running faster serves trials with
// the simulator, and a clock that only moves when the poller waits serves
// tests of weeks of schedules.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

#include "records/records_time.h"

namespace kvarol::poll {

using records::Seconds;

class PollClock {
 public:
  virtual ~PollClock() = default;
  virtual Seconds Now() = 0;
  // How many of its seconds pass in a second of real time.
  virtual double Speed() const { return 1.0; }
  // Waits (with `lock` held on entry and return) until `wake()` holds or
  // the clock reads `until`; may return earlier (a wait is never longer
  // than a minute of real time, so that a clock set forward or back is
  // noticed).
  virtual void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Seconds until,
                         const std::function<bool()>& wake) = 0;
};

// The local time of the system; with a start, the time runs from `start`
// at `speed` times the real pace.
class SystemPollClock : public PollClock {
 public:
  explicit SystemPollClock(std::optional<Seconds> start = {}, double speed = 1.0);
  Seconds Now() override;
  double Speed() const override { return speed_; }
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Seconds until,
                 const std::function<bool()>& wake) override;

 private:
  std::optional<Seconds> start_;
  double speed_;
  std::chrono::steady_clock::time_point began_;
};

// Moves only when told or when the poller waits with nothing to wake it:
// then it jumps to the time waited for.
class ManualPollClock : public PollClock {
 public:
  explicit ManualPollClock(Seconds now) : now_(now) {}
  Seconds Now() override;
  void Advance(Seconds by);
  void Set(Seconds to);
  void WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Seconds until,
                 const std::function<bool()>& wake) override;

 private:
  std::mutex mutex_;
  Seconds now_;
};

// The local time of the system now, in the records' seconds.
Seconds LocalSecondsNow();

}  // namespace kvarol::poll
