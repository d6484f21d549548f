// The instrument protocol: request bytes and 7-byte frames (their checksum
// and three-byte floats are in archive/float24.h).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "archive/float24.h"
#include "archive/instrument_kind.h"

namespace kvarol {

// The request bytes are kept with the kind table (archive/instrument_kind.h),
// whose rows name their archive request.

// A 7-byte identification or value frame, bytes 1..7 (index 0 unused).
using Frame7 = std::array<uint8_t, 8>;

inline bool FrameChecksumOk(const Frame7& f) {
  return Checksum8(std::span<const uint8_t>(f.data() + 1, 6)) == f[7];
}
inline float FrameFirstValue(const Frame7& f) { return DecodeFloat24(f[1], f[2], f[3]); }
inline float FrameSecondValue(const Frame7& f) { return DecodeFloat24(f[4], f[5], f[6]); }
// Whether the second value of a frame is present: its most significant
// byte lies in 0x31..0x4F.
inline bool FrameSecondValuePlausible(const Frame7& f) { return f[6] > 0x30 && f[6] < 0x50; }

}  // namespace kvarol
