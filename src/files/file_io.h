// File helpers shared by every layer: reading a whole file up to a bound,
// replacing a file atomically, and a file received under a temporary name
// that is published only when it is complete.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

namespace kvarol {

// A system error (errno) as an operator reads it, in Russian.
std::string SystemErrorText(int err);

// No bound on a read.
inline constexpr size_t kNoReadLimit = std::numeric_limits<size_t>::max();

// What ReadFileBounded found. `error` is 0 or the errno of the failure;
// `openFailed` tells a failed open from a failed read.
struct FileRead {
  int error = 0;
  bool openFailed = false;
  bool truncated = false;  // the file goes on beyond the bytes read
  explicit operator bool() const { return error == 0; }
};

// Reads at most `maxBytes` bytes of `path` into `data` (replaced).
FileRead ReadFileBounded(const std::string& path, size_t maxBytes, std::string& data);

// Reads a whole file of at most `maxBytes` bytes (more are not read);
// false with "не удается открыть файл …" / "не удается прочитать файл …"
// and the system's error text on failure.
bool ReadWholeFile(const std::string& path, size_t maxBytes, std::string& data, std::string& error);

// How the temporary file beside the target is named.
enum class TempName {
  Unique,  // path + ".tmpXXXXXX", made with mkstemp, mode 0644
  Fixed,   // path + ".tmp", created or truncated
};

// What ReplaceFile found: 0 or the errno of the failure; `createFailed`
// when the temporary file could not be made.
struct FileReplace {
  int error = 0;
  bool createFailed = false;
  explicit operator bool() const { return error == 0; }
};

// Writes `data` to a temporary file beside `path`, syncs it and renames it
// over `path`, so that `path` holds either its old content or all of the
// new one. The temporary file is removed on failure.
FileReplace ReplaceFile(const std::string& path, std::string_view data, TempName temp = TempName::Unique);

// ReplaceFile with a unique temporary name. Returns an empty string on
// success, else "не удается создать файл …" / "не удается записать файл …"
// with the system's error text.
std::string WriteFileAtomically(const std::string& path, std::string_view data);

// A file that is received under a temporary name beside its final path and
// moved into place only when it is complete, so a failed or cancelled
// reception never leaves a partial file and never destroys the file of an
// earlier readout.
class PartialFile {
 public:
  explicit PartialFile(const std::string& finalPath) : final_(finalPath), tmp_(finalPath + ".partXXXXXX") {}
  ~PartialFile() { Discard(); }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  bool Create(std::string& error);
  bool Append(const uint8_t* data, size_t n) { return std::fwrite(data, 1, n, file_) == n; }
  bool Commit(std::string& error);
  void Discard();
  std::string WriteError() const;

 private:
  std::string final_;
  std::string tmp_;
  std::FILE* file_ = nullptr;
};

}  // namespace kvarol
