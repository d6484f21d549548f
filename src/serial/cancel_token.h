// A request to stop a job, visible to every wait of that job: port reads
// and writes poll its descriptor beside the line, sleeps wait on it. Any
// thread may cancel; the job's thread sees it within one poll wake-up.
#pragma once

#include <atomic>

namespace kvarol {

class CancelToken {
 public:
  CancelToken();
  ~CancelToken();
  CancelToken(const CancelToken&) = delete;
  CancelToken& operator=(const CancelToken&) = delete;

  // Safe from any thread and from a signal handler; repeated calls do no
  // harm.
  void Cancel();
  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Ready for the next job: not cancelled, the descriptor drained.
  void Reset();
  // Readable (POLLIN) while the token is cancelled; -1 when no descriptor
  // could be made (waits then fall back to short slices).
  int fd() const { return fd_; }

 private:
  std::atomic<bool> cancelled_{false};
  int fd_ = -1;
};

}  // namespace kvarol
