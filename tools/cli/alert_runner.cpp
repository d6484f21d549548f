#include "alert_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/messages.h"
#include "records/records_time.h"

extern char** environ;

namespace kvarol::cli {

std::string AlertJson(const poll::Alert& a, const std::string& poller) {
  nlohmann::ordered_json j;
  j["event"] = a.kind == poll::Alert::Kind::Failing          ? "failing"
               : a.kind == poll::Alert::Kind::DeadlinePassed ? "deadline_passed"
                                                               : "recovered";
  j["time"] = records::FormatSeconds(a.at);
  j["site"] = a.site.name;
  j["kind"] = a.site.kind;
  j["link"] = a.site.modem ? a.site.phone : a.site.port;
  j["modem"] = a.site.modem;
  j["failures_in_row"] = a.failuresInRow;
  j["deadline"] = a.deadline ? nlohmann::ordered_json(records::FormatSeconds(*a.deadline)) : nlohmann::ordered_json();
  j["outcome"] = a.outcome;
  j["cause"] = a.cause;
  j["poller"] = poller;
  // A name kept by an older version may hold bytes that are not UTF-8:
  // they become U+FFFD rather than an exception in the poller's thread.
  return j.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

namespace {

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// The shell has ended (it stays a zombie: its group cannot be reused).
bool ShellEnded(pid_t pid) {
  siginfo_t info{};
  return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid;
}

// `text` on one line: control characters become blanks, a character cut
// at the end goes, no blanks around.
std::string OneLine(const std::string& text, bool cut) {
  std::string line;
  line.reserve(text.size());
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    line += u < 0x20 || u == 0x7f ? ' ' : c;
  }
  if (cut) {
    size_t i = line.size(), tail = 0;
    while (i > 0 && tail < 3 && (static_cast<unsigned char>(line[i - 1]) & 0xC0) == 0x80) --i, ++tail;
    if (i > 0) {
      const auto lead = static_cast<unsigned char>(line[i - 1]);
      const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      if (length > tail + 1) line.erase(i - 1);
    }
  }
  const size_t first = line.find_first_not_of(' ');
  if (first == std::string::npos) return std::string();
  return line.substr(first, line.find_last_not_of(' ') - first + 1);
}

}  // namespace

struct AlertRunner::Ended {
  bool timedOut = false, stopped = false;
};

AlertRunner::AlertRunner(std::string command, Log log, std::chrono::seconds limit, size_t queueLimit)
    : command_(std::move(command)), log_(std::move(log)), limit_(limit), queueLimit_(std::max<size_t>(queueLimit, 1)) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;  // Cancel's kill alone ends the command
  thread_ = std::thread([this] { Loop(); });
}

AlertRunner::~AlertRunner() {
  Stop();
  CloseFd(wake_[0]);
  CloseFd(wake_[1]);
}

void AlertRunner::Run(std::string json) {
  std::lock_guard lock(mutex_);
  if (cancelled_) {
    ++notRun_;
    return;
  }
  if (queue_.size() >= queueLimit_) {
    queue_.pop_front();
    ++dropped_;
  }
  queue_.push_back(std::move(json));
  work_.notify_one();
}

void AlertRunner::WaitIdle() {
  std::unique_lock lock(mutex_);
  idle_.wait(lock, [this] { return cancelled_ || (queue_.empty() && !busy_); });
}

void AlertRunner::Cancel() {
  std::lock_guard lock(mutex_);
  if (cancelled_) return;
  cancelled_ = true;
  notRun_ += queue_.size();
  queue_.clear();
  // The shell is not reaped before group_ is cleared: the group is its.
  if (group_ > 0) ::kill(-group_, SIGKILL);
  if (wake_[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(wake_[1], &byte, 1);
  }
  work_.notify_all();
  idle_.notify_all();
}

void AlertRunner::Stop() {
  Cancel();
  std::lock_guard join(joinMutex_);
  if (thread_.joinable()) thread_.join();
  ReportCounts();
}

void AlertRunner::ReportCounts() {
  size_t dropped = 0, notRun = 0;
  {
    std::lock_guard lock(mutex_);
    dropped = std::exchange(dropped_, 0);
    notRun = std::exchange(notRun_, 0);
  }
  if (dropped > 0) log_(poll_msg::AlertsDropped(dropped));
  if (notRun > 0) log_(poll_msg::AlertsNotRun(notRun));
}

void AlertRunner::Loop() {
  // A command that does not read its input: the write fails with EPIPE
  // instead of the signal ending the program.
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);

  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return cancelled_ || !queue_.empty(); });
    if (cancelled_) break;
    const std::string json = std::move(queue_.front());
    queue_.pop_front();
    const size_t dropped = std::exchange(dropped_, 0);
    busy_ = true;
    lock.unlock();
    if (dropped > 0) log_(poll_msg::AlertsDropped(dropped));
    RunOne(json);
    lock.lock();
    busy_ = false;
    idle_.notify_all();
  }
}

void AlertRunner::RunOne(const std::string& json) {
  auto fail = [this](const std::string& why) { log_(poll_msg::AlertFailed(why)); };
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) return fail(SystemErrorText(errno));
  if (::pipe2(out, O_CLOEXEC) != 0) {
    const int err = errno;
    ::close(in[0]);
    ::close(in[1]);
    return fail(SystemErrorText(err));
  }
  // Our ends never block the runner; the command's ends are as usual.
  ::fcntl(in[1], F_SETFL, O_NONBLOCK);
  ::fcntl(out[0], F_SETFL, O_NONBLOCK);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  posix_spawnattr_setpgroup(&attr, 0);  // a group of its own, named by the shell's pid
  sigset_t none, pipe;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attr, &none);
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);  // the tool ignores it; the command's pipelines want it
  posix_spawnattr_setsigdefault(&attr, &pipe);
  pid_t pid = 0;
  const char* argv[] = {"/bin/sh", "-c", command_.c_str(), nullptr};
  const int err = ::posix_spawn(&pid, "/bin/sh", &actions, &attr, const_cast<char**>(argv), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  if (err != 0) {
    ::close(in[1]);
    ::close(out[0]);
    return fail(SystemErrorText(err));
  }
  {
    std::lock_guard lock(mutex_);
    group_ = pid;
    if (cancelled_) ::kill(-pid, SIGKILL);
  }

  std::string output;
  size_t total = 0;
  const Ended ended = Supervise(pid, json, in[1], out[0], output, total);
  {
    std::lock_guard lock(mutex_);
    group_ = 0;
  }
  // Whatever of its group is left (all of it, past the limit) goes with it.
  ::kill(-pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  ::close(out[0]);

  SayOutput(output, total);
  if (ended.stopped) return fail(poll_msg::AlertStopped());
  if (ended.timedOut) return fail(poll_msg::AlertTimedOut(static_cast<int>(limit_.count())));
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
  fail(WIFEXITED(status) ? poll_msg::AlertExitCode(WEXITSTATUS(status)) : poll_msg::AlertSignal(WTERMSIG(status)));
}

// Feeds the JSON in and reads what the command prints until its shell has
// ended and its output is closed, its limit has passed, or Cancel was
// called. Keeps the first kOutputKept bytes of the output, counts the rest.
AlertRunner::Ended AlertRunner::Supervise(pid_t pid, const std::string& json, int toChild, int fromChild,
                                          std::string& output, size_t& total) {
  Ended ended;
  const auto deadline = std::chrono::steady_clock::now() + limit_;
  // Its exit wakes the poll below; without pidfds it is looked at often.
  int exitFd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  size_t written = 0;
  bool exited = false, outOpen = true;
  while (!(exited && !outOpen)) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      ended.timedOut = true;
      break;
    }
    pollfd fds[4];
    nfds_t n = 0;
    const auto watch = [&](int fd, short events) {
      if (fd < 0) return -1;
      fds[n] = {fd, events, 0};
      return static_cast<int>(n++);
    };
    const int wake = watch(wake_[0], POLLIN);
    const int in = watch(toChild, POLLOUT);
    const int out = outOpen ? watch(fromChild, POLLIN) : -1;
    const int gone = exited ? -1 : watch(exitFd, POLLIN);
    int timeout = static_cast<int>(std::min<int64_t>(left.count(), 60'000));
    if (exitFd < 0) timeout = std::min(timeout, 100);
    if (::poll(fds, n, timeout) < 0 && errno != EINTR) break;
    if (wake >= 0 && fds[wake].revents) {
      ended.stopped = true;  // Cancel has killed the group
      break;
    }
    if (in >= 0 && fds[in].revents) {
      const ssize_t w = ::write(toChild, json.data() + written, json.size() - written);
      if (w > 0) written += static_cast<size_t>(w);
      if (w < 0 && errno == EPIPE) {
        // The command did not read it all: a short write is all it costs.
        const timespec now{};
        sigset_t pipe;
        sigemptyset(&pipe);
        sigaddset(&pipe, SIGPIPE);
        ::sigtimedwait(&pipe, nullptr, &now);
      }
      if (written == json.size() || (w < 0 && errno != EAGAIN && errno != EINTR)) CloseFd(toChild);
    }
    if (out >= 0 && fds[out].revents) {
      char buf[16384];
      for (;;) {
        const ssize_t r = ::read(fromChild, buf, sizeof buf);
        if (r > 0) {
          const size_t got = static_cast<size_t>(r);
          if (output.size() < kOutputKept) output.append(buf, std::min(got, kOutputKept - output.size()));
          total += got;
          continue;
        }
        if (r == 0 || (errno != EAGAIN && errno != EINTR)) outOpen = false;
        if (r < 0 && errno == EINTR) continue;
        break;
      }
    }
    if (!exited && (gone < 0 || fds[gone].revents)) exited = ShellEnded(pid);
  }
  CloseFd(toChild);
  CloseFd(exitFd);
  return ended;
}

void AlertRunner::SayOutput(const std::string& output, size_t total) {
  const std::string line = OneLine(output, total > output.size());
  if (!line.empty()) log_(poll_msg::AlertOutput(line, output.size(), total));
}

}  // namespace kvarol::cli
