/*
 * Sums bytes modulo 256 and moves floats by bit pattern, so encoding truncates the mantissa
 * instead of rounding.
 */
#include "archive/float24.h"

#include <cstring>

namespace kvarol {

uint8_t Checksum8(std::span<const uint8_t> bytes) {
  uint8_t sum = 0;
  for (uint8_t b : bytes) sum = uint8_t(sum + b);
  return sum;
}

float DecodeFloat24(uint8_t b1, uint8_t b2, uint8_t b3) {
  // 0, 128, 63 assemble to 0x3F800000, which is 1.0.
  uint32_t bits = uint32_t(b1) << 8 | uint32_t(b2) << 16 | uint32_t(b3) << 24;
  float v;
  std::memcpy(&v, &bits, sizeof v);
  return v;
}

std::array<uint8_t, 3> EncodeFloat24(float v) {
  uint32_t bits;
  std::memcpy(&bits, &v, sizeof bits);
  return {uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)};
}

}  // namespace kvarol
