// The longest pause between two ticks of a 10 ms timer on the window's
// thread: how long the window stopped answering while something ran.
#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace kvarol {

class GapProbe {
 public:
  GapProbe() {
    timer_.setInterval(10);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const qint64 now = clock_.elapsed();
      if (ticks_++ > 0) longest_ = std::max(longest_, now - last_);
      last_ = now;
    });
    clock_.start();
    timer_.start();
  }
  int ticks() const { return ticks_; }
  qint64 longest() const { return longest_; }
  qint64 elapsed() const { return clock_.elapsed(); }

 private:
  QTimer timer_;
  QElapsedTimer clock_;
  qint64 last_ = 0, longest_ = 0;
  int ticks_ = 0;
};

}  // namespace kvarol
