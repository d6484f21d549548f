// The instrument protocol: request bytes, 7-byte frames, checksums and the
// three-byte float encoding.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kvarol {

enum : uint8_t {
  kRequestIdent = 33,       // "!": identification frame
  kRequestIdCode = 85,      // "U": instrument identifier code
  kRequestArchive = 29,     // archive over a direct link
  kRequestArchiveAlt = 30,  // archive of kind 4, and of every kind over modems
  kRequestValues = 31,      // current values
};

// 8-bit sum of the bytes, modulo 256.
uint8_t Checksum8(std::span<const uint8_t> bytes);

// Float24: b1, b2, b3 in the order of arrival are the upper three bytes of
// an IEEE-754 single-precision value whose lowest byte is zero.
float DecodeFloat24(uint8_t b1, uint8_t b2, uint8_t b3);
// The three upper bytes of `v` (the lowest mantissa byte is dropped).
std::array<uint8_t, 3> EncodeFloat24(float v);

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
