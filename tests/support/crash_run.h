// Killing a program of the project at a chosen moment and looking at what
// it left in its folder: a child started in a folder, SIGKILL after a
// delay, the files of the folder by name, and the checks that every user
// file is whole (its earlier bytes or the complete new ones) and that
// nothing but a killed process's temporary files lies beside them.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "support/sim_process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kvarol::crash {

// The seed of a run: KVAROL_CRASH_SEED when set (to repeat a run), else a
// fresh one. Printed, so that a failure names the seed that repeats it:
// the moments of the kills follow from it (as parts of a run's usual
// length; the program's own timing varies a little from run to run).
inline uint64_t RunSeed(const char* what) {
  uint64_t seed;
  if (const char* s = std::getenv("KVAROL_CRASH_SEED"); s && *s)
    seed = std::strtoull(s, nullptr, 10);
  else
    seed = (uint64_t(std::random_device{}()) << 32) ^ std::random_device{}();
  std::cout << "[ SEED     ] " << what << ": KVAROL_CRASH_SEED=" << seed << " repeats this run\n";
  return seed;
}

// KVAROL_CRASH_CASES when set (a longer run), else `usual`.
inline int CaseCount(int usual) {
  const char* s = std::getenv("KVAROL_CRASH_CASES");
  const int n = s ? std::atoi(s) : 0;
  return n > 0 ? n : usual;
}

// The instrument on the line: kvarol-sim of kind 1, reached as COM5
// through a folder's port map and a link that each new simulator takes
// over, so that one map serves every run.
class SimLine {
 public:
  std::unique_ptr<SimProcess> Start(const std::string& seed = "1") {
    auto sim = std::make_unique<SimProcess>(std::vector<std::string>{"--kind", "1", "--seed", seed, "--link", link_});
    EXPECT_TRUE(sim->ok()) << sim->error();
    return sim;
  }
  std::string PortMap() const { return "COM5=" + link_ + "\n"; }

 private:
  TempDir dir_;
  std::string link_ = dir_.file("com5");
};

// A child process: its id and, when asked for, the read end of a pipe that
// carries its standard output and standard error.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

// Starts `argv` (argv[0] is the binary's path) in `cwd` with `env` added to
// this process's environment. Without `capture` its output goes to
// /dev/null.
inline Child Spawn(const std::string& cwd, const std::vector<std::string>& argv,
                   const std::vector<std::string>& env = {}, bool capture = false) {
  Child child;
  int fds[2] = {-1, -1};
  if (capture && ::pipe2(fds, O_CLOEXEC) != 0) return child;
  const int sink = capture ? fds[1] : ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  posix_spawn_file_actions_adddup2(&actions, sink, 1);
  posix_spawn_file_actions_adddup2(&actions, sink, 2);
  std::vector<std::string> args = argv, vars = env;
  for (char** e = environ; *e; ++e) vars.emplace_back(*e);
  std::vector<char*> a, v;
  for (auto& s : args) a.push_back(s.data());
  for (auto& s : vars) v.push_back(s.data());
  a.push_back(nullptr);
  v.push_back(nullptr);
  if (posix_spawn(&child.pid, a[0], &actions, nullptr, a.data(), v.data()) != 0) child.pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  ::close(sink);
  child.out = capture ? fds[0] : -1;
  if (child.pid < 0 && child.out >= 0) {
    ::close(child.out);
    child.out = -1;
  }
  return child;
}

// How a child ended: on its own (`status` its exit status) or killed.
struct End {
  bool killed = false;
  int status = -1;
};

inline End Reap(pid_t pid, int options = 0) {
  int raw = 0;
  pid_t r;
  while ((r = ::waitpid(pid, &raw, options)) < 0 && errno == EINTR) {
  }
  End end;
  if (r != pid) return end;
  end.killed = WIFSIGNALED(raw) && WTERMSIG(raw) == SIGKILL;
  end.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
  return end;
}

// SIGKILL for the child after `delay` (measured from `from`), unless it
// has ended by then; the child is reaped either way, so its process id
// names no running process afterwards.
inline End KillAt(pid_t pid, std::chrono::steady_clock::time_point from, std::chrono::microseconds delay) {
  std::this_thread::sleep_until(from + delay);
  int raw = 0;
  if (::waitpid(pid, &raw, WNOHANG) == 0) {
    ::kill(pid, SIGKILL);
    return Reap(pid);
  }
  End end;
  end.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : WIFSIGNALED(raw) ? 128 + WTERMSIG(raw) : -1;
  return end;
}

// Reads the child's output into `text` until it holds `mark`; false when
// the child closed its output or said nothing for `ms`.
inline bool ReadUntil(Child& child, const std::string& mark, std::string& text, int ms = 20000) {
  char buf[256];
  while (text.find(mark) == std::string::npos) {
    pollfd p{child.out, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) return false;
    const ssize_t n = ::read(child.out, buf, sizeof buf);
    if (n <= 0) return false;
    text.append(buf, size_t(n));
  }
  return true;
}

// Everything the child wrote to its pipe until it closed it (or `ms` went
// by without a byte).
inline std::string ReadOutput(Child& child, int ms = 20000) {
  std::string text;
  char buf[4096];
  for (;;) {
    pollfd p{child.out, POLLIN, 0};
    if (::poll(&p, 1, ms) <= 0) break;
    const ssize_t n = ::read(child.out, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, size_t(n));
  }
  ::close(child.out);
  child.out = -1;
  return text;
}

// Runs a child to its end: exit status and what it printed.
struct Run {
  int status = -1;
  std::string output;
  std::chrono::microseconds took{0};
};

inline Run RunToEnd(const std::string& cwd, const std::vector<std::string>& argv) {
  const auto start = std::chrono::steady_clock::now();
  Child child = Spawn(cwd, argv, {}, true);
  Run run;
  if (child.pid < 0) return run;
  run.output = ReadOutput(child);
  run.status = Reap(child.pid).status;
  run.took = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  return run;
}

// The regular files of a folder, by name, with their bytes.
using Folder = std::map<std::string, std::string>;

inline Folder ReadFolder(const std::string& dir) {
  Folder files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    files[e.path().filename().string()] = ReadFile(e.path().string());
  return files;
}

inline void WriteFolder(const std::string& dir, const Folder& files) {
  for (const auto& [name, bytes] : files) WriteFile(dir + "/" + name, bytes);
}

// Whether `name` is a temporary file of process `pid`: the program's
// temporary names carry ".~kv<process id>-".
inline bool TemporaryOf(const std::string& name, pid_t pid) {
  return name.find(".~kv" + std::to_string(pid) + "-") != std::string::npos;
}

// Reports and data files carry the moment of their readout, so two
// readouts of one archive a minute apart differ there; it is left out when
// a file is compared with its expected new version. A report has it in one
// line of its header ("15 декабря 2026г., 15ч.31мин.", in CP1251); the data
// file of a kind 1 readout ends with its trailer: day, month, year (two
// bytes), hour and minute, then four identification bytes and the
// identifier code.
inline std::string WithoutTimeStamp(const std::string& name, std::string bytes) {
  auto endsWith = [&name](const char* tail) {
    const std::string t(tail);
    return name.size() >= t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0;
  };
  if (endsWith(".dat") && bytes.size() >= 11) {
    bytes.replace(bytes.size() - 11, 6, 6, '\0');
  } else if (endsWith(".txt")) {
    const auto at = bytes.find("\xE3., ");
    if (at == std::string::npos) return bytes;
    const auto start = bytes.rfind('\n', at);
    const auto end = bytes.find('\n', at);
    const size_t from = start == std::string::npos ? 0 : start + 1;
    bytes.replace(from, (end == std::string::npos ? bytes.size() : end) - from, "<time stamp>");
  }
  return bytes;
}

// What a kill left of one user file.
enum class Left { Earlier, New };

// One user file after a kill: present when it was there before (or its
// new version exists), and either its earlier bytes or the complete new
// ones (the moment of the readout aside). Adds a failure naming the file
// otherwise; nullopt then.
inline std::optional<Left> Judge(const Folder& after, const std::string& name,
                                 const std::optional<std::string>& earlier, const std::string& fresh) {
  const auto it = after.find(name);
  if (it == after.end()) {
    if (!earlier) return Left::Earlier;  // it did not exist before either
    ADD_FAILURE() << name << " is missing after the kill";
    return std::nullopt;
  }
  if (earlier && it->second == *earlier) return Left::Earlier;
  if (WithoutTimeStamp(name, it->second) == WithoutTimeStamp(name, fresh)) return Left::New;
  const std::string& got = it->second;
  size_t first = 0;
  while (first < got.size() && first < fresh.size() && got[first] == fresh[first]) ++first;
  size_t differing = 0;
  for (size_t k = 0; k < got.size() && k < fresh.size(); ++k) differing += got[k] != fresh[k];
  ADD_FAILURE() << name << " is neither its earlier self (" << (earlier ? earlier->size() : 0)
                << " bytes) nor the complete new file (" << fresh.size() << " bytes): " << got.size()
                << " bytes, the first " << first << " as the new file's, " << differing << " bytes differ";
  return std::nullopt;
}

}  // namespace kvarol::crash
