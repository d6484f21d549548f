/*
 * Builds a stored archive in memory from a kind and a seed, without a clock or random numbers, so
 * the same pair gives the same bytes. One of three builders is picked by kind, with kinds 1 and 3
 * sharing one; each starts from a block of 255s, the erased state, and writes only the tables it
 * fills. Times come from a small calendar that is stepped back from the newest reading in the ring
 * tables and forward in the interruptions and series. The ring pointers are written separately
 * from the tables and have to agree with the slots used there.
 */
#include "sim/plain_archive.h"

#include <cstring>

#include "archive/archive_image.h"

namespace kvarol::sim {

namespace {

namespace L = kvarol::layout;

// Calendar steps without a calendar library: 28-day months are enough for
// a plausible archive.
struct Stamp {
  // The starting moment, 15 March 12:00, is the time of the newest hourly and daily reading. No
  // year is kept, so December simply wraps to January.
  int minute = 0, hour = 12, day = 15, month = 3;
  // Works in both directions and carries into the day: 12:00 plus 30 hours is 42, so 18:00 on the
  // next day; 0:00 minus one hour is 23:00 on the day before.
  void AddHours(int h) {
    hour += h;
    while (hour >= 24) {
      hour -= 24;
      AddDays(1);
    }
    while (hour < 0) {
      hour += 24;
      AddDays(-1);
    }
  }
  // Day 15 minus 20 is -5, which becomes day 23 of the previous month.
  void AddDays(int d) {
    day += d;
    while (day > 28) {
      day -= 28;
      month = month % 12 + 1;
    }
    while (day < 1) {
      day += 28;
      month = month == 1 ? 12 : month - 1;
    }
  }
};

void PutFloat(std::vector<uint8_t>& a, size_t at, float v) {
  const auto b = EncodeFloat24(v);
  std::memcpy(&a[at], b.data(), 3);
}

// Two decimal digits per byte, lowest pair first: 1234567 in 4 bytes is stored as the pairs 67,
// 45, 23, 01. Digits beyond `bytes` pairs are dropped.
void PutBcdNumber(std::vector<uint8_t>& a, size_t at, int64_t v, int bytes) {
  for (int k = 0; k < bytes; ++k) {
    a[at + k] = ToBcd(static_cast<int>(v % 100));
    v /= 100;
  }
}

// Interruptions of kinds 1, 3 and 5: `count` power-off/power-on pairs in
// slots 0.., the ring pointer naming the next slot to write (kind 3: the
// newest power-on slot).
void PutInterruptions(std::vector<uint8_t>& a, int kind, int count, uint32_t seed) {
  // Starts on 5 March and only moves forward, so a higher slot holds a later interruption. With
  // seed 1 the first step is 31 hours: power goes off on 6 March at 19:05 and returns at 20:20.
  Stamp t;
  t.AddDays(-10);
  for (int s = 0; s < count; ++s) {
    // Power-off slot s holds a start; power-on slot s + 1 its end.
    const size_t off = L::kPowerOffTable + 4 * static_cast<size_t>(s);
    // The shift by one leaves power-on slot 0 free for the first switch-on, written after the
    // loop.
    const size_t on = L::kPowerOnTable + 4 * static_cast<size_t>(s + 1);
    t.AddHours(30 + static_cast<int>((seed + s) % 17));
    a[off] = ToBcd(t.minute + 5);
    a[off + 1] = ToBcd(t.hour);
    a[off + 2] = ToBcd(t.day);
    a[off + 3] = ToBcd(t.month);
    t.AddHours(1 + s % 3);
    a[on] = ToBcd(t.minute + 20);
    a[on + 1] = ToBcd(t.hour);
    a[on + 2] = ToBcd(t.day);
    a[on + 3] = ToBcd(t.month);
    if (kind == 1) a[L::kCauseTable + s] = static_cast<uint8_t>(s % 3);
  }
  // The first switch-on: power-on slot 0 after an erased power-off slot 49.
  a[L::kPowerOnTable] = ToBcd(0);
  // 1 March 9:00 lies before the first interruption, which keeps the power-on table in time order.
  a[L::kPowerOnTable + 1] = ToBcd(9);
  a[L::kPowerOnTable + 2] = ToBcd(1);
  a[L::kPowerOnTable + 3] = ToBcd(3);
  // With 6 pairs the newest power-on slot is 6, so kind 3 stores 6 and kind 1 stores 7.
  a[L::kInterruptionPointer] = static_cast<uint8_t>(kind == 3 ? count : count + 1);
}

std::vector<uint8_t> FlowArchive(int kind, uint32_t seed) {
  std::vector<uint8_t> a(L::kFlowStored, 255);
  const int64_t counter = 1234567 + seed % 1000;
  PutBcdNumber(a, L::kCounter, counter, 4);
  a[L::kRunMinutes] = ToBcd(37);
  PutBcdNumber(a, L::kRunHours, 2345, 3);
  if (kind == 3) PutFloat(a, L::kKind3FullScale, 100.0f);
  PutInterruptions(a, kind, 6, seed);

  // Hourly table: 25 slots, newest in slot 12; daily: 31 slots, newest in 20.
  auto fill = [&](size_t base, int slots, int newest, bool hourly) {
    // Walks from the newest slot back in time and round the ring: with 25 slots and the newest at
    // 12, i = 13 gives -1, which becomes slot 24, and the oldest reading lands in slot 13.
    Stamp t;
    int64_t value = counter;
    for (int i = 0; i < slots; ++i) {
      int slot = newest - i;
      if (slot < 0) slot += slots;
      const size_t at = base + 8 * static_cast<size_t>(slot);
      PutBcdNumber(a, at, value, 4);
      a[at + 4] = 0;
      a[at + 5] = ToBcd(t.hour);
      a[at + 6] = ToBcd(t.day);
      a[at + 7] = ToBcd(t.month);
      // Going back in time the reading falls by 40 to 54 an hour or 1000 to 1199 a day, so read
      // forwards the counter rises, and the newest entry equals the current counter.
      value -= hourly ? 40 + (seed + i) % 15 : 1000 + (seed + 7 * i) % 200;
      if (hourly)
        t.AddHours(-1);
      else
        t.AddDays(-1);
    }
  };
  fill(L::kHourly8, L::kHourlySlots, 12, true);
  fill(L::kDaily8, L::kDailySlots, 20, false);
  // Both pointers must equal the `newest` arguments of the two calls above, or the order of the
  // readings would be broken at the wrong slot.
  a[L::kHourlyPointer] = 12;
  a[L::kDailyPointer] = 20;
  // b2 and b3 of the full-scale flow (0.03125 m3/s), as instruments keep them.
  const auto fs = EncodeFloat24(0.03125f);
  a[1022] = fs[1];
  a[1023] = fs[2];
  a[L::kMultiplierCode] = 2;
  return a;
}

std::vector<uint8_t> LevelArchive(uint32_t seed) {
  std::vector<uint8_t> a(L::kLevelStored, 255);
  PutInterruptions(a, 5, 4, seed);
  auto fill = [&](size_t base, int slots, int newest, bool hourly) {
    Stamp t;
    for (int i = 0; i < slots; ++i) {
      int slot = newest - i;
      if (slot < 0) slot += slots;
      // Records are 7 bytes here, not 8, because a 3-byte float takes the place of the 4-byte
      // counter.
      const size_t at = base + 7 * static_cast<size_t>(slot);
      // Independent readings from 1.50 to 1.99, not a running total, and below the full scale of
      // 4.0 written further down.
      PutFloat(a, at, 1.5f + 0.01f * static_cast<float>((seed + 3 * i) % 50));
      a[at + 3] = 0;
      a[at + 4] = ToBcd(t.hour);
      a[at + 5] = ToBcd(t.day);
      a[at + 6] = ToBcd(t.month);
      if (hourly)
        t.AddHours(-1);
      else
        t.AddDays(-1);
    }
  };
  fill(L::kHourly7, L::kHourlySlots, 7, true);
  fill(L::kDaily7, L::kDailySlots, 3, false);
  a[L::kHourlyPointer] = 7;
  a[L::kDailyPointer] = 3;
  PutFloat(a, L::kLevelFullScaleLevel, 4.0f);
  PutFloat(a, L::kLevelFullScaleValue, 10000.0f);
  return a;
}

std::vector<uint8_t> PortableArchive(uint32_t seed) {
  std::vector<uint8_t> a(L::kPortableStored, 255);
  // Three series of 40, 60 and 30 samples; the rest of the headers unused.
  const int lengths[] = {40, 60, 30};
  // Index of the series' first sample in the sample table that all series share: 0, 40 and 100 for
  // the three, stored in the header low byte first.
  int first = 0;
  Stamp t;
  t.AddDays(-5);
  for (int k = 0; k < 3; ++k) {
    const size_t h = L::SeriesHeader(k);
    a[h] = static_cast<uint8_t>(first & 0xFF);
    a[h + 1] = static_cast<uint8_t>(first >> 8);
    PutFloat(a, h + 2, 100.0f + 50.0f * static_cast<float>(k));
    a[h + 5] = static_cast<uint8_t>(1 + k % 4);
    a[h + 6] = static_cast<uint8_t>(1 + k % 6);
    a[h + 7] = 10;
    a[h + 8] = 8;
    for (int j = 0; j < lengths[k]; ++j) {
      const size_t s = L::Sample(first + j);
      PutFloat(a, s, 20.0f + 5.0f * static_cast<float>(k) + 0.1f * static_cast<float>((seed + j) % 30));
      a[s + 3] = 0;
      a[s + 4] = ToBcd((10 * j) % 60);
      a[s + 5] = ToBcd(t.hour);
      a[s + 6] = ToBcd(t.day);
      a[s + 7] = ToBcd(t.month);
      // Samples are 10 minutes apart. The hour moves on after the sample at minute 50, so that the
      // next one, at minute 0, already carries the new hour.
      if ((10 * (j + 1)) % 60 == 0) t.AddHours(1);
    }
    first += lengths[k];
    // The minutes start again from 0 in each series while the hour is carried over. The first
    // series ends at 18:30 with the hour at 18, so without this extra day the second would start
    // before that, at 18:00.
    t.AddDays(1);
  }
  return a;
}

}  // namespace

std::vector<uint8_t> PlainArchive(int kind, uint32_t seed) {
  switch (kind) {
    case 1:
    case 3: return FlowArchive(kind, seed);
    case 5: return LevelArchive(seed);
    case 4: return PortableArchive(seed);
    default: return {};
  }
}

}  // namespace kvarol::sim
