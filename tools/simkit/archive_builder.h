// Builds archive images and data files of every instrument kind field by
// field: for tests (edge cases) and for the instrument simulator (which
// sends Transmission()). Knows the layout; checks nothing.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "archive/archive_image.h"

namespace kvarol {

struct Stamp {
  int day = 1, month = 1, hour = 0, minute = 0;
};

struct TrailerDate {
  int day = 1, month = 1, year = 2004, hour = 0, minute = 0;
};

// Identification frame bytes 1..7 (index 0 unused, as in RunState): two
// three-byte floats and their 8-bit sum.
std::array<uint8_t, 8> MakeIdentFrame(float first, float second);
// The same, with the bytes of the two values given raw.
std::array<uint8_t, 8> MakeIdentFrame(std::array<uint8_t, 3> first, std::array<uint8_t, 3> second);

class ArchiveBuilder {
 public:
  // Archive of a kind (1..5) with every stored byte erased (255), the
  // trailer date 1 January 2004 00:00, a zero identification frame and
  // identifier code 0.
  explicit ArchiveBuilder(int kind);

  int Kind() const { return kind_; }
  uint16_t ArchiveSize() const { return archiveSize_; }

  // Raw access to the stored archive bytes (ArchiveSize - 1 of them).
  ArchiveBuilder& Set(size_t offset, uint8_t b);
  ArchiveBuilder& Set(size_t offset, std::initializer_list<uint8_t> bytes);
  ArchiveBuilder& Fill(uint8_t b);
  ArchiveBuilder& SetFloat24(size_t offset, float v);
  std::span<const uint8_t> Stored() const { return stored_; }
  std::vector<uint8_t>& MutableStored() { return stored_; }

  // ---- kinds 1 and 3 ----
  // Counters of 8 BCD digits; values above 99999999 are cut per pair.
  ArchiveBuilder& SetCounter(uint32_t value);
  ArchiveBuilder& SetReverseCounter(uint32_t value);
  ArchiveBuilder& SetRunTime(uint32_t hours, int minutes);
  ArchiveBuilder& SetMultiplierCode(uint8_t code);
  ArchiveBuilder& SetCounterMode(uint8_t mode);  // byte 984
  ArchiveBuilder& SetKind3FullScale(float m3h);  // offsets 34..36
  ArchiveBuilder& SetCause(int powerOffSlot, uint8_t code);
  // 8-byte slot: value in counter units, sign bit for negative values.
  ArchiveBuilder& SetSlot8(ArchiveTable table, int slot, int64_t value, int day, int month, int hour);
  ArchiveBuilder& EraseSlot8(ArchiveTable table, int slot);

  // ---- kinds 1, 3 and 5 ----
  ArchiveBuilder& SetInterruptionPointer(uint8_t p) { return Set(layout::kInterruptionPointer, p); }
  ArchiveBuilder& SetHourlyPointer(uint8_t p) { return Set(layout::kHourlyPointer, p); }
  ArchiveBuilder& SetDailyPointer(uint8_t p) { return Set(layout::kDailyPointer, p); }
  ArchiveBuilder& SetPowerOn(int slot, Stamp s);
  ArchiveBuilder& SetPowerOff(int slot, Stamp s);
  ArchiveBuilder& ErasePowerOff(int slot);  // day byte 255: first switch-on
  // Interruption number i as the listing reads it (slot mapping of the
  // kind and the current pointer): start in the power-off slot, end in the
  // power-on slot, and for kind 1 the cause.
  ArchiveBuilder& SetInterruption(int i, Stamp start, Stamp end, uint8_t cause = 0);
  ArchiveBuilder& SetFirstSwitchOn(int i, Stamp end);

  // ---- kind 5 ----
  ArchiveBuilder& SetSlot7(ArchiveTable table, int slot, float value, int day, int month, int hour);
  ArchiveBuilder& EraseSlot7(ArchiveTable table, int slot);
  ArchiveBuilder& SetLevelScales(float level, float volume);  // offsets 888, 1021

  // Entry at listing position i (1 = newest) under the current pointer,
  // kind-dependent slot size.
  ArchiveBuilder& SetEntry(ArchiveTable table, int i, double value, int day, int month, int hour);

  // ---- kind 4 ----
  ArchiveBuilder& SetSeries(int k, uint16_t first, float diameter, uint8_t fluid, uint8_t life,
                            uint8_t period, uint8_t length);
  ArchiveBuilder& SetSeriesFirst(int k, uint16_t first);
  // Sample j with its stamp given as decimal numbers (stored as BCD).
  ArchiveBuilder& SetSample(int j, float flow, Stamp at);
  ArchiveBuilder& EraseSample(int j);  // byte 3 = 255

  // ---- trailer ----
  ArchiveBuilder& SetReportDate(TrailerDate d) {
    date_ = d;
    return *this;
  }
  ArchiveBuilder& SetIdentFrame(const std::array<uint8_t, 8>& frame) {
    ident_ = frame;
    return *this;
  }
  ArchiveBuilder& SetIdCode(uint8_t code) {
    idCode_ = code;
    return *this;
  }
  TrailerDate ReportDate() const { return date_; }
  uint8_t IdCode() const { return idCode_; }

  // What the instrument sends: the stored bytes and their 8-bit sum.
  std::vector<uint8_t> Transmission() const;
  // Data file as a direct readout writes it (stored bytes + trailer).
  std::vector<uint8_t> DirectFile() const;
  // Data file as a modem readout writes it (kinds 1, 3 and 5).
  std::vector<uint8_t> ModemFile() const;

 private:
  size_t SlotOffset8(ArchiveTable t, int slot) const;
  size_t SlotOffset7(ArchiveTable t, int slot) const;
  void AppendDate(std::vector<uint8_t>& f) const;

  int kind_;
  uint16_t archiveSize_;
  std::vector<uint8_t> stored_;
  TrailerDate date_;
  std::array<uint8_t, 8> ident_{};
  uint8_t idCode_ = 0;
};

// A plausible archive of kind 1, 3, 4 or 5 (kind 2: random bytes) made
// from `seed`: counters, interruptions ending in the first switch-on,
// hourly and daily archives with an occasional missing period, or for kind
// 4 several measurement series. `fullMemory` makes the kind-4 series fill
// all 4060 sample records. The same seed always gives the same archive.
ArchiveBuilder MakeRealisticArchive(int kind, uint32_t seed, bool fullMemory = false);

}  // namespace kvarol
