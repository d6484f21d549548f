/*
 * Composes byte images of instrument archives and wraps them as a transmission, a direct-readout
 * file or a modem file. Field setters write through the bounds-checked Set and return the builder
 * for chaining. Entries and interruptions are placed by listing position, which is turned into a
 * ring slot through the pointer byte already stored, so a table's pointer has to be set before its
 * entries. The date, identification frame and identifier code live outside the stored bytes and
 * reach the output only through file trailers. MakeRealisticArchive drives the same setters from
 * one seeded generator, so an added or moved draw changes the values after it.
 */
#include "simkit/archive_builder.h"

#include <random>

#include "app/run_state.h"

namespace kvarol {

std::array<uint8_t, 8> MakeIdentFrame(std::array<uint8_t, 3> first, std::array<uint8_t, 3> second) {
  std::array<uint8_t, 8> f{};
  for (int k = 0; k < 3; ++k) {
    f[1 + k] = first[k];
    f[4 + k] = second[k];
  }
  // The sum covers bytes 1 to 6, so both values must be in place before it is taken.
  f[7] = Checksum8(std::span<const uint8_t>(f.data() + 1, 6));
  return f;
}

std::array<uint8_t, 8> MakeIdentFrame(float first, float second) {
  return MakeIdentFrame(EncodeFloat24(first), EncodeFloat24(second));
}

// One byte less than the archive size is stored: the last byte is the checksum, which Transmission
// computes from the finished image, so no setter has to keep a sum up to date.
ArchiveBuilder::ArchiveBuilder(int kind) : kind_(kind), archiveSize_(ArchiveSizeForKind(kind)) {
  stored_.assign(archiveSize_ - 1u, 255);
}

// An offset past the end is ignored without notice, so a multi-byte write that straddles the end
// keeps just the bytes that fit.
ArchiveBuilder& ArchiveBuilder::Set(size_t offset, uint8_t b) {
  if (offset < stored_.size()) stored_[offset] = b;
  return *this;
}

ArchiveBuilder& ArchiveBuilder::Set(size_t offset, std::initializer_list<uint8_t> bytes) {
  for (uint8_t b : bytes) Set(offset++, b);
  return *this;
}

ArchiveBuilder& ArchiveBuilder::Fill(uint8_t b) {
  std::fill(stored_.begin(), stored_.end(), b);
  return *this;
}

ArchiveBuilder& ArchiveBuilder::SetFloat24(size_t offset, float v) {
  const auto b = EncodeFloat24(v);
  return Set(offset, {b[0], b[1], b[2]});
}

namespace {
// Writes two decimal digits a byte, lowest pair first: 12345678 over 4 pairs goes out as 78, 56,
// 34, 12. Higher digits are dropped, so 123456789 is stored as 23456789.
void PutBcd(ArchiveBuilder& a, size_t offset, uint64_t value, int pairs) {
  for (int k = 0; k < pairs; ++k) {
    a.Set(offset + k, ToBcd(static_cast<int>(value % 100)));
    value /= 100;
  }
}
}  // namespace

ArchiveBuilder& ArchiveBuilder::SetCounter(uint32_t v) {
  PutBcd(*this, layout::kCounter, v, 4);
  return *this;
}

ArchiveBuilder& ArchiveBuilder::SetReverseCounter(uint32_t v) {
  PutBcd(*this, layout::kReverseCounter, v, 4);
  return *this;
}

// Hours get three BCD bytes, so 999999 is the largest count kept whole.
ArchiveBuilder& ArchiveBuilder::SetRunTime(uint32_t hours, int minutes) {
  Set(layout::kRunMinutes, ToBcd(minutes));
  PutBcd(*this, layout::kRunHours, hours, 3);
  return *this;
}

ArchiveBuilder& ArchiveBuilder::SetMultiplierCode(uint8_t code) { return Set(layout::kMultiplierCode, code); }
ArchiveBuilder& ArchiveBuilder::SetCounterMode(uint8_t mode) { return Set(layout::kCounterMode, mode); }
ArchiveBuilder& ArchiveBuilder::SetKind3FullScale(float v) { return SetFloat24(layout::kKind3FullScale, v); }

ArchiveBuilder& ArchiveBuilder::SetCause(int slot, uint8_t code) {
  return Set(layout::kCauseTable + static_cast<size_t>(slot), code);
}

// The slot is the physical position in the table, counted from 0 and not range-checked, unlike the
// listing position that SetEntry takes.
size_t ArchiveBuilder::SlotOffset8(ArchiveTable t, int slot) const {
  return (t == ArchiveTable::Hourly ? layout::kHourly8 : layout::kDaily8) + 8 * static_cast<size_t>(slot);
}

size_t ArchiveBuilder::SlotOffset7(ArchiveTable t, int slot) const {
  return (t == ArchiveTable::Hourly ? layout::kHourly7 : layout::kDaily7) + 7 * static_cast<size_t>(slot);
}

// Sign and magnitude are stored apart: four BCD bytes of the absolute value, a zero byte, then
// hour, day and month. The sign takes the top bit of the month byte, which a BCD month leaves
// free: December is 0x12, or 0x92 with a negative value.
ArchiveBuilder& ArchiveBuilder::SetSlot8(ArchiveTable t, int slot, int64_t value, int day, int month,
                                         int hour) {
  const size_t o = SlotOffset8(t, slot);
  const bool negative = value < 0;
  PutBcd(*this, o, static_cast<uint64_t>(negative ? -value : value), 4);
  Set(o + 4, 0);
  Set(o + 5, ToBcd(hour));
  Set(o + 6, ToBcd(day));
  Set(o + 7, static_cast<uint8_t>(ToBcd(month) | (negative ? 0x80 : 0)));
  return *this;
}

ArchiveBuilder& ArchiveBuilder::EraseSlot8(ArchiveTable t, int slot) {
  const size_t o = SlotOffset8(t, slot);
  for (size_t k = 0; k < 8; ++k) Set(o + k, 255);
  return *this;
}

ArchiveBuilder& ArchiveBuilder::SetPowerOn(int slot, Stamp s) {
  const size_t o = layout::kPowerOnTable + 4 * static_cast<size_t>(slot);
  return Set(o, {ToBcd(s.minute), ToBcd(s.hour), ToBcd(s.day), ToBcd(s.month)});
}

ArchiveBuilder& ArchiveBuilder::SetPowerOff(int slot, Stamp s) {
  const size_t o = layout::kPowerOffTable + 4 * static_cast<size_t>(slot);
  return Set(o, {ToBcd(s.minute), ToBcd(s.hour), ToBcd(s.day), ToBcd(s.month)});
}

ArchiveBuilder& ArchiveBuilder::ErasePowerOff(int slot) {
  const size_t o = layout::kPowerOffTable + 4 * static_cast<size_t>(slot);
  return Set(o, {255, 255, 255, 255});
}

// The slots for the two ends are looked up separately and may differ; the cause is filed under the
// power-off slot. If the current pointer and i map to no slot, nothing is written.
ArchiveBuilder& ArchiveBuilder::SetInterruption(int i, Stamp start, Stamp end, uint8_t cause) {
  const auto s = InterruptionSlotsOf(stored_[layout::kInterruptionPointer], i, kind_);
  if (!s) return *this;
  SetPowerOn(s->powerOn, end);
  SetPowerOff(s->powerOff, start);
  if (kind_ == 1) SetCause(s->powerOff, cause);
  return *this;
}

ArchiveBuilder& ArchiveBuilder::SetFirstSwitchOn(int i, Stamp end) {
  const auto s = InterruptionSlotsOf(stored_[layout::kInterruptionPointer], i, kind_);
  if (!s) return *this;
  SetPowerOn(s->powerOn, end);
  // The power-off slot is erased, not left alone, because an old stamp there would make this read
  // as an ordinary interruption.
  return ErasePowerOff(s->powerOff);
}

ArchiveBuilder& ArchiveBuilder::SetSlot7(ArchiveTable t, int slot, float value, int day, int month,
                                         int hour) {
  const size_t o = SlotOffset7(t, slot);
  SetFloat24(o, value);
  Set(o + 3, 0);
  return Set(o + 4, {ToBcd(hour), ToBcd(day), ToBcd(month)});
}

ArchiveBuilder& ArchiveBuilder::EraseSlot7(ArchiveTable t, int slot) {
  const size_t o = SlotOffset7(t, slot);
  for (size_t k = 0; k < 7; ++k) Set(o + k, 255);
  return *this;
}

ArchiveBuilder& ArchiveBuilder::SetLevelScales(float level, float volume) {
  SetFloat24(layout::kLevelFullScaleLevel, level);
  return SetFloat24(layout::kLevelFullScaleValue, volume);
}

// Kind 5 takes seven-byte float slots, other kinds eight-byte BCD slots, where the value loses its
// fraction: 12.9 is stored as 12. A position that maps to no slot leaves the archive unchanged.
ArchiveBuilder& ArchiveBuilder::SetEntry(ArchiveTable t, int i, double value, int day, int month, int hour) {
  const bool seven = kind_ == 5;
  const int slots = t == ArchiveTable::Hourly ? layout::kHourlySlots : layout::kDailySlots;
  const uint8_t pointer = stored_[t == ArchiveTable::Hourly ? layout::kHourlyPointer : layout::kDailyPointer];
  const auto s = EntrySlots(pointer, i, slots, !seven);
  if (!s) return *this;
  if (seven) return SetSlot7(t, s->slot, static_cast<float>(value), day, month, hour);
  return SetSlot8(t, s->slot, static_cast<int64_t>(value), day, month, hour);
}

ArchiveBuilder& ArchiveBuilder::SetSeries(int k, uint16_t first, float diameter, uint8_t fluid,
                                          uint8_t life, uint8_t period, uint8_t length) {
  // Series are numbered from 1 but their headers are indexed from 0.
  const size_t h = layout::SeriesHeader(k - 1);
  SetSeriesFirst(k, first);
  SetFloat24(h + 2, diameter);
  return Set(h + 5, {fluid, life, period, length});
}

ArchiveBuilder& ArchiveBuilder::SetSeriesFirst(int k, uint16_t first) {
  const size_t h = layout::SeriesHeader(k - 1);
  // Low byte first: sample index 300 is stored as 44, 1.
  return Set(h, {static_cast<uint8_t>(first & 0xFF), static_cast<uint8_t>(first >> 8)});
}

ArchiveBuilder& ArchiveBuilder::SetSample(int j, float flow, Stamp at) {
  const size_t o = layout::Sample(j);
  SetFloat24(o, flow);
  // The zero in byte 3 marks the record as written; an erased one has 255 there.
  return Set(o + 3, {0, ToBcd(at.minute), ToBcd(at.hour), ToBcd(at.day), ToBcd(at.month)});
}

ArchiveBuilder& ArchiveBuilder::EraseSample(int j) {
  const size_t o = layout::Sample(j);
  for (size_t k = 0; k < 8; ++k) Set(o + k, 255);
  return *this;
}

// The sum is taken anew on each call, so it also covers bytes changed through MutableStored.
std::vector<uint8_t> ArchiveBuilder::Transmission() const {
  std::vector<uint8_t> t(stored_);
  t.push_back(Checksum8(stored_));
  return t;
}

// Trailer dates are plain binary, not BCD as in the archive, with the year low byte first: 2004
// becomes 212, 7.
void ArchiveBuilder::AppendDate(std::vector<uint8_t>& f) const {
  f.push_back(static_cast<uint8_t>(date_.day));
  f.push_back(static_cast<uint8_t>(date_.month));
  f.push_back(static_cast<uint8_t>(date_.year & 0xFF));
  f.push_back(static_cast<uint8_t>((date_.year >> 8) & 0xFF));
  f.push_back(static_cast<uint8_t>(date_.hour));
  f.push_back(static_cast<uint8_t>(date_.minute));
}

// The trailer length depends on the kind: 11 bytes for kinds 1 and 3, 14 for kind 5, which adds
// the first identification value, 2 for kind 4 and 1 for kind 2. The identifier code comes last in
// each.
std::vector<uint8_t> ArchiveBuilder::DirectFile() const {
  std::vector<uint8_t> f(stored_);
  if (kind_ == 1 || kind_ == 3 || kind_ == 5) {
    AppendDate(f);
    f.insert(f.end(), {ident_[4], ident_[4], ident_[5], ident_[6]});
    if (kind_ == 5) f.insert(f.end(), {ident_[1], ident_[2], ident_[3]});
  } else if (kind_ == 4) {
    f.push_back(255);
  }
  f.push_back(idCode_);
  return f;
}

// Unlike the direct file, this trailer carries neither the identification frame nor the identifier
// code. Its three bytes after the date and zero depend on the second-last stored byte: from 51 to
// 67 it is copied with the byte before it, otherwise a fixed triple is used, as for a fresh
// archive filled with 255.
std::vector<uint8_t> ArchiveBuilder::ModemFile() const {
  std::vector<uint8_t> f(stored_);
  AppendDate(f);
  f.push_back(0);
  const size_t n = stored_.size();
  const uint8_t second = n >= 2 ? stored_[n - 2] : 0;
  if (second >= 51 && second <= 67)
    f.insert(f.end(), {0, stored_[n - 3], second});
  else
    f.insert(f.end(), {128, 192, 66});
  if (kind_ == 5) f.insert(f.end(), {0, 0, 64});
  return f;
}

// ---- Realistic archives ------------------------------------------------------

namespace {

// A small calendar for stepping entry times back and forth, with carries passed from minutes to
// hours to days. Stepping 10:20 back 30 minutes gives minute -10, which becomes 50 and takes an
// hour off: 09:50.
struct Clock {
  int year, month, day, hour, minute;

  static int DaysIn(int m, int y) {
    switch (m) {
      case 4: case 6: case 9: case 11: return 30;
      // The plain four-year rule holds from 1901 to 2099, well beyond the years drawn below.
      case 2: return y % 4 == 0 ? 29 : 28;
      default: return 31;
    }
  }
  void AddMinutes(int delta) {
    minute += delta;
    while (minute >= 60) { minute -= 60; AddHours(1); }
    while (minute < 0) { minute += 60; AddHours(-1); }
  }
  void AddHours(int delta) {
    hour += delta;
    while (hour >= 24) { hour -= 24; AddDays(1); }
    while (hour < 0) { hour += 24; AddDays(-1); }
  }
  void AddDays(int delta) {
    day += delta;
    while (day > DaysIn(month, year)) {
      day -= DaysIn(month, year);
      if (++month > 12) { month = 1; ++year; }
    }
    while (day < 1) {
      // The month steps back before its length is added, since the borrowed days belong to the
      // earlier month: 1 March 2004 less one day is day 0, then 29 February.
      if (--month < 1) { month = 12; --year; }
      day += DaysIn(month, year);
    }
  }
  Stamp ToStamp() const { return Stamp{day, month, hour, minute}; }
};

class Dice {
 public:
  explicit Dice(uint32_t seed) : gen_(seed) {}
  // Uniform enough in [lo, hi]; mt19937's output is fixed by the standard,
  // so the same seed gives the same archive everywhere.
  int Between(int lo, int hi) { return lo + static_cast<int>(gen_() % static_cast<uint32_t>(hi - lo + 1)); }
  bool Chance(int percent) { return Between(1, 100) <= percent; }

 private:
  std::mt19937 gen_;
};

// Walks back from now, drawing the end of each interruption before its start, so number 1 is the
// newest and none overlap. The oldest becomes the first switch-on; with a count of at least 2, one
// ordinary interruption always precedes it in the listing.
void FillInterruptions(ArchiveBuilder& a, Dice& dice, Clock now) {
  // The pointer goes in first because SetInterruption and SetFirstSwitchOn read it back to find
  // their slots.
  a.SetInterruptionPointer(static_cast<uint8_t>(dice.Between(0, 49)));
  const int count = dice.Between(2, 12);
  Clock t = now;
  for (int i = 1; i <= count; ++i) {
    t.AddMinutes(-dice.Between(30, 4000));
    const Stamp end = t.ToStamp();
    t.AddMinutes(-dice.Between(1, 600));
    const Stamp start = t.ToStamp();
    if (i == count) {
      a.SetFirstSwitchOn(i, end);
    } else {
      const int c = dice.Between(0, 9);
      // Six draws in ten give cause 0, two give 16 and two give a random code from 1 to 40.
      const uint8_t cause = c < 6 ? 0 : c < 8 ? 16 : static_cast<uint8_t>(dice.Between(1, 40));
      a.SetInterruption(i, start, end, cause);
    }
  }
}

void FillFlowmeter(ArchiveBuilder& a, Dice& dice, Clock now) {
  const int kind = a.Kind();
  const uint8_t code = static_cast<uint8_t>(dice.Between(0, 2));
  a.SetMultiplierCode(code);
  uint8_t id = 0;
  if (kind == 1) {
    const int r = dice.Between(0, 3);
    id = r == 0 ? 17 : r == 1 ? 18 : 0;
  }
  a.SetIdCode(id);
  const float fullScale = static_cast<float>(dice.Between(2, 40) * 10);  // m3/h
  if (kind == 3) {
    a.SetKind3FullScale(fullScale);
    a.SetIdentFrame(MakeIdentFrame(2.5f, fullScale));
  } else {
    // Kind 3 gives its full scale per hour, the other kind per second: 360 m3/h goes into the
    // frame as 0.1.
    a.SetIdentFrame(MakeIdentFrame(2.5f, fullScale / 3600.0f));
  }
  // Counter units per hour at a mean flow of about a third of full scale.
  const double unitsPerM3 = code == 0 ? 100 : code == 1 ? 10 : 1;
  const double tenth = (id == 17 || id == 18) ? 10 : 1;
  // With full scale 300, code 1 and identifier 17 this is 100 * 10 * 10 = 10000 counter units an
  // hour.
  const double perHour = fullScale / 3.0 * unitsPerM3 * tenth;
  int64_t counter = dice.Between(100000, 5000000);
  a.SetCounter(static_cast<uint32_t>(counter));
  a.SetRunTime(static_cast<uint32_t>(dice.Between(1000, 60000)), dice.Between(0, 59));
  if (id == 18) {
    a.SetCounterMode(2);
    a.SetReverseCounter(static_cast<uint32_t>(dice.Between(0, 1) * dice.Between(100, 99999)));
  }
  FillInterruptions(a, dice, now);

  // Hourly: the newest entry is the last full hour; one hour may be missing.
  a.SetHourlyPointer(static_cast<uint8_t>(dice.Between(0, 24)));
  Clock t = now;
  t.minute = 0;
  int64_t value = counter;
  const int missing = dice.Chance(50) ? dice.Between(3, 20) : -1;
  const int hourlyCount = dice.Chance(80) ? 25 : dice.Between(5, 24);
  for (int i = 1; i <= 25; ++i) {
    if (i > hourlyCount) break;  // older slots stay erased
    a.SetEntry(ArchiveTable::Hourly, i, static_cast<double>(value), t.day, t.month, t.hour);
    // The double step after entry `missing` leaves a one-hour gap before the next older entry, and
    // the counter falls by two hours' flow to match. A value of -1 never matches, so nothing is
    // missing.
    const int step = i == missing ? 2 : 1;
    t.AddHours(-step);
    // The factor runs from 0.6 to 1.4, so the flow varies around the mean; the counter is held at
    // zero if it would go below.
    value -= static_cast<int64_t>(perHour * step * (0.6 + dice.Between(0, 80) / 100.0));
    if (value < 0) value = 0;
  }
  // Daily: entries at the day boundary hour.
  a.SetDailyPointer(static_cast<uint8_t>(dice.Between(0, 30)));
  t = now;
  t.hour = 0;
  t.minute = 0;
  // The daily table starts again from the present counter and draws its own steps, so its older
  // values need not equal the hourly ones.
  value = counter;
  const int missingDay = dice.Chance(40) ? dice.Between(2, 25) : -1;
  for (int i = 1; i <= 31; ++i) {
    a.SetEntry(ArchiveTable::Daily, i, static_cast<double>(value), t.day, t.month, t.hour);
    const int step = i == missingDay ? 2 : 1;
    t.AddDays(-step);
    value -= static_cast<int64_t>(perHour * 24 * step * (0.6 + dice.Between(0, 80) / 100.0));
    if (value < 0) value = 0;
  }
}

// Readings follow the volume scale when one is known and the level scale otherwise. An archive
// with its own scales marks an unknown volume with 0, while one relying on the identification
// frame marks it with three 255 bytes, which is why the raw overload is used there.
void FillLevel(ArchiveBuilder& a, Dice& dice, Clock now) {
  const bool ownScales = dice.Chance(40);
  const float level = static_cast<float>(dice.Between(2, 12));        // m
  const float volume = static_cast<float>(dice.Between(5, 200) * 1000);  // l
  const bool volumeKnown = dice.Chance(60);
  if (ownScales) {
    a.SetIdCode(66);
    a.SetLevelScales(level, volumeKnown ? volume : 0.0f);
    a.SetIdentFrame(MakeIdentFrame(level, volume));
  } else {
    a.SetIdCode(static_cast<uint8_t>(dice.Between(0, 1) * 65));
    a.SetIdentFrame(volumeKnown ? MakeIdentFrame(level, volume)
                                : MakeIdentFrame(EncodeFloat24(level), {255, 255, 255}));
  }
  FillInterruptions(a, dice, now);
  const float scale = volumeKnown ? volume : level;
  double reading = scale * dice.Between(20, 80) / 100.0;
  a.SetHourlyPointer(static_cast<uint8_t>(dice.Between(0, 24)));
  Clock t = now;
  t.minute = 0;
  const int hourlyCount = dice.Chance(80) ? 25 : dice.Between(3, 24);
  for (int i = 1; i <= hourlyCount; ++i) {
    a.SetEntry(ArchiveTable::Hourly, i, reading, t.day, t.month, t.hour);
    t.AddHours(-1);
    // Each step back multiplies the reading by 0.97 to 1.03, so neighbouring hours stay close; the
    // daily loop allows 0.9 to 1.1.
    reading *= 0.97 + dice.Between(0, 60) / 1000.0;
  }
  a.SetDailyPointer(static_cast<uint8_t>(dice.Between(0, 30)));
  t = now;
  t.hour = 0;
  reading = scale * dice.Between(20, 80) / 100.0;
  const int missingDay = dice.Chance(40) ? dice.Between(2, 25) : -1;
  for (int i = 1; i <= 31; ++i) {
    a.SetEntry(ArchiveTable::Daily, i, reading, t.day, t.month, t.hour);
    t.AddDays(i == missingDay ? -2 : -1);
    reading *= 0.9 + dice.Between(0, 200) / 1000.0;
  }
}

void FillPortable(ArchiveBuilder& a, Dice& dice, Clock now, bool full) {
  a.SetIdCode(static_cast<uint8_t>(dice.Between(0, 3)));
  // A partly filled memory stops at 11 series, which leaves a header free for the end marker
  // written below.
  const int series = full ? dice.Between(3, 12) : dice.Between(2, 11);
  const int total = full ? layout::kSampleCount : dice.Between(series * 20, 1500);
  // Split the samples over the series.
  int first = 0;
  Clock t = now;
  t.AddDays(-dice.Between(20, 60));
  for (int k = 1; k <= series; ++k) {
    const int remaining = total - first;
    // Each series but the last takes between about half and all of an equal share: with 1000
    // samples left for 4 series, 126 to 250. Taking no more than the share keeps enough for later
    // series, and the last takes the rest, so the total comes out exactly.
    const int count = k == series ? remaining : dice.Between(remaining / (series - k + 1) / 2 + 1,
                                                             remaining / (series - k + 1));
    const int period = std::array{1, 2, 5, 10, 15, 30}[dice.Between(0, 5)];
    a.SetSeries(k, static_cast<uint16_t>(first), static_cast<float>(dice.Between(5, 120) * 10),
                static_cast<uint8_t>(dice.Between(1, 4)), static_cast<uint8_t>(dice.Between(1, 6)),
                static_cast<uint8_t>(period), static_cast<uint8_t>(dice.Between(1, 20)));
    const double base = dice.Between(5, 500);
    for (int j = first; j < first + count; ++j) {
      const float flow = static_cast<float>(base * (0.8 + dice.Between(0, 400) / 1000.0));
      a.SetSample(j, flow, t.ToStamp());
      // About one sample in fifty is followed by a triple interval, which leaves a gap inside the
      // series.
      t.AddMinutes(dice.Chance(2) ? period * 3 : period);
    }
    first += count;
    t.AddDays(dice.Between(1, 3));
  }
  // The header after the last series is marked unused to end the list; with 12 series no header is
  // left to mark.
  if (series < 12) a.SetSeriesFirst(series + 1, layout::kUnusedSeries);
}

}  // namespace

ArchiveBuilder MakeRealisticArchive(int kind, uint32_t seed, bool fullMemory) {
  // The product wraps modulo 2^32, and as the multiplier is odd, different seeds of one kind still
  // give different generator seeds. Adding the kind separates archives that share a seed.
  Dice dice(seed * 2654435761u + static_cast<uint32_t>(kind));
  ArchiveBuilder a(kind);
  // Braces evaluate the draws from left to right, which fixes their order. The day stops at 28 so
  // that it exists in every month.
  Clock now{dice.Between(2003, 2015), dice.Between(1, 12), dice.Between(1, 28), dice.Between(0, 23),
            dice.Between(0, 59)};
  a.SetReportDate(TrailerDate{now.day, now.month, now.year, now.hour, now.minute});
  switch (kind) {
    case 1:
    case 3:
      FillFlowmeter(a, dice, now);
      break;
    case 5:
      FillLevel(a, dice, now);
      break;
    case 4:
      FillPortable(a, dice, now, fullMemory);
      break;
    default:
      for (uint8_t& b : a.MutableStored()) b = static_cast<uint8_t>(dice.Between(0, 255));
      break;
  }
  return a;
}

}  // namespace kvarol
