// The poller's alert command: the alert as JSON, and the one runner that
// feeds the alerts to the operator's command, one at a time, on a thread
// of its own for the poller's whole life.
//
// Each command runs through /bin/sh -c in a process group of its own, the
// alert's JSON on its standard input, its standard output and error into a
// pipe the runner reads: the first bytes of what it printed make one line
// of the log (standard error; never the journal). A command that has not
// ended by its limit is killed with its whole group, so that nothing it
// started outlives it; so is whatever of its group is left when it ends.
// Alerts wait in a bounded queue: when it is full the oldest waiting one
// is dropped (and the log says how many were). Stop kills the running
// command at once and drops the waiting ones.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "poll/poller.h"

namespace kvarol::cli {

// One JSON object on one line (ending in "\n"): the event, its time, the
// site, its failures in a row, its deadline, the last attempt's outcome and
// cause, the poller. Bytes of the store that are not UTF-8 come out as
// U+FFFD: the JSON is always valid.
std::string AlertJson(const poll::Alert& alert, const std::string& poller);

class AlertRunner {
 public:
  // Takes one line for standard error (without its time); called from the
  // runner's thread and from Stop's caller.
  using Log = std::function<void(const std::string& line)>;
  static constexpr size_t kQueueLimit = 256;
  static constexpr size_t kOutputKept = 4096;

  AlertRunner(std::string command, Log log, std::chrono::seconds limit = std::chrono::seconds(60),
              size_t queueLimit = kQueueLimit);
  ~AlertRunner();  // Stop()
  AlertRunner(const AlertRunner&) = delete;
  AlertRunner& operator=(const AlertRunner&) = delete;

  // Queues one alert's JSON for the command. Never blocks.
  void Run(std::string json);
  // Waits until no alert waits or runs (or the runner was cancelled).
  void WaitIdle();
  // Kills the running command's group and drops the waiting alerts; the
  // runner takes no more. Any thread; returns at once.
  void Cancel();
  // Cancel, then the thread joined; the log says how many alerts were
  // dropped or not run since it last said so.
  void Stop();
  // The alerts waiting run first, then Stop.
  void Finish() {
    WaitIdle();
    Stop();
  }

 private:
  struct Ended;
  void Loop();
  void RunOne(const std::string& json);
  Ended Supervise(pid_t pid, const std::string& json, int toChild, int fromChild, std::string& output,
                  size_t& total);
  void SayOutput(const std::string& output, size_t total);
  void ReportCounts();  // under joinMutex_

  const std::string command_;
  const Log log_;
  const std::chrono::seconds limit_;
  const size_t queueLimit_;
  int wake_[2] = {-1, -1};  // a byte in it: Cancel was called

  std::mutex mutex_;
  std::condition_variable work_, idle_;
  std::deque<std::string> queue_;
  bool busy_ = false, cancelled_ = false;
  pid_t group_ = 0;      // the running command's group (its shell not reaped yet), or 0
  size_t dropped_ = 0;   // of a full queue, not said yet
  size_t notRun_ = 0;    // waiting at the stop or come after it, not said yet

  std::mutex joinMutex_;
  std::thread thread_;  // last: starts when everything above is ready
};

}  // namespace kvarol::cli
