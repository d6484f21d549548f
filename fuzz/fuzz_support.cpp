/*
 * Keeps one lazily made scratch directory per process, removed at normal exit, with POSIX helpers
 * to fill, list and empty it.
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kvarol::fuzz {

namespace {

// Never deleted, so the path is still valid when the exit handler reads it.
std::string* g_scratch = nullptr;

void RemoveScratch() {
  // Files go first, since rmdir refuses a directory that is not empty.
  EmptyDirectory(*g_scratch);
  ::rmdir(g_scratch->c_str());
}

}  // namespace

const std::string& ScratchDirectory() {
  if (!g_scratch) {
    struct stat st{};
    std::string base = ::stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
    std::string tmpl = base + "/kvarol-fuzz-XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    g_scratch = new std::string(tmpl);
    std::atexit(RemoveScratch);
  }
  return *g_scratch;
}

std::vector<std::string> DirectoryNames(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    ::closedir(d);
  }
  return names;
}

void EmptyDirectory(const std::string& dir) {
  // The names are collected before the first unlink, so the directory does not change while it is
  // read.
  for (const std::string& n : DirectoryNames(dir)) ::unlink((dir + "/" + n).c_str());
}

bool WriteBytes(const std::string& path, std::span<const uint8_t> bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part: of 10 bytes, 4 written leaves 6 for the next turn.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) {
      ::close(fd);
      return false;
    }
    done += size_t(n);
  }
  return ::close(fd) == 0;
}

}  // namespace kvarol::fuzz
