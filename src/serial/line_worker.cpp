/*
 * Runs jobs on a serial line one at a time, on a thread of its own. Start stores a job and wakes
 * the thread; Run lends it the Line, through which it opens and closes the port, and then calls
 * the finished callback. A port left open by one job is still there for the next, until it is
 * closed, replaced or the thread ends.
 */
#include "serial/line_worker.h"

namespace kvarol {

std::shared_ptr<LineTrace> LineWorker::Line::trace() const {
  // The copy keeps the trace alive for the caller even if SetTrace replaces it meanwhile.
  std::lock_guard lock(traceMutex_);
  return trace_;
}

OpenResult LineWorker::Line::Open(int portNumber, uint32_t baud) {
  Close();
  OpenResult r;
  {
    const OpeningCancelScope scope(shielded_ ? nullptr : cancel_);
    r = opener_.Open(portNumber, baud);
  }
  if (const auto trace = this->trace()) {
    if (r.status == OpenStatus::Ok && r.port) {
      trace->Opened(r.port->Target().empty() ? "COM" + std::to_string(portNumber) : r.port->Target(), baud);
      r.port = std::make_unique<TracedPort>(std::move(r.port), trace);
    } else {
      trace->OpenFailed(baud, r.error);
    }
  }
  if (r.status == OpenStatus::Ok && r.port) {
    port_ = std::move(r.port);
    ++generation_;
    port_->SetCancel(shielded_ ? nullptr : cancel_);
  } else {
    r.port.reset();  // a port opened half-way is closed again
  }
  return r;
}

void LineWorker::Line::Close() { port_.reset(); }

// Takes effect at the next Open; a port already open keeps the trace it was wrapped with.
void LineWorker::SetTrace(std::shared_ptr<LineTrace> trace) {
  std::lock_guard lock(line_.traceMutex_);
  line_.trace_ = std::move(trace);
}

// From here to the end of the job a cancel no longer reaches the port; BeginJob restores the
// token.
void LineWorker::Line::Shield() {
  shielded_ = true;
  if (port_) port_->SetCancel(nullptr);
}

void LineWorker::Line::BeginJob() {
  shielded_ = false;
  if (port_) port_->SetCancel(cancel_);
}

LineWorker::LineWorker(PortOpener& opener) : line_(opener, token_), thread_([this] { Run(); }) {}

LineWorker::~LineWorker() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  // Cancelled after stop_ is set: Start then refuses, so it cannot reset the token again.
  token_.Cancel();
  wake_.notify_all();
  thread_.join();
}

bool LineWorker::Start(Job job, std::function<void()> finished) {
  {
    std::lock_guard lock(mutex_);
    if (busy_.load(std::memory_order_relaxed) || stop_) return false;
    token_.Reset();
    job_ = std::move(job);
    finished_ = std::move(finished);
    busy_.store(true, std::memory_order_release);
  }
  wake_.notify_all();
  return true;
}

// Must not be called from a job or its finished callback, as it would wait for itself.
void LineWorker::WaitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return !busy_.load(std::memory_order_acquire) && !finishing_; });
}

void LineWorker::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    wake_.wait(lock, [this] { return stop_ || job_; });
    if (!job_) break;  // stopping with nothing to run
    Job job = std::move(job_);
    auto finished = std::move(finished_);
    // A moved-from function has an unspecified state, and the wait above tests job_, so it is
    // emptied explicitly.
    job_ = nullptr;
    finished_ = nullptr;
    lock.unlock();
    line_.BeginJob();
    job(line_);
    portOpen_.store(line_.IsOpen(), std::memory_order_release);
    lock.lock();
    // Free for the next job before `finished` runs (it may lead to one),
    // but not idle until it has returned.
    busy_.store(false, std::memory_order_release);
    if (finished) {
      finishing_ = true;
      lock.unlock();
      finished();
      lock.lock();
      finishing_ = false;
    }
    idle_.notify_all();
    if (stop_) break;
  }
  lock.unlock();
  line_.Close();
}

}  // namespace kvarol
