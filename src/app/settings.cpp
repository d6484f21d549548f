/*
 * Keeps the settings as a fixed-size byte record and moves it between its file and the run state.
 * LoadSettings reads the file or falls back to defaults, then fills the run state from the record;
 * SaveSettings copies the instrument and port back and writes the record out. SettingsFileUnread
 * links the two: once loading sets it, saving leaves the file alone.
 */
#include "app/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/messages.h"
#include "files/file_io.h"

namespace kvarol {

// Integers are stored low byte first, whatever the host's byte order: 0A 00 00 00 reads as 10. The
// caller must leave four bytes from `at` within the record.
int32_t SettingsRecord::GetInt(size_t at) const {
  uint32_t v = uint32_t(bytes_[at]) | uint32_t(bytes_[at + 1]) << 8 | uint32_t(bytes_[at + 2]) << 16 |
               uint32_t(bytes_[at + 3]) << 24;
  return static_cast<int32_t>(v);
}

void SettingsRecord::PutInt(size_t at, int32_t value) {
  uint32_t v = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4; ++i) bytes_[at + i] = uint8_t(v >> (8 * i));
}

std::string SettingsRecord::GetShortString(size_t at, size_t capacity) const {
  // The first byte is the length and the text follows it. A length above the capacity, as a
  // damaged file may hold, is cut so the read stays inside the field.
  size_t n = bytes_[at];
  if (n > capacity) n = capacity;
  return std::string(reinterpret_cast<const char*>(&bytes_[at + 1]), n);
}

void SettingsRecord::PutShortString(size_t at, size_t capacity, std::string_view s) {
  // Longer text is cut to the capacity without an error. Bytes after the new text keep their old
  // contents; the length byte makes them irrelevant to GetShortString.
  size_t n = s.size() < capacity ? s.size() : capacity;
  bytes_[at] = uint8_t(n);
  std::memcpy(&bytes_[at + 1], s.data(), n);
}

void SettingsRecord::ApplyDefaults() {
  SetInstrumentType(3);
  SetPortNumber(2);
  SetLineType(0);
  // Mode 10 is direct access, for which AccessDigitFor gives no digit.
  SetAccessMode(10);
  SetTrunkCall(0);
  bytes_[16] = 0;
  bytes_[23] = 0;
  SetToneDialing(0);
}

char AccessDigitFor(int32_t accessMode) {
  // Mode 3 gives '3'; mode 10 gives '\0', meaning no digit.
  return accessMode < 10 ? char('0' + accessMode) : '\0';
}

std::string CurrentDirectory() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string(".") : p.string();
}

namespace {

std::string SystemError(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + SystemErrorText(err);
}

std::string JoinPath(const std::string& dir, const char* name) {
  if (!dir.empty() && dir.back() == '/') return dir + name;
  return dir + "/" + name;
}

}  // namespace

SettingsIo LoadSettings(const std::string& startDirectory, SettingsRecord& record, RunState& state) {
  SettingsIo io;
  state.StartDirectory = startDirectory;
  const std::string path = JoinPath(startDirectory, kSettingsFileName);

  bool loaded = false;
  struct stat st;
  // When stat fails, as for a missing file on a first run, the defaults apply without an error
  // being reported.
  if (::stat(path.c_str(), &st) == 0) {
    std::string data;
    const FileRead read = ReadFileBounded(path, kSettingsSize, data);
    if (read.openFailed) {
      io.ok = false;
      // Makes SaveSettings refuse to overwrite the file with this run's defaults.
      state.SettingsFileUnread = true;
      io.error = SystemError("не удается открыть файл настроек", path, read.error);
    } else if (!read) {
      // A read that fails says nothing about the file: it is kept (the
      // defaults apply to this run) rather than deleted as a short one.
      io.ok = false;
      state.SettingsFileUnread = true;
      io.error = SystemError("не удается прочитать файл настроек", path, read.error);
    } else if (data.size() == kSettingsSize) {
      // A longer file is accepted: only its first bytes are the record.
      std::array<uint8_t, kSettingsSize> raw{};
      std::memcpy(raw.data(), data.data(), raw.size());
      record = SettingsRecord(raw);
      loaded = true;
    } else if (::unlink(path.c_str()) != 0) {
      io.ok = false;
      io.error = SystemError("не удается удалить испорченный файл настроек", path, errno);
    }
  }
  // Reached with `loaded` false when the file was absent, unreadable or too short, so the run
  // state below is filled from a valid record in each case.
  if (!loaded) record.ApplyDefaults();

  state.InstrumentType = record.InstrumentType();
  state.PortNumber = record.PortNumber();
  state.TextFilePath = JoinPath(startDirectory, "temp.txt");
  state.DataFilePath = JoinPath(startDirectory, "temp.dat");
  char digit = AccessDigitFor(record.AccessMode());
  // With direct access the run state keeps the digit it already had.
  if (digit != '\0') state.AccessDigit = digit;
  return io;
}

SettingsIo SaveSettings(SettingsRecord& record, const RunState& state) {
  // The operator's own choice takes precedence over a kind that a site's readout left in
  // InstrumentType.
  record.SetInstrumentType(state.ChosenInstrumentType.value_or(state.InstrumentType));
  record.SetPortNumber(state.PortNumber);
  const std::string dir = state.StartDirectory.empty() ? CurrentDirectory() : state.StartDirectory;
  // The record in memory is already updated here, but the file stays untouched and the caller gets
  // a failure with the reason.
  if (state.SettingsFileUnread) return SettingsIo{false, file_msg::SettingsFileKept(JoinPath(dir, kSettingsFileName))};
  const auto& b = record.Bytes();
  const Cause written = WriteFileAtomically(JoinPath(dir, kSettingsFileName),
                                            std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  SettingsIo io;
  io.ok = !written.failed();
  io.error = CauseText(written);
  return io;
}

}  // namespace kvarol
