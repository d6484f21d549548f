// The poller's alert runner with real commands through /bin/sh: one thread
// for all alerts, a bounded queue, every command's process group killed
// whole, its output one line of the log; and the alert's JSON.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/messages.h"
#include "cli/alert_runner.h"
#include "records/records_time.h"
#include "support/orphans.h"
#include "support/temp_dir.h"

namespace kvarol {
namespace {

using cli::AlertRunner;

size_t Threads() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// The threads once those that ended have left the kernel's list (which
// comes a moment after a join): at most 10 s for it to come to `n`.
size_t ThreadsComeTo(size_t n) {
  size_t now = Threads();
  for (int i = 0; i < 1000 && now > n; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    now = Threads();
  }
  return now;
}

size_t MemoryMaps() {
  std::ifstream in("/proc/self/maps");
  size_t n = 0;
  for (std::string line; std::getline(in, line);) ++n;
  return n;
}

// Waits (at most 20 s) until `file` holds `text`.
bool WaitFor(const std::string& file, const std::string& text) {
  for (int i = 0; i < 400; ++i) {
    if (ReadFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

pid_t PidIn(const std::string& file) {
  if (!WaitFor(file, "\n")) return 0;
  return static_cast<pid_t>(std::stol(ReadFile(file)));
}

class AlertRunnerTest : public ::testing::Test {
 protected:
  // A sanitizer starts a thread of its own with the first one the program
  // starts: that one comes before the threads are counted, and the one
  // started for it has left.
  AlertRunnerTest() {
    pid_t tid = 0;
    std::thread([&tid] { tid = ::gettid(); }).join();
    const std::string task = "/proc/self/task/" + std::to_string(tid);
    for (int i = 0; i < 1000 && std::filesystem::exists(task); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  AlertRunner::Log Sink() {
    return [this](const std::string& line) {
      std::lock_guard lock(mutex_);
      lines_.push_back(line);
    };
  }
  std::vector<std::string> Lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::string Joined() {
    std::string all;
    for (const std::string& l : Lines()) all += l + "\n";
    return all;
  }
  // A command that appends its input to log.jsonl, then waits for the
  // file "gate".
  std::string Gated() const {
    return "cat >> '" + dir_.file("log.jsonl") + "'; while [ ! -e '" + dir_.file("gate") + "' ]; do sleep 0.02; done";
  }
  Subreaper subreaper_;  // what a command leaves running comes to this process
  TempDir dir_;
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST_F(AlertRunnerTest, OneThreadRunsEveryAlertAndLeavesNothingBehind) {
  const size_t threads = Threads();
  const size_t maps = MemoryMaps();
  {
    AlertRunner runner(Gated(), Sink(), std::chrono::seconds(60), 512);
    std::string sent;
    for (int k = 0; k < 400; ++k) {
      const std::string json = "{\"n\":" + std::to_string(k) + "}\n";
      sent += json;
      runner.Run(json);
    }
    ASSERT_TRUE(WaitFor(dir_.file("log.jsonl"), "{\"n\":0}")) << Joined();
    EXPECT_EQ(Threads(), threads + 1) << "the first command holds the others back";
    WriteFile(dir_.file("gate"), "");
    runner.WaitIdle();
    EXPECT_EQ(ReadFile(dir_.file("log.jsonl")), sent) << "each alert's JSON on its command's input, in order";
    EXPECT_EQ(Threads(), threads + 1);
    // The worker's stack and its allocator's arena; a thread kept per
    // alert would leave a stack each.
    EXPECT_LT(MemoryMaps(), maps + 40);
    EXPECT_EQ(Lines(), std::vector<std::string>{});
  }
  EXPECT_EQ(ThreadsComeTo(threads), threads);
}

// A command is its whole process group: killed at its limit, or, when its
// shell ends, whatever it left running.
TEST_F(AlertRunnerTest, WhatTheCommandStartedDiesWithIt) {
  struct Case {
    const char* name;
    std::string script;  // after writing its pid and its child's
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"hangs past its limit", "sleep 300", {poll_msg::AlertFailed(poll_msg::AlertTimedOut(1))}},
      {"ends, its child left running", "exit 0", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string shell = dir_.file(std::string("shell-") + c.name), child = dir_.file(std::string("child-") + c.name);
    lines_.clear();
    AlertRunner runner("echo $$ > '" + shell + "'; sleep 300 >/dev/null 2>&1 & echo $! > '" + child + "'; " + c.script,
                       Sink(), std::chrono::seconds(1));
    runner.Run("{}\n");
    runner.WaitIdle();
    EXPECT_EQ(Lines(), c.log);
    const pid_t group = PidIn(shell), started = PidIn(child);
    ASSERT_GT(group, 0);
    ASSERT_GT(started, 0);
    EXPECT_TRUE(ProcessGone(started));
    EXPECT_TRUE(GroupGone(group));
  }
}

TEST_F(AlertRunnerTest, OutputIsOneLineOfItsFirstBytesOnTheLog) {
  using poll_msg::AlertOutput;
  const std::string x4k(4096, 'x');
  struct Case {
    const char* name;
    std::string command, json;
    std::vector<std::string> log;
  };
  const std::vector<Case> cases = {
      {"a mebibyte", "head -c 1048576 /dev/zero | tr '\\0' x", "{}\n",
       {AlertOutput(x4k, 4096, 1048576)}},
      {"lines and control characters, then a failure", "printf '\\n one\\ntwo\\tthree\\033[0m\\r\\n'; exit 3", "{}\n",
       {AlertOutput("one two three [0m", 21, 21), poll_msg::AlertFailed(poll_msg::AlertExitCode(3))}},
      {"a letter cut at the end", "printf '%4095s' '' | tr ' ' x; printf 'яя'", "{}\n",
       {AlertOutput(std::string(4095, 'x'), 4096, 4099)}},
      {"nothing printed, its input not read", "exit 0", std::string(1 << 20, ' ') + "{}\n", {}},
      {"a command that does not exist", "no-such-alert-command 2>/dev/null", "{}\n",
       {poll_msg::AlertFailed(poll_msg::AlertExitCode(127))}},
      {"killed by a signal", "kill -TERM $$", "{}\n", {poll_msg::AlertFailed(poll_msg::AlertSignal(SIGTERM))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lines_.clear();
    AlertRunner runner(c.command, Sink());
    runner.Run(c.json);
    runner.Finish();
    EXPECT_EQ(Lines(), c.log);
  }
}

TEST_F(AlertRunnerTest, StopKillsTheRunningCommandAtOnceAndDropsTheWaiting) {
  const size_t threads = Threads();
  const std::string shell = dir_.file("shell"), child = dir_.file("child");
  AlertRunner runner("echo $$ > '" + shell + "'; sleep 300 & echo $! > '" + child + "'; sleep 300", Sink());
  for (int k = 0; k < 3; ++k) runner.Run("{}\n");
  const pid_t group = PidIn(shell), started = PidIn(child);
  ASSERT_GT(group, 0);
  ASSERT_GT(started, 0);
  runner.Stop();
  EXPECT_EQ(ThreadsComeTo(threads), threads);
  EXPECT_TRUE(ProcessGone(started));
  EXPECT_TRUE(GroupGone(group));
  EXPECT_EQ(Lines(), (std::vector<std::string>{poll_msg::AlertFailed(poll_msg::AlertStopped()),
                                               poll_msg::AlertsNotRun(2)}));
  // One that comes after the stop is not run either, and said so.
  runner.Run("{}\n");
  runner.Stop();
  EXPECT_EQ(Lines().back(), poll_msg::AlertsNotRun(1));
}

TEST_F(AlertRunnerTest, AFullQueueDropsTheOldestAndSaysHowMany) {
  AlertRunner runner(Gated(), Sink(), std::chrono::seconds(60), 2);
  runner.Run("1\n");
  ASSERT_TRUE(WaitFor(dir_.file("log.jsonl"), "1\n"));
  for (int k = 2; k <= 6; ++k) runner.Run(std::to_string(k) + "\n");
  WriteFile(dir_.file("gate"), "");
  runner.Finish();
  EXPECT_EQ(ReadFile(dir_.file("log.jsonl")), "1\n5\n6\n");
  EXPECT_EQ(Lines(), std::vector<std::string>{poll_msg::AlertsDropped(3)});
}

TEST(AlertJson, EveryKindCarriesItsFactsAndTextThatIsNotUtf8) {
  poll::Alert a;
  a.at = 1'700'000'000;
  a.site.name = "Кот\xffельная\xd0";
  a.site.kind = 3;
  a.site.modem = true;
  a.site.phone = "2345678";
  a.failuresInRow = 4;
  a.deadline = a.at + 3600;
  a.outcome = "no_answer";
  a.cause = "нет \xc3(ответа";
  for (const auto kind : {poll::Alert::Kind::Failing, poll::Alert::Kind::DeadlinePassed, poll::Alert::Kind::Recovered}) {
    a.kind = kind;
    const std::string text = cli::AlertJson(a, "srv1");
    ASSERT_EQ(text.find('\n'), text.size() - 1) << text;
    const nlohmann::json j = nlohmann::json::parse(text);  // throws on anything but valid UTF-8
    SCOPED_TRACE(j.dump());
    EXPECT_EQ(j["site"], "Кот\xEF\xBF\xBDельная\xEF\xBF\xBD");
    EXPECT_EQ(j["link"], "2345678");
    EXPECT_EQ(j["failures_in_row"], 4);
    EXPECT_EQ(j["deadline"], records::FormatSeconds(a.at + 3600));
    EXPECT_EQ(j["outcome"], "no_answer");
    EXPECT_EQ(j["cause"], "нет \xEF\xBF\xBD(ответа");
    EXPECT_EQ(j["poller"], "srv1");
  }
}

}  // namespace
}  // namespace kvarol
