// File helpers shared by every layer: reading a whole file up to a bound
// without ever waiting on it, replacing a file durably, files received
// under a temporary name that are published only when complete, and the
// lock that keeps a second program out of a start directory.
//
// Every temporary file is made beside its target and named
//   <target name>.~kv<process id>-<6 random characters>
// so that a leftover of a process that no longer runs is recognised and
// removed by the next program that writes into the folder.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "files/cause.h"

namespace kvarol {

// A name or a line from outside (a path, a port name, a line of a file) as
// a message quotes it: at most `maxBytes` bytes, cut at a character of
// UTF-8 and ended with "…" when it was longer.
inline constexpr size_t kMessageNameBytes = 120;
std::string ShortForMessage(std::string_view text, size_t maxBytes = kMessageNameBytes);

// No bound on a read.
inline constexpr size_t kNoReadLimit = std::numeric_limits<size_t>::max();

// What ReadFileBounded found. `error` is 0 or the errno of the failure;
// `openFailed` tells a failed open (or a path that is no regular file)
// from a failed read.
struct FileRead {
  int error = 0;
  bool openFailed = false;
  bool truncated = false;  // the file goes on beyond the bytes read
  explicit operator bool() const { return error == 0; }
};

// Reads at most `maxBytes` bytes of `path` into `data` (replaced). The file
// is opened without waiting (O_NONBLOCK) and refused with kNotRegularFile
// when it is not a regular file, so a FIFO or a device never holds up or
// floods the reader; one byte beyond the bound is asked for to tell
// whether the file goes on.
FileRead ReadFileBounded(const std::string& path, size_t maxBytes, std::string& data);

// Reads a whole file of at most `maxBytes` bytes (more are not read);
// empty, or FileOpen / FileRead with the system's error.
Cause ReadWholeFile(const std::string& path, size_t maxBytes, std::string& data);

// What ReplaceFile found: 0 or the errno of the failure; `createFailed`
// when the temporary file could not be made. `folderError` is the errno
// of a folder that could not be flushed after the new file was renamed
// into place: the file is written (the content is the new one), only
// its survival of a power cut is not confirmed.
struct FileReplace {
  int error = 0;
  bool createFailed = false;
  int folderError = 0;
  explicit operator bool() const { return error == 0; }
};

// Replaces `path` with `data` durably: a temporary file beside the target
// (mkstemp, close-on-exec), written, synced, renamed over the target, and
// the directory synced, so that after a crash or power cut `path` holds
// either its old content or all of the new one. A new file gets the mode
// the umask allows, a replaced file keeps its mode; when `path` is a
// symbolic link the file it points to is replaced and the link stays. A
// target that exists and is no regular file is refused (kNotRegularFile).
// The temporary file is removed on failure.
FileReplace ReplaceFile(const std::string& path, std::string_view data);

// ReplaceFile with its result as a cause: empty on success, FileCreate or
// FileWrite on failure, FolderNotSynced (no failure) when the file is in
// place but its folder could not be flushed.
Cause WriteFileAtomically(const std::string& path, std::string_view data);

// Whether ReplaceFile could write `path`, asked before anything is
// written: 0, or why not — the target (after links) exists and is no
// regular file (kNotRegularFile, EISDIR), or its folder is missing, no
// folder, or takes no new file (the errno). `where` names what refused:
// `path` itself or its folder.
int OutputTargetProblem(const std::string& path, std::string& where);

// Replaces several files as one: each new content is written beside its
// target and synced before any target changes; then the targets are
// renamed into place in turn, and when one of them fails those already
// replaced get their earlier files back (a file that did not exist is
// removed again). The result as WriteFileAtomically gives it. After a
// crash each file on its own is its earlier self or complete.
struct FileContent {
  std::string path;
  std::string_view data;
};
Cause ReplaceFiles(const std::vector<FileContent>& files);

// The file a path finally names: symbolic links followed (the last one may
// point to a file that does not exist yet). The path itself when it is no
// link or the links cannot be read.
std::string FollowLinks(const std::string& path);

// Removes the temporary files of processes that no longer run from
// `directory` (never a running process's file, never another name). Done
// once per directory and process by the writers above; callable directly.
void SweepStaleTemporaries(const std::string& directory);

// Whether `name` (a file name without directory) is one of this program's
// temporary names.
bool IsTemporaryName(std::string_view name);

// A file under this program's temporary name beside `target` (so that a
// leftover of a crash is swept like the others), with the mode `target`
// would get; removed when the object goes.
class TemporaryFile {
 public:
  TemporaryFile() = default;
  ~TemporaryFile();
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  // Makes the (empty) file; 0 or the errno of the failure.
  int Create(const std::string& target);
  // Writes `data` whole into the file made by Create and syncs it; 0 or
  // the errno of the failure.
  int WriteSynced(std::string_view data);
  // Empty until Create succeeded.
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

// A file that is received under a temporary name beside its final path and
// moved into place only when it is complete, as ReplaceFile does, so a
// failed or cancelled reception never leaves a partial file and never
// destroys the file of an earlier readout.
class PartialFile {
 public:
  explicit PartialFile(const std::string& finalPath) : final_(finalPath) {}
  ~PartialFile() { Discard(); }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Empty, or why the file could not be made (FileCreate).
  Cause Create();
  bool Append(const uint8_t* data, size_t n);
  // Moves the file into place: empty, FolderNotSynced (in place, folder
  // not flushed), or FileWrite (the earlier file untouched).
  Cause Commit();
  void Discard();
  // Why the last Append failed.
  Cause WriteError() const;

 private:
  std::string final_;   // as given
  std::string target_;  // with links followed
  std::string tmp_;
  int fd_ = -1;
  int writeError_ = 0;
};

// The lock that admits one program per start directory: an advisory lock
// on kStartLockFileName there, held while the object lives and released
// by the system when the process ends in any way.
inline constexpr const char* kStartLockFileName = ".kvarol232.lock";

class StartDirectoryLock {
 public:
  enum class Result { Held, Busy, Failed };

  StartDirectoryLock() = default;
  ~StartDirectoryLock();
  StartDirectoryLock(const StartDirectoryLock&) = delete;
  StartDirectoryLock& operator=(const StartDirectoryLock&) = delete;

  // Takes the lock of `directory` without waiting. Busy when another
  // program (or another lock object) holds it; Failed with the errno in
  // error() when the lock file cannot be made or locked.
  Result Acquire(const std::string& directory);
  void Release();
  int error() const { return error_; }

 private:
  int fd_ = -1;
  int error_ = 0;
};

// The seam through which a test makes file operations fail. Each open,
// read, write, sync and rename of the helpers above asks the hook first;
// a non-zero answer is taken as that operation's errno. No hook is set
// in the program.
namespace file_faults {
enum class Op { Open, Read, Write, Sync, Rename };
using Hook = int (*)(Op op, const char* path);
void SetHook(Hook hook);
}  // namespace file_faults

}  // namespace kvarol
