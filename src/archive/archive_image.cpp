/*
 * Decodes archive bytes into numbers, checks file lengths and finds the ring-buffer slot of a
 * listing position. Positions count back from the pointer and wrap at the table's end; the slot
 * before is returned too, and an unusable pointer or position gives nullopt.
 */
#include "archive/archive_image.h"

#include "archive/instrument_kind.h"

namespace kvarol {

float DecodeFloat24(const uint8_t* p) { return DecodeFloat24(p[0], p[1], p[2]); }

uint8_t ToBcd(int v) {
  if (v < 0) v = 0;
  if (v > 99) v = 99;
  return static_cast<uint8_t>(((v / 10) << 4) | (v % 10));
}

int64_t BcdNumber(const uint8_t* p, int count) {
  // Bytes 0x34 0x12 give 34 + 12 * 100 = 1234.
  int64_t sum = 0;
  int64_t scale = 1;
  for (int k = 0; k < count; ++k) {
    sum += Bcd(p[k]) * scale;
    scale *= 100;
  }
  return sum;
}

bool AcceptedFileLength(ReportChoice report, uint16_t archiveSize, size_t fileLength) {
  const size_t n = archiveSize;
  if (fileLength > kArchiveBufferSize) return false;
  switch (report) {
    case ReportChoice::Flowmeter:
      // With n = 1026, lengths 1035 and 1036 pass.
      return n >= layout::kFlowStored + 1 && (fileLength == n + 9 || fileLength == n + 10);
    case ReportChoice::Level:
      return n >= layout::kLevelStored + 1 && (fileLength == n + 12 || fileLength == n + 13);
    case ReportChoice::Portable:
      return n >= layout::kPortableStored + 1 && fileLength == n + 1;
    case ReportChoice::None:
      return false;
  }
  return false;
}

std::optional<SlotPair> EntrySlots(uint8_t pointer, int i, int slots, bool erasedMeansSlotZero) {
  // Must come before the range test, which would refuse 255.
  if (erasedMeansSlotZero && pointer == 255) return SlotPair{0, slots - 1};
  if (pointer >= slots || i < 1 || i > slots) return std::nullopt;
  const int back = i - 1;
  // Pointer 2 of 25 slots: position 3 gives slot 0 with previous 24; position 4 wraps to slot 24
  // with previous 23.
  const int d = back <= pointer ? pointer - back : pointer + slots - back;
  const int e = d == 0 ? slots - 1 : d - 1;
  return SlotPair{d, e};
}

std::optional<InterruptionSlots> InterruptionSlotsOf(uint8_t pointer, int i, int kind) {
  constexpr int kSlots = layout::kInterruptionSlots;
  if (pointer >= kSlots || i < 1 || i > layout::kInterruptionPositions) return std::nullopt;
  const int back = KindInfo(kind).interruptionsFromBeforePointer ? i - 1 : i;
  const int c = back <= pointer ? pointer - back : pointer + kSlots - back;
  return InterruptionSlots{c, c == 0 ? kSlots - 1 : c - 1};
}

}  // namespace kvarol
