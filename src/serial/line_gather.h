// How long a block read lets bytes gather before it wakes. A line paced
// at its speed hands over one byte per byte time; waking for each of them
// costs more than the reading. A block read asks the driver (VMIN) or the
// socket (SO_RCVLOWAT) to wake it only when a few of them are there, and
// if they have not all come by the time they should have (a pause), takes
// what is there and waits for the next byte alone again. The settle time
// bounds how late a pause is seen, so it stays well inside the read
// time-out.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>

namespace kvarol {

// Bytes a wake-up should find, in time on the line.
inline constexpr std::chrono::microseconds kGatherSpan{16'000};
// A pause is seen at most this fraction of the read time-out late.
inline constexpr int kGatherTimeoutShare = 4;

struct Gather {
  size_t bytes = 1;                   // 1: wake for every byte
  std::chrono::microseconds span{};    // how long `bytes` take on the line
  std::chrono::microseconds settle{};  // how long they may take to come
};

// The gathering for a read of `need` more bytes on a line at `baud` (0:
// unknown) with a read time-out of `timeoutMs`, at most `most` bytes.
inline Gather GatherFor(uint32_t baud, int timeoutMs, size_t need, size_t most) {
  Gather g;
  if (baud == 0 || timeoutMs <= 0) return g;
  const std::chrono::microseconds byteTime{10'000'000 / baud};
  if (byteTime.count() <= 0) return g;
  // Twice the bytes' time on the line and a little for the sender's and
  // the scheduler's delays.
  auto settle = [&](size_t bytes) { return 2 * byteTime * static_cast<long>(bytes) + std::chrono::microseconds(2000); };
  size_t bytes = std::min({need, most, static_cast<size_t>(kGatherSpan / byteTime)});
  const std::chrono::microseconds limit{1000LL * timeoutMs / kGatherTimeoutShare};
  while (bytes > 1 && settle(bytes) > limit) bytes /= 2;
  if (bytes <= 1) return g;
  g.bytes = bytes;
  g.span = byteTime * static_cast<long>(bytes);
  g.settle = settle(bytes);
  return g;
}

}  // namespace kvarol
