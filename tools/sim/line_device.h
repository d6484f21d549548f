// What the pseudo-terminal loop of kvarol-sim drives: something on the far
// end of a serial line that answers the bytes it receives. The instrument
// is one; a modem with a remote adapter can wrap an instrument and be
// another.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kvarol::sim {

using SimClock = std::chrono::steady_clock;

class LineDevice {
 public:
  virtual ~LineDevice() = default;
  // Bytes that came from the computer at `now`; returns the bytes to send
  // back, in order.
  virtual std::vector<uint8_t> Receive(std::span<const uint8_t> bytes, SimClock::time_point now) = 0;
  // A device that acts on silence (a modem's guard time) names the moment
  // it wants to be woken; Wake returns what it sends then.
  virtual std::optional<SimClock::time_point> WakeAt() const { return std::nullopt; }
  virtual std::vector<uint8_t> Wake(SimClock::time_point /*now*/) { return {}; }
  // Line speed to pace the output at when the line does not tell one.
  virtual uint32_t DefaultBaud() const = 0;
  // True when the device wants the line gone once its output is sent (a
  // cable pulled or an adapter unplugged mid-transfer).
  virtual bool HangUpRequested() const { return false; }
};

}  // namespace kvarol::sim
