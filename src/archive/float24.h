// Checksums and the three-byte float encoding of the instrument's bytes,
// shared by the line protocol and the archive decoders.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kvarol {

// 8-bit sum of the bytes, modulo 256.
uint8_t Checksum8(std::span<const uint8_t> bytes);

// Float24: b1, b2, b3 in the order of arrival are the upper three bytes of
// an IEEE-754 single-precision value whose lowest byte is zero.
float DecodeFloat24(uint8_t b1, uint8_t b2, uint8_t b3);
// The three upper bytes of `v` (the lowest mantissa byte is dropped).
std::array<uint8_t, 3> EncodeFloat24(float v);

}  // namespace kvarol
