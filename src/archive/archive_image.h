// Layout of a data file (ArchiveImage): the archive as the instrument sent
// it, without its checksum byte, followed by the trailer the program adds.
// Field encodings, offsets, accepted file lengths and the ring-buffer slot
// mapping live here; the decoders and reports build on them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "archive/float24.h"
#include "archive/report_types.h"

namespace kvarol {

// Three-byte floats (DecodeFloat24, EncodeFloat24) are those of the
// instrument protocol; this reads b1..b3 at p[0..2].
float DecodeFloat24(const uint8_t* p);

// One BCD byte: 10 * high nibble + low nibble, no range test (255 -> 165).
inline int Bcd(uint8_t b) { return 10 * (b >> 4) + (b & 0x0F); }
// A BCD byte for 0..99 (used by builders); higher values are cut to 99.
uint8_t ToBcd(int v);
// `count` BCD bytes, least significant pair first: sum BCD(p[k]) * 100^k.
int64_t BcdNumber(const uint8_t* p, int count);

// Byte at `offset` of `bytes`, or `fallback` when it lies outside.
inline uint8_t ByteAt(std::span<const uint8_t> bytes, size_t offset, uint8_t fallback = 255) {
  return offset < bytes.size() ? bytes[offset] : fallback;
}
inline uint16_t U16At(std::span<const uint8_t> bytes, size_t offset) {
  return static_cast<uint16_t>(ByteAt(bytes, offset) | (ByteAt(bytes, offset + 1) << 8));
}

namespace layout {
// Stored archive sizes (ArchiveSize - 1) of the interpreted layouts.
inline constexpr size_t kFlowStored = 1025;      // kinds 1 and 3
inline constexpr size_t kLevelStored = 1024;     // kind 5
inline constexpr size_t kPortableStored = 32588; // kind 4

// 1026- and 1025-byte archives.
inline constexpr size_t kCounter = 0;
inline constexpr size_t kRunMinutes = 4;
inline constexpr size_t kRunHours = 5;
inline constexpr size_t kReverseCounter = 8;
inline constexpr size_t kKind3FullScale = 34;
inline constexpr size_t kInterruptionPointer = 93;
inline constexpr size_t kHourlyPointer = 94;
inline constexpr size_t kDailyPointer = 95;
inline constexpr size_t kPowerOnTable = 96;
inline constexpr size_t kPowerOffTable = 296;
inline constexpr int kInterruptionSlots = 50;
inline constexpr int kInterruptionPositions = 49;
inline constexpr size_t kCauseTable = 944;
inline constexpr size_t kCounterMode = 984;
inline constexpr size_t kMultiplierCode = 1024;
inline constexpr size_t kHourly8 = 496;
inline constexpr size_t kDaily8 = 696;
inline constexpr size_t kHourly7 = 496;
inline constexpr size_t kDaily7 = 671;
inline constexpr size_t kLevelFullScaleLevel = 888;
inline constexpr size_t kLevelFullScaleValue = 1021;
inline constexpr int kHourlySlots = 25;
inline constexpr int kDailySlots = 31;

// Kind 4.
inline constexpr int kSeriesCount = 12;
inline constexpr size_t kSeriesHeaderSize = 9;
inline constexpr size_t kSamples = 108;
inline constexpr size_t kSampleSize = 8;
inline constexpr int kSampleCount = 4060;
inline constexpr uint16_t kUnusedSeries = 65535;
inline constexpr size_t SeriesHeader(int k0) { return kSeriesHeaderSize * static_cast<size_t>(k0); }
inline constexpr size_t Sample(int j) { return kSamples + kSampleSize * static_cast<size_t>(j); }
}  // namespace layout

// File lengths a report generator accepts for a kind's report and the
// run state's ArchiveSize n: flowmeter n + 9 or n + 10, level meter n + 12
// or n + 13, portable exactly n + 1. A length is also refused when n - 1
// stored bytes could not hold the report's whole layout (a run state whose
// ArchiveSize does not match its kind), so that nothing is ever read
// outside the stored archive. Nothing longer than ArchiveBuffer (32700
// bytes) is ever accepted.
bool AcceptedFileLength(ReportChoice report, uint16_t archiveSize, size_t fileLength);

// Offset of trailer byte T0 in a file: right after the n - 1 stored bytes.
inline size_t TrailerOffset(uint16_t archiveSize) { return archiveSize > 0 ? archiveSize - 1u : 0; }

// Which hourly or daily table of a 1025/1026-byte archive.
enum class ArchiveTable { Hourly, Daily };

struct SlotPair {
  int slot;      // d: slot of the position
  int previous;  // e: slot of the entry before it in time
};

// Slot of listing position i (1 = newest, 1..N) of a ring table of N slots
// whose newest slot is `pointer`. With `erasedMeansSlotZero` (8-byte
// tables) the pointer 255 maps every position to slot 0. Any other pointer
// of N or above gives no slot: the table is treated as empty.
std::optional<SlotPair> EntrySlots(uint8_t pointer, int i, int slots, bool erasedMeansSlotZero);

struct InterruptionSlots {
  int powerOn;   // c: holds the end of the interruption
  int powerOff;  // c - 1 (49 when c = 0): holds its start (and kind 1's cause)
};

// Slots of interruption number i (1..49) for pointer Q. Kinds 1 and 5 (and
// any kind but 3): the pointer is the next slot to be written; kind 3: it
// is the newest power-on slot. A pointer above 49 gives no slots.
std::optional<InterruptionSlots> InterruptionSlotsOf(uint8_t pointer, int i, int kind);

}  // namespace kvarol
