// Modem dialogue on an open port: decoding the modem's numeric result
// codes, and sending command strings or the escape sequence.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "serial/port.h"

namespace kvarol {

// Reads a numeric result code ("0\r", "10\r", ...) character by character
// until a read delivers nothing, and decodes it into `modemReply`.
// kIoFailure or kIoTimeout when the first character fails or does not
// come; kIoTimeout with `modemReply` unchanged when seven characters come
// (too long); kIoTimeout with the three-digit value kept when a two- or
// three-digit code lacks its carriage return; else kIoDone. Characters are
// not checked to be digits: each contributes its low four bits.
uint8_t ReadModemReply(Port& port, uint8_t& modemReply);

// The waits of the escape sequence go through this, so that tests need not
// spend real seconds.
class Sleeper {
 public:
  virtual ~Sleeper() = default;
  virtual void SleepFor(std::chrono::milliseconds duration) = 0;
};

// Sleeps on the monotonic clock: a wall-clock step does not shorten or
// stretch the wait, and an early wake-up sleeps again until the deadline.
class SteadySleeper : public Sleeper {
 public:
  void SleepFor(std::chrono::milliseconds duration) override;
};

// Silence kept before and after the three "+" of the escape sequence: longer
// than a Hayes modem's guard time (S12, 1 s by default).
inline constexpr std::chrono::milliseconds kEscapeGuard{1100};
inline constexpr std::string_view kEscapeSequence = "+++";

// A string of two or more characters is written in one call; true only when
// all of it was written. A string of 0 or 1 characters sends the escape
// sequence instead: 1100 ms of silence, "+++" back to back in one write,
// 1100 ms of silence (a modem takes "+" characters as the escape only when
// they follow one another closer than its guard time). False when the
// write fails; the silence after it is then not waited.
bool SendModemString(Port& port, std::string_view s, Sleeper& sleeper);

}  // namespace kvarol
