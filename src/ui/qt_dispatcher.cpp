#include "ui/qt_dispatcher.h"

namespace kvarol {

void QtDispatcher::Post(std::function<void()> fn) {
  QMetaObject::invokeMethod(this, std::move(fn), Qt::QueuedConnection);
}

}  // namespace kvarol
