// A long run of the window's command logic against kvarol-sim (unpaced):
// readouts and current-values polls one after the other, as an operator
// who leaves the program open for weeks would. It prints the process's
// open descriptors, threads and resident memory (from /proc/self) at the
// start, after the first round and at the end: none of them may grow.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/controller.h"
#include "exchange/protocol.h"
#include "kit/fixed_clock.h"
#include "serial/line_clock.h"
#include "support/controller_rig.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace {

using namespace kvarol;

constexpr int kRounds = 500;          // one readout each
constexpr int kPollsPerRound = 40;    // 20,000 value polls in all
constexpr int kKind = 3;

struct Usage {
  long descriptors = 0;
  long threads = 0;
  long residentKiB = 0;
};

long StatusField(const std::string& name) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(name + ":", 0) == 0) return std::stol(line.substr(name.size() + 1));
  return -1;
}

Usage Measure() {
  Usage u;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++u.descriptors;
  --u.descriptors;  // the listing's own
  u.threads = StatusField("Threads");
  u.residentKiB = StatusField("VmRSS");
  return u;
}

// The window without a window: it only counts what it is shown, so that
// it keeps nothing that could grow.
class CountingView : public MainView {
 public:
  void SetItemEnabled(MenuItem, bool) override {}
  bool TextViewChecked() const override { return true; }
  void ShowError(const std::string& text) override { lastError = text; ++errors; }
  bool Ask(const std::string&) override { return false; }
  void SetStatus(const std::string&) override {}
  void SetValueLabels(const std::string& q, const std::string& y) override {
    if (!q.empty() || !y.empty()) ++values;
  }
  void SetProgress(int) override {}
  void SetCursor(CursorShape) override {}
  void ShowArchiveWindow(ArchiveWindow) override { ++reports; }
  void CloseArchiveWindows() override {}

  long values = 0;
  long reports = 0;
  long errors = 0;
  std::string lastError;
};

// Virtual time for the values poll: after Start(n), n periods pass at
// once and the next one lasts until the poll is stopped, so that a round
// polls exactly n times and the stop comes while the poll waits.
class PollClock : public LineClock {
 public:
  TimePoint Now() override { return now_; }
  bool WaitUntil(TimePoint deadline, const CancelToken* cancel) override {
    if (deadline - now_ == kValuesPeriod && ++done_ > periods_) {
      real_.WaitUntil(real_.Now() + std::chrono::seconds(60), cancel);
    }
    if (deadline > now_) now_ = deadline;
    return !(cancel && cancel->Cancelled());
  }
  // Before a poll starts (the line is idle then).
  void Start(int count) {
    periods_ = count;
    done_ = 0;
  }

 private:
  int periods_ = 0;
  int done_ = 0;
  TimePoint now_{};
  SteadyLineClock real_;
};

void PrintRow(const char* what, const Usage& u) {
  std::printf("  %-22s %11ld %8ld %13ld\n", what, u.descriptors, u.threads, u.residentKiB);
}

void Soak(benchmark::State& state) {
  for (auto _ : state) {
    SimProcess sim({"--kind", std::to_string(kKind)});
    if (!sim.ok()) {
      state.SkipWithError(sim.error().c_str());
      return;
    }
    TempDir dir;
    PathOpener opener(sim.path());
    PollClock clock;
    FixedClock wallClock{LocalTime{1, 2, 2027, 3, 4}};
    ControllerRig<CountingView> rig(opener, clock, wallClock);
    rig.state.InstrumentType = uint8_t(kKind);
    rig.state.ArchiveSize = ArchiveSizeForKind(kKind);
    rig.state.StartDirectory = dir.path();
    rig.state.DataFilePath = dir.file("temp.dat");
    rig.state.TextFilePath = dir.file("temp.txt");
    Controller& c = *rig.controller;
    CountingView& view = rig.view;

    const Usage start = Measure();
    Usage afterFirst;
    std::vector<long> resident;  // every 100 rounds
    const auto t0 = std::chrono::steady_clock::now();
    for (int round = 0; round < kRounds; ++round) {
      c.ReadArchive();
      const long reports = view.reports;
      if (!rig.Settle() || view.errors || view.reports != reports + 1) {
        state.SkipWithError(("readout " + std::to_string(round + 1) + " failed: " + view.lastError).c_str());
        return;
      }
      const long target = view.values + kPollsPerRound;
      clock.Start(kPollsPerRound);
      c.StartValues();
      if (!rig.Until([&] { return view.values >= target || view.errors; }, std::chrono::seconds(60)) ||
          view.errors) {
        state.SkipWithError(("values poll failed in round " + std::to_string(round + 1) + ": " + view.lastError).c_str());
        return;
      }
      c.StopValues();
      if (!rig.Settle()) {
        state.SkipWithError("the values poll did not stop");
        return;
      }
      // The poll asks for the next values as soon as a frame is in, so its
      // last request is still being answered: that answer arrives long
      // before an operator's next click, but not before this loop's.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (round == 0) afterFirst = Measure();
      if ((round + 1) % 100 == 0) resident.push_back(Measure().residentKiB);
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const Usage end = Measure();

    std::printf("\nSoak: %d readouts and %ld value polls (kind %d, kvarol-sim unpaced) in %.1f s\n", kRounds,
                view.values, kKind, seconds);
    std::printf("  %-22s %11s %8s %13s\n", "", "descriptors", "threads", "resident KiB");
    PrintRow("start", start);
    PrintRow("after the first round", afterFirst);
    PrintRow("end", end);
    const Usage growth{end.descriptors - afterFirst.descriptors, end.threads - afterFirst.threads,
                       end.residentKiB - afterFirst.residentKiB};
    PrintRow("growth since round 1", growth);
    std::printf("  resident KiB every 100 rounds:");
    for (long r : resident) std::printf(" %ld", r);
    std::printf("\n");
    std::fflush(stdout);
    state.counters["fd_growth"] = double(growth.descriptors);
    state.counters["thread_growth"] = double(growth.threads);
    state.counters["rss_growth_KiB"] = double(growth.residentKiB);
  }
}

BENCHMARK(Soak)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
