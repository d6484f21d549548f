// Modem dialogue on an open port: decoding the modem's numeric result
// codes, and sending command strings or the escape sequence.
#pragma once

#include <chrono>
#include <cstdint>
#include <string_view>

#include "serial/line_clock.h"
#include "serial/port.h"

namespace kvarol {

// Reads a numeric result code ("0\r", "10\r", ...) character by character
// until a read delivers nothing, and decodes it into `modemReply`.
// IoStatus::Failure or IoStatus::Timeout when the first character fails or does not
// come; IoStatus::Timeout with `modemReply` unchanged when seven characters come
// (too long); IoStatus::Timeout with the three-digit value kept when a two- or
// three-digit code lacks its carriage return; else IoStatus::Done. Characters are
// not checked to be digits: each contributes its low four bits.
IoStatus ReadModemReply(Port& port, uint8_t& modemReply);

// Silence kept before and after the three "+" of the escape sequence: longer
// than a Hayes modem's guard time (S12, 1 s by default).
inline constexpr std::chrono::milliseconds kEscapeGuard{1100};
inline constexpr std::string_view kEscapeSequence = "+++";

// A string of two or more characters is written in one call; true only when
// all of it was written. A string of 0 or 1 characters sends the escape
// sequence instead: 1100 ms of silence, "+++" back to back in one write,
// 1100 ms of silence (a modem takes "+" characters as the escape only when
// they follow one another closer than its guard time). False when the
// write fails; the silence after it is then not waited. The guard times
// are kept whole even when the job is being cancelled: the escape is what
// an orderly end of a call is made of.
bool SendModemString(Port& port, std::string_view s, LineClock& clock);

}  // namespace kvarol
