// A dispatcher for programs without an event loop (the command-line tool,
// and tests): posted functions wait in a queue until the owning thread
// runs them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "app/controller.h"

namespace kvarol {

class DispatchQueue : public Dispatcher {
 public:
  void Post(std::function<void()> fn) override;
  // Runs what is queued (and what that posts) until the queue is empty.
  void RunPending();
  // Runs posted functions as they come until `done` holds after one, or
  // `timeout` has passed without it; false on the time-out.
  bool RunUntil(const std::function<bool()>& done,
                std::chrono::milliseconds timeout = std::chrono::milliseconds::max());

 private:
  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace kvarol
