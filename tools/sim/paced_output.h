// What a simulated line has yet to send, and when: as fast as the other
// side takes it, or paced at 10 bits a byte and handed over in bursts as a
// UART's receive FIFO does. The pty and the TCP sites both send through one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

#include "sim/line_device.h"

namespace kvarol::sim {

class PacedOutput {
 public:
  // `burst`: paced output reaches the other side in bursts of up to this
  // many bytes, each when its last byte has crossed the line. `socket`:
  // written to a socket, whose other side may go without the process
  // getting SIGPIPE.
  PacedOutput(bool paced, size_t burst, bool socket = false) : paced_(paced), socket_(socket), burst_(burst) {}

  bool empty() const { return out_.empty(); }
  size_t size() const { return out_.size(); }
  void Clear() { out_.clear(); }
  void Queue(const std::vector<uint8_t>& bytes, SimClock::time_point now, uint32_t baud);
  // When the next burst is due (paced output only).
  SimClock::time_point NextBurstDue(uint32_t baud) const;
  // Whether something may be written at `now` (for poll: wait for room).
  bool Due(SimClock::time_point now, uint32_t baud) const { return !out_.empty() && (!paced_ || now >= NextBurstDue(baud)); }
  // Writes what is due at `now` to `fd` (a pty master or a socket); what
  // the descriptor does not take stays queued.
  void WriteDue(int fd, SimClock::time_point now, uint32_t baud);

 private:
  bool paced_;
  bool socket_;
  size_t burst_;
  std::deque<uint8_t> out_;
  SimClock::time_point nextDue_{};   // when the next queued byte has crossed the line
  SimClock::time_point lineFree_{};  // when the last byte sent has crossed it
};

}  // namespace kvarol::sim
