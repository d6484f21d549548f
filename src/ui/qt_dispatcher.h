// The window's end of the line worker: functions posted from the worker
// run on the window's thread, in order, through its event loop.
#pragma once

#include <QObject>
#include <functional>

#include "app/controller.h"

namespace kvarol {

class QtDispatcher : public QObject, public Dispatcher {
  Q_OBJECT

 public:
  explicit QtDispatcher(QObject* parent = nullptr) : QObject(parent) {}
  // Safe from any thread; what is still queued when this goes is dropped.
  void Post(std::function<void()> fn) override;
};

}  // namespace kvarol
