/*
 * Holds the bytes a simulated line has yet to send and writes them when they are due. Queue starts
 * the timetable when nothing was waiting, NextBurstDue says when enough bytes have crossed, and
 * WriteDue sends them and moves the timetable on by what the descriptor took.
 */
#include "sim/paced_output.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace kvarol::sim {

namespace {

std::chrono::nanoseconds ByteTime(uint32_t baud) { return std::chrono::nanoseconds(10'000'000'000LL / baud); }

}  // namespace

void PacedOutput::Queue(const std::vector<uint8_t>& bytes, SimClock::time_point now, uint32_t baud) {
  if (bytes.empty()) return;
  // Starting no earlier than lineFree_ keeps a new reply from overlapping the last byte sent.
  if (out_.empty()) nextDue_ = std::max(now, lineFree_) + ByteTime(baud);
  out_.insert(out_.end(), bytes.begin(), bytes.end());
}

SimClock::time_point PacedOutput::NextBurstDue(uint32_t baud) const {
  const size_t burst = std::min(std::max<size_t>(burst_, 1), out_.size());
  return nextDue_ + ByteTime(baud) * static_cast<long>(burst - 1);
}

void PacedOutput::WriteDue(int fd, SimClock::time_point now, uint32_t baud) {
  size_t count = out_.size();
  if (paced_) {
    if (now < NextBurstDue(baud)) return;
    const auto bt = ByteTime(baud);
    // At 2400 baud a byte takes about 4.17 ms, so 10 ms after nextDue_ the count is 1 + 2 = 3.
    count = std::min<size_t>(count, 1 + static_cast<size_t>((now - nextDue_) / bt));
  }
  // The deque is not contiguous: copy what goes out now.
  uint8_t chunk[4096];
  count = std::min(count, sizeof chunk);
  std::copy_n(out_.begin(), count, chunk);
  const ssize_t n = socket_ ? ::send(fd, chunk, count, MSG_NOSIGNAL) : ::write(fd, chunk, count);
  if (n <= 0) return;  // full: poll waits for room
  out_.erase(out_.begin(), out_.begin() + n);
  if (paced_) {
    // Advances by the n bytes written, so a partial write leaves the rest on schedule.
    lineFree_ = nextDue_ + ByteTime(baud) * (n - 1);
    nextDue_ = lineFree_ + ByteTime(baud);
  } else {
    lineFree_ = now;
  }
}

}  // namespace kvarol::sim
