// A data file that is received under a temporary name beside its final
// path and moved into place only when it is complete, so a failed or
// cancelled reception never leaves a partial file and never destroys the
// file of an earlier readout.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace kvarol {

class PartialFile {
 public:
  explicit PartialFile(const std::string& finalPath) : final_(finalPath), tmp_(finalPath + ".partXXXXXX") {}
  ~PartialFile() { Discard(); }

  bool Create(std::string& error) {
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
  bool Append(const uint8_t* data, size_t n) {
    return std::fwrite(data, 1, n, file_) == n;
  }
  bool Commit(std::string& error) {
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
  void Discard() {
    if (file_) {
      std::fclose(file_);
      file_ = nullptr;
    }
    if (!tmp_.empty() && tmp_.find("XXXXXX") == std::string::npos) ::unlink(tmp_.c_str());
    tmp_.clear();
  }
  std::string WriteError() const { return Describe("не удается записать файл", final_, errno ? errno : EIO); }

 private:
  static std::string Describe(const char* what, const std::string& path, int err) {
    return std::string(what) + " " + path + ": " + std::strerror(err);
  }
  std::string final_;
  std::string tmp_;
  std::FILE* file_ = nullptr;
};

}  // namespace kvarol
