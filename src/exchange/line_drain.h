// Letting a line fall silent: the bytes that still come (a modem's reply
// to its initialisation, the rest of a frame the line held up) read and
// thrown away until a read brings nothing.
#pragma once

#include <chrono>
#include <cstddef>

#include "serial/line_clock.h"
#include "serial/port.h"

namespace kvarol {

// Reads and discards single bytes, each with the port's read time-out,
// until a read times out, fails or is cancelled; returns that last
// status. A line that keeps sending ends the drain after 256 bytes or
// 2 s, with Done.
inline constexpr size_t kDrainLimitBytes = 256;
inline constexpr std::chrono::milliseconds kDrainLimitTime{2000};
IoStatus DrainReplies(Port& port, LineClock& clock);

}  // namespace kvarol
