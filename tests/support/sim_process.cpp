/*
 * Runs the simulator as a child process, either kept alive behind a SimProcess or run to its end
 * by RunSimToEnd. Both ways go through Spawn, which wires up the descriptors, and WaitFor, which
 * polls for the end and reaps the child. The constructor blocks until ReadLine delivers the first
 * line, which becomes the path; on failure it stops the child and builds error_ from the exit
 * status and the captured standard error. Stop must run while err_ is still open, since it copies
 * that text to the test's own output.
 */
#include "support/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <thread>

extern char** environ;

namespace kvarol {

namespace {

constexpr int kStartTimeoutMs = 10000;

// Starts `binary` with `args`, its standard output and error on the given
// descriptors (-1: inherited).
pid_t Spawn(const std::string& binary, const std::vector<std::string>& args, int out, int err, std::string* error) {
  // The argument pointers point into these strings, so the list is complete before the first
  // pointer is taken and outlives the spawn call.
  std::vector<std::string> all{binary};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The copy made by dup2 loses close-on-exec, so the child keeps 1 and 2 while the O_CLOEXEC
  // originals vanish at exec.
  if (out >= 0) posix_spawn_file_actions_adddup2(&actions, out, 1);
  if (err >= 0) posix_spawn_file_actions_adddup2(&actions, err, 2);
  pid_t pid = -1;
  const int rc = posix_spawn(&pid, binary.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    *error = "cannot start " + binary + ": " + std::strerror(rc);
    return -1;
  }
  return pid;
}

// A process killed by SIGKILL (9) gives 137, as in a shell.
int ExitCode(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

// Waits up to `ms` for the process to end; its exit code, or nullopt.
bool WaitFor(pid_t pid, int ms, int* code) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    int status = 0;
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) {
      *code = ExitCode(status);
      return true;
    }
    // With no such child to wait for, more polling is useless: it counts as ended, with code -1.
    if (r < 0 && errno != EINTR) {
      *code = -1;
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace

std::string SimBinaryPath() {
#ifdef KVAROL_BINARY_DIR
  return std::string(KVAROL_BINARY_DIR) + "/tools/kvarol-sim";
#else
  return "kvarol-sim";
#endif
}

SimProcess::SimProcess(const std::vector<std::string>& args, const std::string& binary) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  // Standard error in memory: a simulator that cannot start says why in
  // error(), and what it wrote goes to the test's own when it ends.
  err_ = ::memfd_create("kvarol-sim-stderr", MFD_CLOEXEC);
  // Our copy of the write end is closed right after this, or ReadLine would never see end of file
  // when the simulator dies.
  pid_ = Spawn(binary, args, fds[1], err_, &error_);
  ::close(fds[1]);
  out_ = fds[0];
  if (pid_ < 0) return;

  // Ready once the first line is out: the pty and the link exist then.
  std::string line;
  if (!ReadLine(&line)) {
    // ReadLine sets error_ only on a time-out, so an empty one here means the output ended.
    const bool ended = error_.empty();
    const int code = Stop(SIGKILL);
    if (ended)
      error_ = "kvarol-sim ended before printing its path (exit status " + std::to_string(code) + ")";
    const std::string said = Stderr();
    if (!said.empty()) error_ += ": " + said.substr(0, said.find_last_not_of('\n') + 1);
    return;
  }
  path_ = line;
}

bool SimProcess::ReadLine(std::string* line) {
  line->clear();
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
  for (;;) {
    // The deadline covers the whole line, so each byte gets only the time left.
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    pollfd p{out_, POLLIN, 0};
    if (left <= 0 || ::poll(&p, 1, static_cast<int>(left)) <= 0) {
      error_ = "kvarol-sim printed no line within " + std::to_string(kStartTimeoutMs) + " ms";
      return false;
    }
    // Reading single bytes leaves whatever follows the newline in the pipe for the next call.
    char c;
    if (::read(out_, &c, 1) <= 0) return false;
    if (c == '\n') return true;
    *line += c;
  }
}

SimProcess::~SimProcess() {
  Stop();
  if (out_ >= 0) ::close(out_);
  if (err_ >= 0) ::close(err_);
}

std::string SimProcess::Stderr() const {
  std::string text;
  if (err_ < 0) return text;
  char buf[4096];
  for (off_t at = 0;;) {
    // The child's descriptor shares its file offset with err_; pread leaves it alone, where read
    // would move the place the simulator writes to.
    const ssize_t n = ::pread(err_, buf, sizeof buf, at);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

int SimProcess::Stop(int sig) {
  if (pid_ <= 0) return -1;
  const pid_t pid = pid_;
  // Cleared before the wait, so a second Stop, such as the destructor's, returns -1 and signals
  // nobody.
  pid_ = -1;
  ::kill(pid, sig);
  int code = -1;
  if (!WaitFor(pid, 2000, &code)) {
    ::kill(pid, SIGKILL);
    WaitFor(pid, 2000, &code);
  }
  const std::string said = Stderr();
  std::fwrite(said.data(), 1, said.size(), stderr);
  return code;
}

int RunSimToEnd(const std::vector<std::string>& args, std::string* err) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  const int devnull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  std::string error;
  const pid_t pid = Spawn(SimBinaryPath(), args, devnull, fds[1], &error);
  ::close(fds[1]);
  ::close(devnull);
  if (pid < 0) {
    ::close(fds[0]);
    if (err) *err = error;
    return -1;
  }
  std::string text;
  char buf[512];
  // Drained before the wait, since a full pipe would block the simulator. The time-out applies to
  // each silence, not to the whole run.
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (::poll(&p, 1, kStartTimeoutMs) <= 0) break;
    const ssize_t n = ::read(fds[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  int code = -1;
  if (!WaitFor(pid, 2000, &code)) {
    ::kill(pid, SIGKILL);
    WaitFor(pid, 2000, &code);
  }
  if (err) *err = text;
  return code;
}

}  // namespace kvarol
