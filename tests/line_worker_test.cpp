// The line worker on its own: one job at a time, a cancel from another
// thread, and what WaitIdle promises to whoever goes after it.
#include <gtest/gtest.h>
#include <poll.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>

#include "kit/scripted_port.h"
#include "serial/line_clock.h"
#include "serial/line_worker.h"

namespace kvarol {
namespace {

using namespace std::chrono_literals;

struct WorkerBench {
  std::shared_ptr<LineScript> line = std::make_shared<LineScript>();
  ScriptedOpener opener{line};
  LineWorker worker{opener};
};

// A job that waits on its token until cancelled from the test's thread;
// no second job starts meanwhile; the port it opened stays on the line.
TEST(LineWorker, OneJobAtATimeAndACancelWakesIt) {
  WorkerBench b;
  std::promise<void> waiting;
  std::atomic<bool> woke{false};
  SteadyLineClock clock;
  ASSERT_TRUE(b.worker.Start([&](Line& line) {
    EXPECT_EQ(line.Open(1, 2400).status, OpenStatus::Ok);
    waiting.set_value();
    woke = !clock.WaitFor(60s, &line.cancel());
  }));
  waiting.get_future().wait();
  EXPECT_TRUE(b.worker.Busy());
  EXPECT_FALSE(b.worker.Start([](Line&) { ADD_FAILURE() << "a second job ran beside the first"; }));
  b.worker.Cancel();
  b.worker.WaitIdle();
  EXPECT_TRUE(woke);
  EXPECT_TRUE(b.worker.PortOpen());
  EXPECT_EQ(b.line->open, 1);
}

// `finished` may start the next job: the worker is free by then.
TEST(LineWorker, FinishedCanStartTheNextJob) {
  WorkerBench b;
  std::promise<bool> second;
  ASSERT_TRUE(b.worker.Start([](Line& line) { line.Open(1, 2400); },
                             [&] {
                               second.set_value(b.worker.Start([](Line& line) { line.Close(); }));
                             }));
  EXPECT_TRUE(second.get_future().get());
  b.worker.WaitIdle();
  EXPECT_FALSE(b.worker.PortOpen());
  EXPECT_EQ(b.line->open, 0);
}

// Cancels from another thread that race with the ends and starts of short
// jobs: a job starts either cancelled or with its descriptor quiet, never
// with the descriptor readable and the token not cancelled (its waits
// would spin to their deadline), and a cancel never outlives the job it
// was meant for into one started after it returned.
TEST(LineWorker, CancelsRacingWithJobsStayWithTheirJob) {
  WorkerBench b;
  std::atomic<bool> stop{false};
  std::atomic<int> inconsistent{0}, started{0};
  std::thread canceller([&] {
    while (!stop) b.worker.Cancel();
  });
  for (int i = 0; i < 20000; ++i) {
    const bool ok = b.worker.Start([&](Line& line) {
      ++started;
      pollfd p{line.cancel().fd(), POLLIN, 0};
      const bool readable = ::poll(&p, 1, 0) == 1;
      if (readable && !line.Cancelled()) ++inconsistent;
    });
    if (ok) b.worker.WaitIdle();
  }
  stop = true;
  canceller.join();
  EXPECT_GT(started.load(), 0);
  EXPECT_EQ(inconsistent.load(), 0);
  // Once no job runs, a cancel does nothing, and the next job is free.
  b.worker.Cancel();
  bool cancelled = true;
  ASSERT_TRUE(b.worker.Start([&](Line& line) { cancelled = line.Cancelled(); }));
  b.worker.WaitIdle();
  EXPECT_FALSE(cancelled);
}

// Once WaitIdle returns, the last job's `finished` has returned too: what
// it uses may go (a controller waits so before its members go).
TEST(LineWorker, WaitIdleWaitsForFinished) {
  WorkerBench b;
  auto seen = std::make_unique<int>(0);
  ASSERT_TRUE(b.worker.Start([](Line&) {},
                             [&] {
                               // Long enough for WaitIdle to return first if
                               // it did not wait for this.
                               std::this_thread::sleep_for(100ms);
                               *seen = 1;
                             }));
  b.worker.WaitIdle();
  EXPECT_EQ(*seen, 1);
  seen.reset();
}

}  // namespace
}  // namespace kvarol
