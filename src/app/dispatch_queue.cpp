/*
 * Hands functions from posting threads to the thread that drains the queue, oldest first, under
 * one mutex.
 */
#include "app/dispatch_queue.h"

namespace kvarol {

void DispatchQueue::Post(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(fn));
  }
  posted_.notify_all();
}

void DispatchQueue::RunPending() {
  for (;;) {
    std::function<void()> fn;
    {
      std::lock_guard lock(mutex_);
      if (queue_.empty()) return;
      fn = std::move(queue_.front());
      queue_.pop_front();
    }
    // Runs with the mutex released, so fn can call Post itself without deadlock.
    fn();
  }
}

bool DispatchQueue::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const bool forever = timeout == std::chrono::milliseconds::max();
  // Adding milliseconds::max() to now() would overflow, hence the separate endless wait.
  const auto deadline = forever ? Clock::time_point::max() : Clock::now() + timeout;
  for (;;) {
    RunPending();
    if (done()) return true;
    std::unique_lock lock(mutex_);
    if (forever) {
      posted_.wait(lock, [this] { return !queue_.empty(); });
    } else if (!posted_.wait_until(lock, deadline, [this] { return !queue_.empty(); })) {
      // RunPending takes this same non-recursive mutex, so it must be released first.
      lock.unlock();
      RunPending();
      return done();
    }
  }
}

}  // namespace kvarol
