#include "serial/line_clock.h"

#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace kvarol {

bool SteadyLineClock::WaitUntil(TimePoint deadline, const CancelToken* cancel) {
  using std::chrono::milliseconds;
  for (;;) {
    if (cancel && cancel->Cancelled()) return false;
    const auto now = Clock::now();
    if (now >= deadline) return true;
    const auto left = std::chrono::ceil<milliseconds>(deadline - now);
    if (!cancel || cancel->fd() < 0) {
      // Without a descriptor to wait on, sleep in slices short enough for
      // a cancel to be seen in time.
      std::this_thread::sleep_for(cancel ? std::min(left, milliseconds(20)) : left);
      continue;
    }
    pollfd p{cancel->fd(), POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 60'000)));
    if (r < 0 && errno != EINTR) std::this_thread::sleep_for(std::min(left, milliseconds(20)));
  }
}

}  // namespace kvarol
