#include "ui/qt_dispatcher.h"

namespace kvarol {

void QtDispatcher::Post(std::function<void()> fn) {
  queue_.Post(std::move(fn));
  // One queued call per function: when a function opens a dialog (a
  // question of the job) and so an event loop of its own, the next call
  // runs the functions posted meanwhile there.
  QMetaObject::invokeMethod(this, "RunPosted", Qt::QueuedConnection);
}

void QtDispatcher::RunPosted() { queue_.RunPending(); }

}  // namespace kvarol
