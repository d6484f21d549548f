// The file helpers under the conditions an operator's folders meet: modes
// and links of replaced files, leftovers of crashed programs, inputs that
// are FIFOs, devices or far too long, and the lock of a start directory.
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "files/file_io.h"
#include "app/messages.h"
#include "support/temp_dir.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;

mode_t ModeOf(const std::string& path) {
  struct stat st{};
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The id of a process that has ended (and been reaped).
pid_t DeadPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(DurableReplace, ModesAndLinksOfTheReplacedFile) {
  TempDir dir;
  const mode_t oldMask = ::umask(027);
  // A new file gets what the umask leaves.
  ASSERT_TRUE(WriteFileAtomically(dir.file("new.txt"), "one").empty());
  EXPECT_EQ(ModeOf(dir.file("new.txt")), 0640u);
  ::umask(oldMask);
  // A replaced file keeps its own mode, whatever the umask.
  WriteFile(dir.file("kept.txt"), "old");
  ::chmod(dir.file("kept.txt").c_str(), 0604);
  ASSERT_TRUE(WriteFileAtomically(dir.file("kept.txt"), "new").empty());
  EXPECT_EQ(ModeOf(dir.file("kept.txt")), 0604u);
  EXPECT_EQ(ReadFile(dir.file("kept.txt")), "new");
  // Through a link (relative, two hops) the file pointed to is replaced
  // and the links stay; a link to a file not yet there makes that file.
  fs::create_directory(dir.file("archive"));
  WriteFile(dir.file("archive/real.dat"), "old");
  fs::create_symlink("archive/real.dat", dir.file("hop"));
  fs::create_symlink("hop", dir.file("link.dat"));
  ASSERT_TRUE(WriteFileAtomically(dir.file("link.dat"), "through the link").empty());
  EXPECT_TRUE(fs::is_symlink(dir.file("link.dat")));
  EXPECT_TRUE(fs::is_symlink(dir.file("hop")));
  EXPECT_EQ(ReadFile(dir.file("archive/real.dat")), "through the link");
  fs::create_symlink("archive/later.dat", dir.file("dangling"));
  ASSERT_TRUE(WriteFileAtomically(dir.file("dangling"), "made").empty());
  EXPECT_TRUE(fs::is_symlink(dir.file("dangling")));
  EXPECT_EQ(ReadFile(dir.file("archive/later.dat")), "made");
  // Something that is no regular file is not replaced by one.
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  EXPECT_EQ(CauseText(WriteFileAtomically(dir.file("fifo"), "x")), "не удается записать файл " + dir.file("fifo") + ": это не обычный файл");
  EXPECT_TRUE(fs::is_fifo(dir.file("fifo")));
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"archive", "dangling", "fifo", "hop", "kept.txt", "link.dat", "new.txt"}))
      << "no temporary file is left";
}

TEST(DurableReplace, TemporaryNamesCarryThePidAndLeftoversOfEndedProcessesAreSwept) {
  TempDir dir;
  // A write that fails between the temporary file and the rename shows the
  // name it used; it is removed again.
  static std::string seen;
  file_faults::SetHook([](file_faults::Op op, const char* path) {
    if (op == file_faults::Op::Write) seen = path;
    return op == file_faults::Op::Rename ? EIO : 0;
  });
  EXPECT_EQ(CauseText(WriteFileAtomically(dir.file("a.dat"), "x")), "не удается записать файл " + dir.file("a.dat") + ": ошибка ввода-вывода");
  file_faults::SetHook(nullptr);
  const std::string name = fs::path(seen).filename().string();
  ASSERT_EQ(name.rfind("a.dat.~kv" + std::to_string(::getpid()) + "-", 0), 0u) << seen;
  EXPECT_TRUE(IsTemporaryName(name));
  EXPECT_TRUE(Names(dir.path()).empty());

  // Leftovers: of an ended process (removed), of a running one and of this
  // one (kept), and names that only look alike (kept).
  pid_t live = ::fork();
  if (live == 0) {
    ::pause();
    ::_exit(0);
  }
  const std::string dead = "a.dat.~kv" + std::to_string(DeadPid()) + "-Ab12Cd";
  const std::string running = "b.dat.~kv" + std::to_string(live) + "-zz99zz";
  const std::string mine = "c.dat.~kv" + std::to_string(::getpid()) + "-qwerty";
  const std::string alike = "d.dat.~kv12x-abcdef";
  const std::string other = "notes.txt";
  // A folder this process has not written into yet.
  const std::string folder = dir.file("folder");
  fs::create_directory(folder);
  for (const auto& n : {dead, running, mine, alike, other}) WriteFile(folder + "/" + n, "left");
  ASSERT_TRUE(WriteFileAtomically(folder + "/prm", "settings").empty());
  ::kill(live, SIGKILL);
  ::waitpid(live, nullptr, 0);
  std::vector<std::string> expected{running, mine, alike, other, "prm"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(folder), expected);
}

// Inputs that are no regular file are refused at once, and a huge file
// is read no further than its bound.
TEST(BoundedRead, FifoDeviceDirectoryAndHugeFile) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  {
    std::ofstream(dir.file("huge")).flush();
    fs::resize_file(dir.file("huge"), 100u << 20);
  }
  struct Case {
    std::string path;
    int error;
    size_t size;
    bool truncated;
  };
  const Case cases[] = {
      {dir.file("fifo"), kNotRegularFile, 0, false},
      {"/dev/zero", kNotRegularFile, 0, false},
      {dir.path(), EISDIR, 0, false},
      {dir.file("huge"), 0, 32700, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::string data;
    const FileRead r = ReadFileBounded(c.path, 32700, data);
    EXPECT_EQ(r.error, c.error);
    EXPECT_EQ(data.size(), c.size);
    EXPECT_EQ(r.truncated, c.truncated);
    if (c.error) {
      const Cause error = ReadWholeFile(c.path, 32700, data);
      EXPECT_TRUE(error.failed());
      EXPECT_EQ(CauseText(error), "не удается открыть файл " + c.path + ": " + SystemErrorText(c.error));
    }
  }
}

TEST(StartLock, OneHolderPerDirectoryAndAnEndedHolderLeavesNone) {
  TempDir dir;
  {
    StartDirectoryLock first, second;
    ASSERT_EQ(first.Acquire(dir.path()), StartDirectoryLock::Result::Held);
    EXPECT_EQ(second.Acquire(dir.path()), StartDirectoryLock::Result::Busy);
    first.Release();
    EXPECT_EQ(second.Acquire(dir.path()), StartDirectoryLock::Result::Held);
  }
  // A holder killed outright: the system releases its lock, and the stale
  // lock file blocks nobody.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    StartDirectoryLock held;
    const char c = held.Acquire(dir.path()) == StartDirectoryLock::Result::Held ? 'y' : 'n';
    (void)!::write(ready[1], &c, 1);
    ::pause();
    ::_exit(0);
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'y');
  StartDirectoryLock mine;
  EXPECT_EQ(mine.Acquire(dir.path()), StartDirectoryLock::Result::Busy);
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  EXPECT_EQ(mine.Acquire(dir.path()), StartDirectoryLock::Result::Held);
  EXPECT_TRUE(fs::exists(dir.file(kStartLockFileName)));
  // A link planted under the lock file's name is not followed.
  TempDir other;
  fs::create_symlink(other.file("elsewhere"), other.file(kStartLockFileName));
  StartDirectoryLock planted;
  EXPECT_EQ(planted.Acquire(other.path()), StartDirectoryLock::Result::Failed);
  EXPECT_FALSE(fs::exists(other.file("elsewhere")));
  ::close(ready[0]);
  ::close(ready[1]);
}

// Several files replaced as one: a failure at any step leaves every one
// of them as it was.
TEST(ReplaceFilesTogether, AllOrNone) {
  TempDir dir;
  WriteFile(dir.file("a"), "old a");
  static int failAt;
  static int count;
  int cases = 0;
  for (failAt = 1;; ++failAt) {
    count = 0;
    file_faults::SetHook([](file_faults::Op, const char*) { return ++count == failAt ? EIO : 0; });
    const Cause result = ReplaceFiles({{dir.file("a"), "new a"}, {dir.file("b"), "new b"}});
    file_faults::SetHook(nullptr);
    ++cases;
    if (result.empty()) break;
    SCOPED_TRACE(failAt);
    const std::string error = CauseText(result);
    EXPECT_NE(error.find("ошибка ввода-вывода"), std::string::npos) << error;
    // Never one new and one old: either both as they were (a failure), or
    // (a failed sync of the folder after the renames) both new, which is
    // said as such and is no failure.
    const bool before = ReadFile(dir.file("a")) == "old a" && !fs::exists(dir.file("b"));
    const bool after = ReadFile(dir.file("a")) == "new a" && ReadFile(dir.file("b")) == "new b";
    EXPECT_TRUE(before || after);
    EXPECT_EQ(result.failed(), before) << error;
    if (after) {
      EXPECT_NE(error.find("записан, но изменение папки не подтверждено диском"), std::string::npos) << error;
    }
    EXPECT_EQ(Names(dir.path()).size(), fs::exists(dir.file("b")) ? 2u : 1u) << "no temporary file is left";
    if (after) {
      fs::remove(dir.file("b"));
      WriteFile(dir.file("a"), "old a");
    }
  }
  std::cout << "replacing two files together: " << cases << " cases, the Nth file operation failed in each\n";
  EXPECT_EQ(ReadFile(dir.file("a")), "new a");
  EXPECT_EQ(ReadFile(dir.file("b")), "new b");
}

}  // namespace
}  // namespace kvarol
