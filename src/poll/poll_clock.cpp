/*
 * Gives the poll loop its time and its waits. The system clock sleeps on the caller's condition
 * variable, while the manual clock moves its own reading and returns at once. A wait can end
 * before the time asked for, so callers read Now again and decide afresh.
 */
#include "poll/poll_clock.h"

#include <time.h>

#include <algorithm>

namespace kvarol::poll {

Seconds LocalSecondsNow() {
  const time_t t = ::time(nullptr);
  struct tm tm {};
  ::localtime_r(&t, &tm);
  const records::CivilTime c{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min};
  // A leap second reads 60; held at 59, it stays out of the next minute.
  return records::ToMinutes(c) * 60 + std::min(tm.tm_sec, 59);
}

SystemPollClock::SystemPollClock(std::optional<Seconds> start, double speed)
    : start_(start), speed_(speed > 0 ? speed : 1.0), began_(std::chrono::steady_clock::now()) {}

Seconds SystemPollClock::Now() {
  if (!start_ && speed_ == 1.0) return LocalSecondsNow();
  const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - began_).count();
  // At speed 60, 2.5 real seconds add 150; fractions are dropped.
  return start_.value_or(0) + static_cast<Seconds>(real * speed_);
}

void SystemPollClock::WaitUntil(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, Seconds until,
                                const std::function<bool()>& wake) {
  const Seconds left = until - Now();
  if (left <= 0) return;
  auto real = std::chrono::duration<double>(static_cast<double>(left) / speed_);
  // 7200 seconds left at speed 60 make 120 real ones, cut to 60 here.
  real = std::min<std::chrono::duration<double>>(real, std::chrono::seconds(60));
  // The cast drops part of a millisecond; the added one avoids waking just short of the time.
  cv.wait_for(lock, std::chrono::duration_cast<std::chrono::milliseconds>(real) + std::chrono::milliseconds(1), wake);
}

Seconds ManualPollClock::Now() {
  std::lock_guard lock(mutex_);
  return now_;
}

void ManualPollClock::Advance(Seconds by) {
  std::lock_guard lock(mutex_);
  now_ += by;
}

void ManualPollClock::Set(Seconds to) {
  std::lock_guard lock(mutex_);
  now_ = to;
}

void ManualPollClock::WaitUntil(std::unique_lock<std::mutex>&, std::condition_variable&, Seconds until,
                                const std::function<bool()>& wake) {
  // Tested first, so that an event already there is handled before time jumps.
  if (wake()) return;
  std::lock_guard lock(mutex_);
  now_ = std::max(now_, until);
}

}  // namespace kvarol::poll
