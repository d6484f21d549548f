#include "serial/modem_io.h"

#include <array>

namespace kvarol {

IoStatus ReadModemReply(Port& port, uint8_t& modemReply) {
  // Positions 1..7 of the reply at indices 0..6; unfilled ones read as
  // spaces.
  std::array<uint8_t, 7> reply;
  reply.fill(' ');
  uint8_t byte = 0;
  const IoStatus first = port.ReadByte(byte);
  if (first != IoStatus::Done) return first;
  reply[0] = byte;
  size_t count = 1;
  // A carriage return does not end the reply: only a read that brings
  // nothing does.
  while (count < reply.size() && port.ReadByte(byte) == IoStatus::Done) reply[count++] = byte;
  if (count == reply.size()) return IoStatus::Timeout;  // too long for a result code

  auto digit = [&](size_t i) { return reply[i] & 0x0F; };
  constexpr uint8_t kCr = 13;
  modemReply = static_cast<uint8_t>(digit(0));
  if (reply[1] == kCr || reply[1] == ' ') return IoStatus::Done;
  modemReply = static_cast<uint8_t>(10 * digit(0) + digit(1));
  if (reply[2] == kCr) return IoStatus::Done;
  modemReply = static_cast<uint8_t>(100 * digit(0) + 10 * digit(1) + digit(2));
  return reply[3] == kCr ? IoStatus::Done : IoStatus::Timeout;
}

bool SendModemString(Port& port, std::string_view s, LineClock& clock) {
  if (s.size() > 1) return port.WriteAll(s);
  clock.WaitFor(kEscapeGuard, nullptr);
  if (!port.WriteAll(kEscapeSequence)) return false;
  clock.WaitFor(kEscapeGuard, nullptr);
  return true;
}

}  // namespace kvarol
