#include "app/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace kvarol {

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
  size_t n = bytes_[at];
  if (n > capacity) n = capacity;
  return std::string(reinterpret_cast<const char*>(&bytes_[at + 1]), n);
}

void SettingsRecord::PutShortString(size_t at, size_t capacity, std::string_view s) {
  size_t n = s.size() < capacity ? s.size() : capacity;
  bytes_[at] = uint8_t(n);
  std::memcpy(&bytes_[at + 1], s.data(), n);
}

void SettingsRecord::ApplyDefaults() {
  SetInstrumentType(3);
  SetPortNumber(2);
  SetLineType(0);
  SetAccessMode(10);
  SetTrunkCall(0);
  bytes_[16] = 0;
  bytes_[23] = 0;
  SetToneDialing(0);
}

char AccessDigitFor(int32_t accessMode) {
  return accessMode < 10 ? char('0' + accessMode) : '\0';
}

std::string CurrentDirectory() {
  std::error_code ec;
  auto p = std::filesystem::current_path(ec);
  return ec ? std::string(".") : p.string();
}

namespace {

std::string SystemError(const std::string& what, const std::string& path, int err) {
  return what + " " + path + ": " + std::strerror(err);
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
  if (::stat(path.c_str(), &st) == 0) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
      io.ok = false;
      io.error = SystemError("не удается открыть файл настроек", path, errno);
    } else {
      std::array<uint8_t, kSettingsSize> raw{};
      size_t got = 0;
      bool readError = false;
      while (got < raw.size()) {
        ssize_t n = ::read(fd, raw.data() + got, raw.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) { readError = true; break; }
        if (n == 0) break;
        got += size_t(n);
      }
      ::close(fd);
      if (got == raw.size() && !readError) {
        record = SettingsRecord(raw);
        loaded = true;
      } else if (::unlink(path.c_str()) != 0) {
        io.ok = false;
        io.error = SystemError("не удается удалить испорченный файл настроек", path, errno);
      }
    }
  }
  if (!loaded) record.ApplyDefaults();

  state.InstrumentType = record.InstrumentType();
  state.PortNumber = record.PortNumber();
  state.TextFilePath = JoinPath(startDirectory, "temp.txt");
  state.DataFilePath = JoinPath(startDirectory, "temp.dat");
  char digit = AccessDigitFor(record.AccessMode());
  if (digit != '\0') state.AccessDigit = digit;
  return io;
}

std::string WriteFileAtomically(const std::string& path, std::string_view data) {
  std::string tmp = path + ".tmpXXXXXX";
  int fd = ::mkstemp(tmp.data());
  if (fd < 0) return SystemError("не удается создать файл", path, errno);
  ::fchmod(fd, 0644);
  size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      int err = n < 0 ? errno : ENOSPC;
      ::close(fd);
      ::unlink(tmp.c_str());
      return SystemError("не удается записать файл", path, err);
    }
    done += size_t(n);
  }
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return SystemError("не удается записать файл", path, err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp.c_str());
    return SystemError("не удается записать файл", path, err);
  }
  return {};
}

SettingsIo SaveSettings(SettingsRecord& record, const RunState& state) {
  record.SetInstrumentType(state.InstrumentType);
  record.SetPortNumber(state.PortNumber);
  const std::string dir = state.StartDirectory.empty() ? CurrentDirectory() : state.StartDirectory;
  const auto& b = record.Bytes();
  std::string err = WriteFileAtomically(JoinPath(dir, kSettingsFileName),
                                        std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
  SettingsIo io;
  if (!err.empty()) {
    io.ok = false;
    io.error = err;
  }
  return io;
}

}  // namespace kvarol
