// The settings file "prm": one 48-byte record in the start directory.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "app/run_state.h"

namespace kvarol {

inline constexpr size_t kSettingsSize = 48;
inline constexpr const char* kSettingsFileName = "prm";

// The record exactly as stored; integers little-endian. Bytes 2..3 and
// 45..47 are no field and are written back as they were read.
class SettingsRecord {
 public:
  SettingsRecord() { bytes_.fill(0); }
  explicit SettingsRecord(const std::array<uint8_t, kSettingsSize>& raw) : bytes_(raw) {}

  uint8_t InstrumentType() const { return bytes_[0]; }
  void SetInstrumentType(uint8_t v) { bytes_[0] = v; }
  uint8_t PortNumber() const { return bytes_[1]; }
  void SetPortNumber(uint8_t v) { bytes_[1] = v; }
  int32_t LineType() const { return GetInt(4); }
  void SetLineType(int32_t v) { PutInt(4, v); }
  int32_t AccessMode() const { return GetInt(8); }
  void SetAccessMode(int32_t v) { PutInt(8, v); }
  int32_t TrunkCall() const { return GetInt(12); }
  void SetTrunkCall(int32_t v) { PutInt(12, v); }
  // Raw code-page 1251 text; the length byte is clamped to the capacity
  // when read (6 for the city code, 20 for the number).
  std::string CityCode() const { return GetShortString(16, 6); }
  void SetCityCode(std::string_view cp1251) { PutShortString(16, 6, cp1251); }
  std::string PhoneNumber() const { return GetShortString(23, 20); }
  void SetPhoneNumber(std::string_view cp1251) { PutShortString(23, 20, cp1251); }
  uint8_t ToneDialing() const { return bytes_[44]; }
  void SetToneDialing(uint8_t v) { bytes_[44] = v; }

  // The defaults of a missing or unreadable file; bytes that are no field
  // and the characters beyond the string lengths keep what they hold.
  void ApplyDefaults();

  const std::array<uint8_t, kSettingsSize>& Bytes() const { return bytes_; }
  std::array<uint8_t, kSettingsSize>& Bytes() { return bytes_; }

 private:
  int32_t GetInt(size_t at) const;
  void PutInt(size_t at, int32_t v);
  std::string GetShortString(size_t at, size_t capacity) const;
  void PutShortString(size_t at, size_t capacity, std::string_view s);

  std::array<uint8_t, kSettingsSize> bytes_;
};

// Outcome of loading or saving; `error` is empty when nothing went wrong
// that an operator should hear about.
struct SettingsIo {
  bool ok = true;
  std::string error;
};

// Loads "prm" from `startDirectory` into `record` and sets up the run
// state: kind and port, the working file paths and the access digit.
// A file shorter than 48 bytes is deleted and the defaults apply; a longer
// file is accepted. A file that cannot be opened or read (or is no regular
// file), or cannot be deleted, also gives the defaults, is kept, and is
// reported in `error`.
SettingsIo LoadSettings(const std::string& startDirectory, SettingsRecord& record, RunState& state);

// Copies kind and port from the run state into the record and writes "prm"
// into the start directory recorded at load time (not the current
// directory, which a file dialog may have moved). Written to a temporary
// file that then replaces "prm", so a crash never leaves a truncated file.
SettingsIo SaveSettings(SettingsRecord& record, const RunState& state);

// The access digit of an AccessMode: '0' + mode when the mode is below 10
// (negative values included), else NUL.
char AccessDigitFor(int32_t accessMode);

// The process's current directory, as the start directory is recorded.
std::string CurrentDirectory();


}  // namespace kvarol
