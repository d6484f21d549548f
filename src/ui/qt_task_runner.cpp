/*
 * Each Run starts a thread that does the work, queues its ending under mutex_ and asks the event
 * loop for Flush, which runs the endings on the runner's thread. The mutex guards finished_ and
 * running_ but not threads_, so Run, Flush and Drain belong on that one thread.
 */
#include "ui/qt_task_runner.h"

#include <QCoreApplication>
#include <QThread>

namespace kvarol {

QtTaskRunner::~QtTaskRunner() {
  // Endings not yet flushed are dropped here; Drain is the call that runs them.
  for (auto& t : threads_)
    if (t.joinable()) t.join();
}

void QtTaskRunner::Run(std::function<void()> work, std::function<void()> done) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++running_;
  }
  threads_.emplace_back([this, work = std::move(work), done = std::move(done)]() mutable {
    work();
    {
      std::lock_guard<std::mutex> lock(mutex_);
      finished_.push_back(std::move(done));
    }
    QMetaObject::invokeMethod(this, [this] { Flush(); }, Qt::QueuedConnection);
  });
}

void QtTaskRunner::Post(std::function<void()> fn) {
  if (QThread::currentThread() == thread()) {
    fn();
    return;
  }
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

bool QtTaskRunner::Busy() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return running_ > 0;
}

void QtTaskRunner::Flush() {
  for (;;) {
    std::function<void()> done;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (finished_.empty()) break;
      done = std::move(finished_.front());
      finished_.pop_front();
      --running_;
    }
    // Called without the lock, so an ending may itself call Busy or Run.
    done();
  }
  // Threads whose work has ended are joined; their endings have run.
  std::vector<std::thread> still;
  for (auto& t : threads_) {
    if (!t.joinable()) continue;
    bool ended;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The count covers all threads together: with two started and one finished it is 1, and both
      // are kept for a later Flush.
      ended = running_ == 0;
    }
    if (ended) {
      t.join();
    } else {
      still.push_back(std::move(t));
    }
  }
  threads_ = std::move(still);
}

void QtTaskRunner::Drain() {
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  threads_.clear();
  // What the work posted (progress) comes before its ending, as it would.
  QCoreApplication::sendPostedEvents(this, QEvent::MetaCall);
  Flush();
}

}  // namespace kvarol
