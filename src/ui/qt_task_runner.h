// Runs the blocking part of a command on a worker thread and its ending on
// the user-interface thread, so the window keeps painting meanwhile.
#pragma once

#include <QObject>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "app/main_view.h"

namespace kvarol {

class QtTaskRunner : public QObject, public TaskRunner {
  Q_OBJECT

 public:
  explicit QtTaskRunner(QObject* parent = nullptr) : QObject(parent) {}
  ~QtTaskRunner() override;

  void Run(std::function<void()> work, std::function<void()> done) override;
  void Post(std::function<void()> fn) override;

  // Waits for every running work to end, then runs what was posted and the
  // endings on this thread at once (used when the window closes).
  void Drain();
  bool Busy() const;

 private:
  void Flush();

  mutable std::mutex mutex_;
  std::vector<std::thread> threads_;
  std::deque<std::function<void()>> finished_;  // endings waiting for the UI thread
  int running_ = 0;
};

}  // namespace kvarol
