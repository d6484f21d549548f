// kvarol232-cli running beside a test or a benchmark, its standard output
// in a file: started at once, signalled and waited for when asked, with
// the CPU time and peak memory it used. The peak is the kernel's high-water
// mark of the tool's own memory (VmHWM), read while it runs: the rusage of
// a spawned child starts from its parent's peak, and a benchmark that built
// a large store before starting the tool would be counted with it.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kvarol {

class CliProcess {
 public:
  // `env`: "NAME=value" entries put before this process's environment.
  CliProcess(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out) {
    std::vector<std::string> all = {KVAROL_BINARY_DIR "/tools/kvarol232-cli"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs(env);
    for (char** e = environ; *e; ++e) envs.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~CliProcess() {
    if (pid_ > 0) Stop(SIGKILL);
  }
  CliProcess(const CliProcess&) = delete;
  CliProcess& operator=(const CliProcess&) = delete;

  // Signals the tool (0: only waits) and waits at most `seconds` (< 0: as
  // long as it takes) for its end: its exit status, or -1 when a signal
  // ended it or it did not end by itself (it is killed then).
  int Stop(int sig, int seconds = 30) {
    if (pid_ <= 0) return -1;
    if (sig) ::kill(pid_, sig);
    int status = 0;
    rusage ru{};
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    pid_t r = 0;
    while ((r = ::wait4(pid_, &status, WNOHANG, &ru)) == 0) {
      peakMb = std::max(peakMb, HighWaterMb());
      if (seconds >= 0 && std::chrono::steady_clock::now() >= until) {
        ::kill(pid_, SIGKILL);
        ::wait4(pid_, &status, 0, &ru);
        pid_ = -1;
        return -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    pid_ = -1;
    cpuSeconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                 static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) * 1e-6;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  double cpuSeconds = 0, peakMb = 0;  // set by Stop

 private:
  // VmHWM of the running tool in MB (0 once it has ended).
  double HighWaterMb() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    for (std::string line; std::getline(in, line);)
      if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024.0;
    return 0;
  }

  pid_t pid_ = -1;
};

}  // namespace kvarol
