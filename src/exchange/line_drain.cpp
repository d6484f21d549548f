#include "exchange/line_drain.h"

namespace kvarol {

IoStatus DrainReplies(Port& port, LineClock& clock) {
  const auto deadline = clock.Now() + kDrainLimitTime;
  uint8_t byte = 0;
  IoStatus status;
  size_t taken = 0;
  while ((status = port.ReadByte(byte)) == IoStatus::Done) {
    // A line that keeps sending (a modem left on-line, a wrong device)
    // would never fall silent: the drain gives up after its bounds.
    if (++taken >= kDrainLimitBytes || clock.Now() >= deadline) break;
  }
  return status;
}

}  // namespace kvarol
