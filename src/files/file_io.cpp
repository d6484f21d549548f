#include "files/file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <limits>
#include <set>
#include <cctype>

namespace kvarol {

std::string ShortForMessage(std::string_view text, size_t maxBytes) {
  if (text.size() <= maxBytes) return std::string(text);
  // Cut at a character boundary of UTF-8 and say that something was cut.
  size_t cut = maxBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "…";
}

// ------------------------------------------------------------ fault seam

namespace file_faults {
namespace {
std::atomic<Hook> gHook{nullptr};
}
void SetHook(Hook hook) { gHook = hook; }
}  // namespace file_faults

namespace {

using file_faults::Op;

// The errno a test's hook makes this operation fail with, or 0.
int Injected(Op op, const std::string& path) {
  const file_faults::Hook hook = file_faults::gHook.load();
  return hook ? hook(op, path.c_str()) : 0;
}

Cause Describe(CauseKind kind, const std::string& path, int err) { return Cause::Of(kind, path, err); }

std::string DirectoryOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

constexpr std::string_view kTempMark = ".~kv";

// The process's umask, read from /proc where the system shows it (setting
// it to read it would race with other threads creating files).
mode_t CurrentUmask() {
  std::string status;
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    char buf[4096];
    ssize_t n;
    while ((n = ::read(fd, buf, sizeof buf)) > 0) status.append(buf, size_t(n));
    ::close(fd);
  }
  const auto at = status.find("Umask:");
  if (at != std::string::npos) return mode_t(std::strtoul(status.c_str() + at + 6, nullptr, 8) & 0777);
  static std::mutex mutex;
  std::lock_guard<std::mutex> lock(mutex);
  const mode_t m = ::umask(022);
  ::umask(m);
  return m;
}

// A unique temporary file beside `target`, open for writing (close-on-exec),
// with the mode the target would get: the replaced file's own, or what the
// umask leaves of 0666 for a new one. -1 with errno on failure.
int MakeTemporary(const std::string& target, std::string& tmp) {
  tmp = DirectoryOf(target) + "/" + NameOf(target) + std::string(kTempMark) + std::to_string(::getpid()) +
        "-XXXXXX";
  if (const int err = Injected(Op::Open, tmp)) {
    errno = err;
    tmp.clear();
    return -1;
  }
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) {
    tmp.clear();
    return -1;
  }
  struct stat st;
  mode_t mode;
  if (::stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    mode = 0666 & ~CurrentUmask();
  }
  ::fchmod(fd, mode);
  return fd;
}

int WriteAll(int fd, const std::string& path, const char* data, size_t size) {
  size_t done = 0;
  while (done < size) {
    if (const int err = Injected(Op::Write, path)) return err;
    const ssize_t n = ::write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n < 0 ? errno : ENOSPC;
    done += size_t(n);
  }
  return 0;
}

int SyncFile(int fd, const std::string& path) {
  if (const int err = Injected(Op::Sync, path)) return err;
  return ::fsync(fd) != 0 ? errno : 0;
}

// Syncs a directory so that a rename in it survives a power cut.
int SyncDirectory(const std::string& dir) {
  if (const int err = Injected(Op::Open, dir)) return err;
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return errno;
  int err = Injected(Op::Sync, dir);
  // Some file systems cannot sync a directory; that is no failure.
  if (!err && ::fsync(fd) != 0 && errno != EINVAL && errno != EROFS) err = errno;
  ::close(fd);
  return err;
}

int RenameOver(const std::string& from, const std::string& to) {
  if (const int err = Injected(Op::Rename, to)) return err;
  return ::rename(from.c_str(), to.c_str()) != 0 ? errno : 0;
}

// A target that exists must be a regular file: renaming over a FIFO or a
// device node would replace it with a file.
int CheckTarget(const std::string& target) {
  struct stat st;
  if (::stat(target.c_str(), &st) != 0) return 0;
  return S_ISREG(st.st_mode) ? 0 : (S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile);
}

}  // namespace

int OutputTargetProblem(const std::string& path, std::string& where) {
  const std::string target = FollowLinks(path);
  where = path;
  if (const int err = CheckTarget(target)) return err;
  struct stat st;
  if (::stat(target.c_str(), &st) != 0 && errno != ENOENT) return errno;
  // The new content is made beside the target and renamed over it: the
  // folder must take a new file.
  where = DirectoryOf(target);
  if (::stat(where.c_str(), &st) != 0) return errno;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  if (::access(where.c_str(), W_OK | X_OK) != 0) return errno;
  return 0;
}

namespace {

// Sweeps each directory once per process.
void SweepOnce(const std::string& dir) {
  static std::mutex mutex;
  static std::set<std::string> swept;
  {
    std::lock_guard<std::mutex> lock(mutex);
    if (!swept.insert(dir).second) return;
  }
  SweepStaleTemporaries(dir);
}

// The process id in a temporary name, or 0.
pid_t TemporaryOwner(std::string_view name) {
  const auto mark = name.rfind(kTempMark);
  if (mark == std::string_view::npos || mark == 0) return 0;
  std::string_view rest = name.substr(mark + kTempMark.size());
  const auto dash = rest.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash > 10 || rest.size() != dash + 7) return 0;
  long pid = 0;
  for (size_t i = 0; i < dash; ++i) {
    if (rest[i] < '0' || rest[i] > '9') return 0;
    pid = pid * 10 + (rest[i] - '0');
  }
  for (char c : rest.substr(dash + 1))
    if (!std::isalnum(static_cast<unsigned char>(c))) return 0;
  return pid > 0 && pid <= std::numeric_limits<pid_t>::max() ? pid_t(pid) : 0;
}

}  // namespace

bool IsTemporaryName(std::string_view name) { return TemporaryOwner(name) != 0; }

void SweepStaleTemporaries(const std::string& directory) {
  DIR* d = ::opendir(directory.c_str());
  if (!d) return;
  const pid_t self = ::getpid();
  while (const dirent* e = ::readdir(d)) {
    const pid_t owner = TemporaryOwner(e->d_name);
    if (owner == 0 || owner == self) continue;
    // Only a process that is gone for certain gives up its file; one that
    // runs under another user (EPERM) still counts as running.
    if (::kill(owner, 0) == 0 || errno != ESRCH) continue;
    const std::string path = directory + "/" + e->d_name;
    struct stat st;
    if (::lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(path.c_str());
  }
  ::closedir(d);
}

std::string FollowLinks(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    std::string link(size_t(st.st_size > 0 ? st.st_size : 255) + 1, '\0');
    const ssize_t n = ::readlink(p.c_str(), link.data(), link.size());
    if (n <= 0 || size_t(n) >= link.size()) return p;
    link.resize(size_t(n));
    p = link[0] == '/' ? link : DirectoryOf(p) + "/" + link;
  }
  return p;
}

// ------------------------------------------------------------ reading

FileRead ReadFileBounded(const std::string& path, size_t maxBytes, std::string& data) {
  FileRead r;
  data.clear();
  if (const int err = Injected(Op::Open, path)) {
    r.error = err;
    r.openFailed = true;
    return r;
  }
  // O_NONBLOCK: opening a FIFO without a writer must not wait.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    r.error = errno;
    r.openFailed = true;
    return r;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    r.error = errno;
    r.openFailed = true;
    ::close(fd);
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    r.error = S_ISDIR(st.st_mode) ? EISDIR : kNotRegularFile;
    r.openFailed = true;
    ::close(fd);
    return r;
  }
  char buf[65536];
  for (;;) {
    // One byte beyond the bound tells whether the file goes on.
    const size_t room = maxBytes - data.size();
    const size_t want = room < sizeof buf ? room + 1 : sizeof buf;
    if (const int err = Injected(Op::Read, path)) {
      r.error = err;
      break;
    }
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

Cause ReadWholeFile(const std::string& path, size_t maxBytes, std::string& data) {
  const FileRead r = ReadFileBounded(path, maxBytes, data);
  if (r) return {};
  return Describe(r.openFailed ? CauseKind::FileOpen : CauseKind::FileRead, path, r.error);
}

// ------------------------------------------------------------ replacing

FileReplace ReplaceFile(const std::string& path, std::string_view data) {
  FileReplace r;
  const std::string target = FollowLinks(path);
  const std::string dir = DirectoryOf(target);
  SweepOnce(dir);
  if (const int err = CheckTarget(target)) {
    r.error = err;
    return r;
  }
  std::string tmp;
  const int fd = MakeTemporary(target, tmp);
  if (fd < 0) {
    r.error = errno;
    r.createFailed = true;
    return r;
  }
  int err = WriteAll(fd, tmp, data.data(), data.size());
  if (!err) err = SyncFile(fd, tmp);
  if (::close(fd) != 0 && !err) err = errno;
  if (!err) err = RenameOver(tmp, target);
  if (err) {
    ::unlink(tmp.c_str());
    r.error = err;
    return r;
  }
  r.folderError = SyncDirectory(dir);
  return r;
}

Cause WriteFileAtomically(const std::string& path, std::string_view data) {
  const FileReplace r = ReplaceFile(path, data);
  if (!r) return Describe(r.createFailed ? CauseKind::FileCreate : CauseKind::FileWrite, path, r.error);
  if (r.folderError) return Describe(CauseKind::FolderNotSynced, path, r.folderError);
  return {};
}

namespace {

// A link to an existing file under a fresh temporary name beside it; empty
// when the link cannot be made.
std::string LinkBeside(const std::string& target) {
  static std::atomic<unsigned> counter{0};
  for (int attempt = 0; attempt < 100; ++attempt) {
    const unsigned n = (unsigned(::getpid()) * 2654435761u) ^ (counter++ * 40503u) ^ unsigned(attempt);
    static const char kAlnum[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string suffix;
    for (unsigned v = n, i = 0; i < 6; ++i, v /= 36) suffix += kAlnum[v % 36];
    const std::string name = target + std::string(kTempMark) + std::to_string(::getpid()) + "-" + suffix;
    if (const int err = Injected(Op::Rename, name)) {
      errno = err;
      return {};
    }
    if (::link(target.c_str(), name.c_str()) == 0) return name;
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace

Cause ReplaceFiles(const std::vector<FileContent>& files) {
  struct Pending {
    std::string target, tmp, backup;
    bool existed = false, replaced = false;
  };
  std::vector<Pending> pending(files.size());
  auto dropTemporaries = [&pending] {
    for (Pending& p : pending) {
      if (!p.tmp.empty()) ::unlink(p.tmp.c_str());
      if (!p.backup.empty()) ::unlink(p.backup.c_str());
    }
  };
  // Every new content is on the disk before any target changes.
  for (size_t i = 0; i < files.size(); ++i) {
    Pending& p = pending[i];
    p.target = FollowLinks(files[i].path);
    SweepOnce(DirectoryOf(p.target));
    if (const int err = CheckTarget(p.target)) {
      dropTemporaries();
      return Describe(CauseKind::FileWrite, files[i].path, err);
    }
    const int fd = MakeTemporary(p.target, p.tmp);
    if (fd < 0) {
      const int err = errno;
      dropTemporaries();
      return Describe(CauseKind::FileCreate, files[i].path, err);
    }
    int err = 0;
    err = WriteAll(fd, p.tmp, files[i].data.data(), files[i].data.size());
    if (!err) err = SyncFile(fd, p.tmp);
    if (::close(fd) != 0 && !err) err = errno;
    struct stat st;
    p.existed = ::stat(p.target.c_str(), &st) == 0;
    // The earlier file stays reachable until all are in place.
    if (!err && p.existed && (p.backup = LinkBeside(p.target)).empty()) err = errno ? errno : EIO;
    if (err) {
      dropTemporaries();
      return Describe(CauseKind::FileWrite, files[i].path, err);
    }
  }
  for (size_t i = 0; i < files.size(); ++i) {
    Pending& p = pending[i];
    const int err = RenameOver(p.tmp, p.target);
    if (!err) {
      p.tmp.clear();
      p.replaced = true;
      continue;
    }
    for (Pending& q : pending) {
      if (!q.replaced) continue;
      // A backup that cannot be put back is left where it is rather than lost.
      if (q.existed)
        ::rename(q.backup.c_str(), q.target.c_str());
      else
        ::unlink(q.target.c_str());
      q.backup.clear();
    }
    dropTemporaries();
    return Describe(CauseKind::FileWrite, files[i].path, err);
  }
  dropTemporaries();
  for (const Pending& p : pending)
    if (const int err = SyncDirectory(DirectoryOf(p.target))) return Describe(CauseKind::FolderNotSynced, p.target, err);
  return {};
}

// ------------------------------------------------------------ temporary file

TemporaryFile::~TemporaryFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

int TemporaryFile::Create(const std::string& target) {
  SweepOnce(DirectoryOf(target));
  std::string tmp;
  const int fd = MakeTemporary(target, tmp);
  if (fd < 0) return errno;
  fd_ = fd;
  path_ = std::move(tmp);
  return 0;
}

int TemporaryFile::WriteSynced(std::string_view data) {
  if (fd_ < 0) return EBADF;
  int err = WriteAll(fd_, path_, data.data(), data.size());
  if (!err) err = SyncFile(fd_, path_);
  if (::close(fd_) != 0 && !err) err = errno;
  fd_ = -1;
  return err;
}

// ------------------------------------------------------------ partial file

Cause PartialFile::Create() {
  target_ = FollowLinks(final_);
  SweepOnce(DirectoryOf(target_));
  int err = CheckTarget(target_);
  if (!err) {
    fd_ = MakeTemporary(target_, tmp_);
    if (fd_ < 0) err = errno;
  }
  if (err) return Describe(CauseKind::FileCreate, final_, err);
  return {};
}

bool PartialFile::Append(const uint8_t* data, size_t n) {
  if (fd_ < 0) {
    writeError_ = EBADF;
    return false;
  }
  writeError_ = WriteAll(fd_, tmp_, reinterpret_cast<const char*>(data), n);
  return writeError_ == 0;
}

Cause PartialFile::Commit() {
  int err = fd_ < 0 ? EBADF : SyncFile(fd_, tmp_);
  if (fd_ >= 0 && ::close(fd_) != 0 && !err) err = errno;
  fd_ = -1;
  if (!err) err = RenameOver(tmp_, target_);
  if (err) {
    ::unlink(tmp_.c_str());
    tmp_.clear();
    return Describe(CauseKind::FileWrite, final_, err);
  }
  tmp_.clear();
  // The new file is in place: a folder that cannot be flushed is said,
  // not taken for a failed write.
  if (const int derr = SyncDirectory(DirectoryOf(target_))) return Describe(CauseKind::FolderNotSynced, final_, derr);
  return {};
}

void PartialFile::Discard() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  tmp_.clear();
}

Cause PartialFile::WriteError() const {
  return Describe(CauseKind::FileWrite, final_, writeError_ ? writeError_ : EIO);
}

// ------------------------------------------------------------ start lock

StartDirectoryLock::~StartDirectoryLock() { Release(); }

StartDirectoryLock::Result StartDirectoryLock::Acquire(const std::string& directory) {
  Release();
  error_ = 0;
  const std::string path = (directory.empty() ? std::string(".") : directory) + "/" + kStartLockFileName;
  // O_NOFOLLOW: a link planted under the name is not followed.
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666);
  if (fd < 0) {
    error_ = errno;
    return Result::Failed;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    error_ = kNotRegularFile;
    ::close(fd);
    return Result::Failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return Result::Busy;
    error_ = err;
    return Result::Failed;
  }
  fd_ = fd;
  return Result::Held;
}

void StartDirectoryLock::Release() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace kvarol
