// The window's end of the line worker: functions posted from the worker
// run on the window's thread, in order, through its event loop.
#pragma once

#include <QObject>
#include <functional>

#include "app/controller.h"
#include "app/dispatch_queue.h"

namespace kvarol {

class QtDispatcher : public QObject, public Dispatcher {
  Q_OBJECT

 public:
  explicit QtDispatcher(QObject* parent = nullptr) : QObject(parent) {}
  // Safe from any thread; what is still queued when this goes is dropped.
  void Post(std::function<void()> fn) override;

 private:
  // On the window's thread: runs what is queued.
  Q_INVOKABLE void RunPosted();

  // The functions wait in a queue of ours, under its std::mutex, and the
  // event loop is only asked by name to run it: what the worker did before
  // posting is then ordered before the function runs in a way
  // ThreadSanitizer can follow, which Qt's own hand-off of a functor (its
  // locks are not instrumented) is not.
  DispatchQueue queue_;
};

}  // namespace kvarol
