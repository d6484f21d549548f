#include "files/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace kvarol {

std::string SystemErrorText(int err) {
  switch (err) {
    case EACCES:
    case EPERM: return "нет доступа";
    case ENOENT: return "файл не найден";
    case EISDIR: return "это каталог";
    case ENOTDIR: return "неверный путь";
    case ENOSPC: return "нет места на диске";
    case EDQUOT: return "превышена дисковая квота";
    case EROFS: return "файловая система только для чтения";
    case EFBIG: return "файл слишком велик";
    case ENAMETOOLONG: return "слишком длинное имя";
    case EEXIST: return "файл уже существует";
    case ENODEV:
    case ENXIO: return "устройство отключено";
    case EBUSY: return "устройство занято";
    case EIO: return "ошибка ввода-вывода";
    case EINVAL: return "недопустимый параметр";
    case ENOTTY: return "это не последовательный порт";
    case EAGAIN: return "ресурс временно недоступен";
    case ENOMEM: return "недостаточно памяти";
    case EMFILE:
    case ENFILE: return "открыто слишком много файлов";
    default: return "системная ошибка " + std::to_string(err);
  }
}
namespace {

std::string Describe(const char* what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + SystemErrorText(err);
}

}  // namespace

FileRead ReadFileBounded(const std::string& path, size_t maxBytes, std::string& data) {
  FileRead r;
  data.clear();
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    r.error = errno;
    r.openFailed = true;
    return r;
  }
  char buf[65536];
  for (;;) {
    // One byte beyond the bound tells whether the file goes on.
    const size_t room = maxBytes - data.size();
    const size_t want = room < sizeof buf ? room + 1 : sizeof buf;
    const ssize_t n = ::read(fd, buf, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      r.error = errno;
      break;
    }
    if (n == 0) break;
    if (size_t(n) > room) {
      data.append(buf, room);
      r.truncated = true;
      break;
    }
    data.append(buf, size_t(n));
  }
  ::close(fd);
  return r;
}

bool ReadWholeFile(const std::string& path, size_t maxBytes, std::string& data, std::string& error) {
  const FileRead r = ReadFileBounded(path, maxBytes, data);
  if (r) return true;
  error = Describe(r.openFailed ? "не удается открыть файл" : "не удается прочитать файл", path, r.error);
  return false;
}

FileReplace ReplaceFile(const std::string& path, std::string_view data, TempName temp) {
  FileReplace r;
  std::string tmp;
  int fd;
  if (temp == TempName::Unique) {
    tmp = path + ".tmpXXXXXX";
    fd = ::mkstemp(tmp.data());
    if (fd >= 0) ::fchmod(fd, 0644);
  } else {
    tmp = path + ".tmp";
    fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  }
  if (fd < 0) {
    r.error = errno;
    r.createFailed = true;
    if (temp == TempName::Fixed) ::unlink(tmp.c_str());
    return r;
  }
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      r.error = n < 0 ? errno : ENOSPC;
      ::close(fd);
      ::unlink(tmp.c_str());
      return r;
    }
    done += size_t(n);
  }
  int err = ::fsync(fd) != 0 ? errno : 0;
  if (::close(fd) != 0 && !err) err = errno;
  if (!err && ::rename(tmp.c_str(), path.c_str()) != 0) err = errno;
  if (err) {
    r.error = err;
    ::unlink(tmp.c_str());
  }
  return r;
}

std::string WriteFileAtomically(const std::string& path, std::string_view data) {
  const FileReplace r = ReplaceFile(path, data, TempName::Unique);
  if (r) return {};
  return Describe(r.createFailed ? "не удается создать файл" : "не удается записать файл", path, r.error);
}

bool PartialFile::Create(std::string& error) {
  int fd = ::mkstemp(tmp_.data());
  if (fd < 0) {
    error = Describe("не удается создать файл", final_, errno);
    return false;
  }
  ::fchmod(fd, 0644);
  file_ = ::fdopen(fd, "wb");
  if (!file_) {
    error = Describe("не удается создать файл", final_, errno);
    ::close(fd);
    ::unlink(tmp_.c_str());
    return false;
  }
  return true;
}

bool PartialFile::Commit(std::string& error) {
  int rc = std::fflush(file_);
  int err = rc ? errno : 0;
  if (std::fclose(file_) != 0 && !err) err = errno;
  file_ = nullptr;
  if (err == 0 && ::rename(tmp_.c_str(), final_.c_str()) != 0) err = errno;
  if (err) {
    ::unlink(tmp_.c_str());
    tmp_.clear();
    error = Describe("не удается записать файл", final_, err);
    return false;
  }
  tmp_.clear();
  return true;
}

void PartialFile::Discard() {
  if (file_) {
    std::fclose(file_);
    file_ = nullptr;
  }
  if (!tmp_.empty() && tmp_.find("XXXXXX") == std::string::npos) ::unlink(tmp_.c_str());
  tmp_.clear();
}

std::string PartialFile::WriteError() const { return Describe("не удается записать файл", final_, errno ? errno : EIO); }

}  // namespace kvarol
