// What a program's children leave running: while a Subreaper lives, the
// processes orphaned below this one become its children, so that a test
// sees how they ended (killed, or still there) instead of init reaping
// them out of sight.
#pragma once

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace kvarol {

class Subreaper {
 public:
  Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 1); }
  ~Subreaper() { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
  Subreaper(const Subreaper&) = delete;
  Subreaper& operator=(const Subreaper&) = delete;
};

// Whether `pid` (an orphan that came to this process, or one that init
// reaps) is gone, once reaped (at most 10 s). One still there is killed.
inline bool ProcessGone(pid_t pid) {
  for (int i = 0; i < 1000; ++i) {
    ::waitpid(pid, nullptr, WNOHANG);
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, WNOHANG);
  return false;
}

// Whether no process of `group` is left, once those that came to this
// process are reaped (at most 10 s). A group still there is killed here.
inline bool GroupGone(pid_t group) {
  for (int i = 0; i < 1000; ++i) {
    while (::waitpid(-group, nullptr, WNOHANG) > 0) {
    }
    if (::kill(-group, 0) != 0 && errno == ESRCH) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(-group, SIGKILL);
  while (::waitpid(-group, nullptr, WNOHANG) > 0) {
  }
  return false;
}

}  // namespace kvarol
