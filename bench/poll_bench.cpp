// The poller over many lines, as whole processes against the simulator's
// sites on raw TCP, paced at the line speed:
//   PollRound200Sites  200 kind-1 sites at 2,400 Bd on 8 network lines:
//                      the round's time over 200 × wire time ÷ 8, the
//                      poller's CPU share and its peak resident memory.
//   ThreePollersPostgres  3 pollers × 4 lines on one PostgreSQL, 120
//                      sites, one poller killed mid-round: every site read
//                      exactly once, and the killed poller's sites read by
//                      the others within lease + one readout.
#include <signal.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "records/pg_server.h"
#include "records/records_store.h"
#include "support/cli_process.h"
#include "support/cli_run.h"
#include "support/ser2net_process.h"
#include "support/sim_process.h"
#include "support/sim_sites.h"
#include "support/temp_dir.h"

namespace {

using namespace kvarol;
using Clock = std::chrono::steady_clock;

// A kind-1 direct readout's wire time at 2,400 Bd: the identification
// frame, the identifier code and the archive, 10 bits a byte.
constexpr double kWireSeconds = (7 + 1 + 1026) * 10.0 / 2400.0;

// The simulator's `n` kind-1 sites, paced.
SimSites PacedSites(int n) { return SimSites({"--sites", std::to_string(n), "--kind", "1", "--paced"}); }

// The sites as a CSV table for `sites import`, all due at once.
std::string SitesCsv(const SimSites& sites, int n) {
  std::string csv = "name,kind,port,schedule\n";
  for (int k = 0; k < n; ++k) csv += "site" + std::to_string(k) + ",1," + sites.Url(k) + ",every 24\n";
  return csv;
}

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void PollRound200Sites(benchmark::State& state) {
  constexpr int kSites = 200, kLines = 8;
  for (auto _ : state) {
    TempDir dir;
    const SimSites sites = PacedSites(kSites);
    if (!sites.ok()) return state.SkipWithError(sites.error().c_str());
    WriteFile(dir.file("sites.csv"), SitesCsv(sites, kSites));
    const std::string env = "KVAROL_RECORDS='" + dir.file("records.sqlite") + "'";
    if (RunCli({"sites", "import", dir.file("sites.csv")}, dir.path(), env).status != 0)
      return state.SkipWithError("sites import");
    const auto start = Clock::now();
    CliProcess poller({"poll", "--once", "--network-lines", std::to_string(kLines), "--no-history", "--spool",
                  dir.file("spool")},
                 {"KVAROL_RECORDS=" + dir.file("records.sqlite")}, dir.file("poll.out"));
    const int status = poller.Stop(0, -1);
    const double round = Since(start), ideal = kSites * kWireSeconds / kLines;
    if (status != 0) return state.SkipWithError(("poll --once ended with " + std::to_string(status)).c_str());
    state.counters["round_s"] = round;
    state.counters["ideal_s"] = ideal;
    state.counters["round_over_ideal"] = round / ideal;
    state.counters["cpu_pct_of_core"] = 100.0 * poller.cpuSeconds / round;
    state.counters["peak_rss_mb"] = poller.peakMb;
    std::printf("200 sites on 8 lines: round %.1f s, ideal %.1f s, ratio %.3f (goal <= 1.1); poller CPU %.2f %% of a "
                "core (goal <= 5 %%), peak resident %.1f MB (goal <= 50 MB)\n",
                round, ideal, round / ideal, 100.0 * poller.cpuSeconds / round, poller.peakMb);
  }
}
BENCHMARK(PollRound200Sites)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

void ThreePollersPostgres(benchmark::State& state) {
  constexpr int kSites = 120, kPollers = 3, kLines = 4;
  constexpr int kCallLimit = 20, kLease = 10;
  records::testing::PgServer& pg = records::testing::PgServer::Shared();
  if (!pg.error().empty()) return state.SkipWithError(pg.error().c_str());
  for (auto _ : state) {
    TempDir dir;
    const std::string uri = pg.NewDatabase();
    const SimSites sites = PacedSites(kSites);
    if (!sites.ok()) return state.SkipWithError(sites.error().c_str());
    WriteFile(dir.file("sites.csv"), SitesCsv(sites, kSites));
    if (RunCli({"sites", "import", dir.file("sites.csv")}, dir.path(), "KVAROL_RECORDS='" + uri + "'").status != 0)
      return state.SkipWithError("sites import");
    const auto start = Clock::now();
    std::vector<std::unique_ptr<CliProcess>> pollers;
    for (int k = 0; k < kPollers; ++k) {
      const std::string name = "p" + std::to_string(k);
      pollers.push_back(std::make_unique<CliProcess>(
          std::vector<std::string>{"poll", "--network-lines", std::to_string(kLines), "--poller", name,
                                   "--call-timeout", std::to_string(kCallLimit), "--lease", std::to_string(kLease),
                                   "--no-history", "--spool", dir.file("spool-" + name)},
          std::vector<std::string>{"KVAROL_RECORDS=" + uri}, dir.file(name + ".out")));
    }
    // A third of the round in, the first poller is killed mid-transfer.
    std::this_thread::sleep_for(std::chrono::duration<double>(kSites * kWireSeconds / (kPollers * kLines) / 3));
    auto store = records::RecordsStore::Open(uri);
    std::vector<int64_t> held;
    for (const records::SitePollState& st : store->PollStates())
      if (st.leaseOwner == "p0") held.push_back(st.site.id);
    pollers[0]->Stop(SIGKILL);
    const auto killed = Clock::now();

    double takeover = 0;
    bool all = false;
    while (!all && Since(start) < 600) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      all = true;
      bool heldRead = true;
      for (const records::SitePollState& st : store->PollStates()) {
        all = all && st.lastGood.has_value();
        for (int64_t id : held)
          if (id == st.site.id && !st.lastGood) heldRead = false;
      }
      if (heldRead && takeover == 0) takeover = Since(killed);
    }
    const double round = Since(start);
    for (size_t k = 1; k < pollers.size(); ++k) pollers[k]->Stop(SIGTERM);
    long twice = 0, reads = 0;
    for (const records::SitePollState& st : store->PollStates()) {
      int good = 0;
      for (const records::Attempt& a : store->Attempts(st.site.id)) good += a.ok();
      reads += good;
      twice += good > 1;
    }
    const double bound = kCallLimit + kLease + kWireSeconds;
    state.counters["round_s"] = round;
    state.counters["sites_read"] = static_cast<double>(reads);
    state.counters["sites_read_twice"] = static_cast<double>(twice);
    state.counters["killed_sites"] = static_cast<double>(held.size());
    state.counters["takeover_s"] = takeover;
    state.counters["takeover_bound_s"] = bound;
    std::printf("3 pollers x 4 lines, 120 sites: round %.1f s (ideal %.1f s with all three), %ld readouts, %ld sites "
                "read twice; the killed poller held %zu sites, read by the others %.1f s after the kill (bound: lease "
                "%d s + call limit %d s + one readout %.1f s = %.1f s)\n",
                round, kSites * kWireSeconds / (kPollers * kLines), reads, twice, held.size(), takeover, kLease,
                kCallLimit, kWireSeconds, bound);
  }
}
BENCHMARK(ThreePollersPostgres)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
