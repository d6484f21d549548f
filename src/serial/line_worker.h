// The one owner of the serial line. A long-lived thread holds the open
// port between commands and runs one job at a time on it: a job is plain
// blocking code over the port, and no other thread ever touches the port.
// Any thread may ask the running job to stop; the job's waits wake at once
// and it makes its own orderly end.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "serial/cancel_token.h"
#include "serial/line_trace.h"
#include "serial/port.h"

namespace kvarol {

class LineWorker {
 public:
  // What a job works with: the line's port (kept open from one job to
  // the next unless a job closes it), the opener, and the job's token.
  class Line {
   public:
    Port* port() const { return port_.get(); }
    // Closes a port still open, then opens `portNumber` at `baud`. The
    // port is kept (and its waits tied to the job's token) only when the
    // status is Ok; otherwise it is closed again and `result.port` is
    // empty. An opening that waits (a network server) ends early when the
    // job's token fires, unless the line is shielded.
    OpenResult Open(int portNumber, uint32_t baud);
    void Close();
    bool IsOpen() const { return port_ != nullptr; }
    // Changes at every open, so that a command can tell whether the port
    // it opened is still the one on the line.
    uint64_t generation() const { return generation_; }

    const CancelToken& cancel() const { return *cancel_; }
    bool Cancelled() const { return cancel_->Cancelled(); }
    // From here on the port no longer sees the token: the orderly end of a
    // cancelled job (an escape sequence and a hang-up) must reach the line.
    void Shield();

   private:
    friend class LineWorker;
    Line(PortOpener& opener, const CancelToken& cancel) : opener_(opener), cancel_(&cancel) {}
    void BeginJob();
    std::shared_ptr<LineTrace> trace() const;

    mutable std::mutex traceMutex_;
    std::shared_ptr<LineTrace> trace_;

    PortOpener& opener_;
    const CancelToken* cancel_;
    std::unique_ptr<Port> port_;
    uint64_t generation_ = 0;
    bool shielded_ = false;
  };

  using Job = std::function<void(Line&)>;

  explicit LineWorker(PortOpener& opener);
  // Cancels a job still running, waits for it and closes the port.
  ~LineWorker();
  LineWorker(const LineWorker&) = delete;
  LineWorker& operator=(const LineWorker&) = delete;

  // Runs `job` on the worker, then `finished` there too once the worker is
  // free for the next job. False, and nothing run, while a job runs.
  bool Start(Job job, std::function<void()> finished = {});
  bool Busy() const { return busy_.load(std::memory_order_acquire); }
  // Asks the running job to stop; nothing happens when none runs. Safe
  // from any thread and from a signal handler.
  void Cancel() { if (Busy()) token_.Cancel(); }
  // Blocks until no job runs and the last one's `finished` has returned:
  // after it nothing of the worker touches what a job or its `finished`
  // refer to (a controller that goes waits so).
  void WaitIdle();
  // Every port opened from now on is traced to `trace` (null: no trace);
  // a port already open keeps what it had. Safe from any thread.
  void SetTrace(std::shared_ptr<LineTrace> trace);
  // Whether the line holds an open port (as the last job left it).
  bool PortOpen() const { return portOpen_.load(std::memory_order_acquire); }

 private:
  void Run();

  CancelToken token_;
  Line line_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  Job job_;
  std::function<void()> finished_;
  bool stop_ = false;
  bool finishing_ = false;  // `finished` of the last job runs (under mutex_)
  std::atomic<bool> busy_{false};
  std::atomic<bool> portOpen_{false};
  std::thread thread_;
};

// The name jobs know the worker's line by.
using Line = LineWorker::Line;

}  // namespace kvarol
