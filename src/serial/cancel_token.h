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

// The token of the job that opens a port on this thread, for as long as
// the scope lives. The line worker sets it around its opener's call, so
// that an opening that waits (a network connection, a server's answer)
// ends when the job is cancelled, whichever openers stand between.
class OpeningCancelScope {
 public:
  explicit OpeningCancelScope(const CancelToken* cancel);
  ~OpeningCancelScope();
  OpeningCancelScope(const OpeningCancelScope&) = delete;
  OpeningCancelScope& operator=(const OpeningCancelScope&) = delete;

  // The token of the innermost scope of this thread; null outside any.
  static const CancelToken* Current();

 private:
  const CancelToken* outer_;
};

}  // namespace kvarol
