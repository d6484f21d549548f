// The poller over many lines, as whole processes against the simulator's
// sites on raw TCP, paced at the line speed:
//   PollRound200Sites  200 kind-1 sites at 2,400 Bd on 8 network lines:
//                      the round's time over 200 × wire time ÷ 8, the
//                      poller's CPU share and its peak resident memory.
//   PollRound10000Sites  the same for 10,000 sites on 64 lines (about 12
//                      minutes: run only with KVAROL_FLEET=1).
//   StatusWithHistory  `sites status --json` over 10,000 sites, 1 % of them
//                      failing, with 90 days of attempts and with one day
//                      (SQLite and PostgreSQL): the median of 11 runs.
//   RoundWithHistory   the round of the 1,000-odd sites due in those
//                      10,000 on 64 lines, on a store with 90 days of
//                      attempts and on one with one day.
//   ThreePollersPostgres  3 pollers × 4 lines on one PostgreSQL, 120
//                      sites, one poller killed mid-round: every site read
//                      exactly once, and the killed poller's sites read by
//                      the others within lease + one readout.
#include <signal.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "records/pg_server.h"
#include "poll/poll_clock.h"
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

// The simulator's `n` kind-1 sites, paced. Its line for each site is read
// here: thousands of them would fill the pipe and hold the simulator.
SimSites PacedSites(int n) {
  SimSites sites({"--sites", std::to_string(n), "--kind", "1", "--paced"});
  std::string line;
  for (int k = 1; k < n && sites.ok(); ++k) sites.sim->ReadLine(&line);
  return sites;
}

// The sites as a CSV table for `sites import`, all due at once.
std::string SitesCsv(const SimSites& sites, int n) {
  std::string csv = "name,kind,port,schedule\n";
  for (int k = 0; k < n; ++k) csv += "site" + std::to_string(k) + ",1," + sites.Url(k) + ",every 24\n";
  return csv;
}

double Since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

struct Round {
  int status = -1;
  double seconds = 0, cpuSeconds = 0, peakMb = 0;
  long readouts = 0;  // the good attempts the round made
  double Ideal(int lines) const { return static_cast<double>(readouts) * kWireSeconds / lines; }
  double CpuPercent() const { return 100.0 * cpuSeconds / seconds; }
};

// `poll --once` on `lines` network lines over the store at `location`.
Round PollOnce(const TempDir& dir, const std::string& location, int lines) {
  Round r;
  const records::Seconds from = poll::LocalSecondsNow();
  const auto start = Clock::now();
  CliProcess poller({"poll", "--once", "--network-lines", std::to_string(lines), "--no-history", "--spool",
                     dir.file("spool")},
                    {"KVAROL_RECORDS=" + location}, dir.file("poll.out"));
  r.status = poller.Stop(0, -1);
  r.seconds = Since(start);
  r.cpuSeconds = poller.cpuSeconds;
  r.peakMb = poller.peakMb;
  auto store = records::RecordsStore::Open(location);
  r.readouts = store->db()
                   .Query("SELECT count(*) FROM attempts WHERE outcome = 'ok' AND started >= $1",
                          {records::SqlValue::Of(from)})
                   .at(0)
                   .Int(0);
  return r;
}

// A round of `n` fresh sites, all due, on `lines` lines.
void FreshRound(benchmark::State& state, int n, int lines, double goalRatio, double goalCpu, double goalMb) {
  for (auto _ : state) {
    TempDir dir;
    const SimSites sites = PacedSites(n);
    if (!sites.ok()) return state.SkipWithError(sites.error().c_str());
    WriteFile(dir.file("sites.csv"), SitesCsv(sites, n));
    const std::string env = "KVAROL_RECORDS='" + dir.file("records.sqlite") + "'";
    if (RunCli({"sites", "import", dir.file("sites.csv")}, dir.path(), env).status != 0)
      return state.SkipWithError("sites import");
    const Round r = PollOnce(dir, dir.file("records.sqlite"), lines);
    if (r.status != 0) return state.SkipWithError(("poll --once ended with " + std::to_string(r.status)).c_str());
    const double ideal = n * kWireSeconds / lines;
    state.counters["round_s"] = r.seconds;
    state.counters["ideal_s"] = ideal;
    state.counters["round_over_ideal"] = r.seconds / ideal;
    state.counters["readouts"] = static_cast<double>(r.readouts);
    state.counters["cpu_pct_of_core"] = r.CpuPercent();
    state.counters["peak_rss_mb"] = r.peakMb;
    std::printf("%d sites on %d lines: %ld read, round %.1f s, ideal %.1f s, ratio %.3f (goal <= %.2f); poller CPU "
                "%.2f %% of a core (goal <= %.0f %%), peak resident %.1f MB (goal <= %.0f MB)\n",
                n, lines, r.readouts, r.seconds, ideal, r.seconds / ideal, goalRatio, r.CpuPercent(), goalCpu,
                r.peakMb, goalMb);
  }
}

void PollRound200Sites(benchmark::State& state) { FreshRound(state, 200, 8, 1.1, 5, 50); }
BENCHMARK(PollRound200Sites)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The fleet's round takes 10,000 × 4.31 s ÷ 64, about 11 minutes.
bool FleetAsked(benchmark::State& state) {
  const char* v = std::getenv("KVAROL_FLEET");
  if (v && std::string(v) == "1") return true;
  state.SkipWithError("about 12 minutes: KVAROL_FLEET=1 runs it");
  return false;
}

void PollRound10000Sites(benchmark::State& state) {
  if (FleetAsked(state)) FreshRound(state, 10000, 64, 1.05, 3, 64);
}
BENCHMARK(PollRound10000Sites)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// ---- a store with history ----

constexpr int kFleet = 10000;
constexpr int kDueInRound = 1000;

// Fills a store whose sites were imported (ids in import order) with
// `days` of attempts as the poller leaves them, through SQL in one
// transaction: every hundredth site failing every 30 minutes, never read
// in that time; the others read once a day, the first kDueInRound last
// read 25 hours ago (due now by their schedule, every 24 hours), the rest
// an hour ago. The summary each site keeps is then set as the store keeps
// it.
void AddHistory(const std::string& location, int days, records::Seconds now) {
  auto store = records::RecordsStore::Open(location);
  records::SqlDb& db = store->db();
  const int64_t first = db.Query("SELECT min(id) FROM sites").at(0).Int(0);
  const std::string t = std::to_string(now), failing = "(s.id - " + std::to_string(first) + ") % 100 = 0",
                    dueNow = "s.id < " + std::to_string(first + kDueInRound);
  db.Begin();
  db.Script(
      "INSERT INTO attempts (site_id, line, poller, started, ended, outcome, cause, bytes, trace) "
      "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < " +
      std::to_string(days * 48 - 1) + ") SELECT s.id, 'tcp', 'poller', " + t + " - 60 - n.k * 1800, " + t +
      " - 57 - n.k * 1800, 'timeout', 'no reply', 0, '' FROM sites s, n WHERE " + failing);
  db.Script(
      "INSERT INTO attempts (site_id, line, poller, started, ended, outcome, cause, bytes, trace) "
      "WITH RECURSIVE n(k) AS (SELECT 0 UNION ALL SELECT k + 1 FROM n WHERE k < " +
      std::to_string(days - 1) + ") SELECT s.id, 'tcp', 'poller', " + t + " - (CASE WHEN " + dueNow +
      " THEN 90000 ELSE 3600 END) - n.k * 86400, " + t + " - (CASE WHEN " + dueNow +
      " THEN 89995 ELSE 3595 END) - n.k * 86400, 'ok', '', 1026, '' FROM sites s, n WHERE NOT (" + failing + ")");
  db.Script(
      "UPDATE sites SET last_attempt = (SELECT a.id FROM attempts a WHERE a.site_id = sites.id ORDER BY a.started "
      "DESC, a.id DESC LIMIT 1), last_good = (SELECT max(a.ended) FROM attempts a WHERE a.site_id = sites.id AND "
      "a.outcome = 'ok'), failures_in_row = (SELECT count(*) FROM attempts a WHERE a.site_id = sites.id AND "
      "a.outcome <> 'ok')");
  db.Commit();
}

// Whether the summaries read back as the poller would see them: the
// first site failing since the history began, the second read.
bool HistoryAsKept(const std::string& location, int days) {
  auto store = records::RecordsStore::Open(location);
  const int64_t first = store->db().Query("SELECT min(id) FROM sites").at(0).Int(0);
  const auto failing = store->PollState(first), good = store->PollState(first + 1);
  return failing && good && failing->failuresInRow == days * 48 && !failing->lastGood && failing->lastAttempt &&
         failing->failures.size() == static_cast<size_t>(records::kRecentFailures) && good->failuresInRow == 0 &&
         good->lastGood && good->lastAttempt && good->lastAttempt->ok();
}

// A store of the fleet with `days` of history at `location`; false when
// the import failed.
bool FleetStore(const TempDir& dir, const SimSites& sites, const std::string& location, int days) {
  WriteFile(dir.file("fleet.csv"), SitesCsv(sites, kFleet));
  if (RunCli({"sites", "import", dir.file("fleet.csv")}, dir.path(), "KVAROL_RECORDS='" + location + "'").status != 0)
    return false;
  AddHistory(location, days, poll::LocalSecondsNow());
  return HistoryAsKept(location, days);
}

int64_t AttemptRows(const std::string& location) {
  return records::RecordsStore::Open(location)->db().Query("SELECT count(*) FROM attempts").at(0).Int(0);
}

// `sites status --json` run `runs` times, its output thrown away: the
// median wall time in ms.
double StatusMedianMs(const std::string& location, int runs) {
  std::vector<double> ms;
  for (int k = 0; k < runs; ++k) {
    const auto start = Clock::now();
    CliProcess status({"sites", "status", "--json"}, {"KVAROL_RECORDS=" + location}, "/dev/null");
    status.Stop(0, -1);
    ms.push_back(1000 * Since(start));
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

void StatusWithHistory(benchmark::State& state, bool postgres) {
  records::testing::PgServer* pg = nullptr;
  if (postgres) {
    pg = &records::testing::PgServer::Shared();
    if (!pg->error().empty()) return state.SkipWithError(pg->error().c_str());
  }
  // The sites' addresses only: nothing is read here.
  SimSites sites({"--sites", "1"});
  for (auto _ : state) {
    TempDir dir;
    double ms[2] = {0, 0};
    int64_t rows[2] = {0, 0};
    for (const int days : {90, 1}) {
      const std::string location = pg ? pg->NewDatabase() : dir.file("records-" + std::to_string(days) + ".sqlite");
      if (!FleetStore(dir, sites, location, days)) return state.SkipWithError("the store with history");
      const int k = days == 90 ? 0 : 1;
      rows[k] = AttemptRows(location);
      ms[k] = StatusMedianMs(location, 11);
    }
    state.counters["status_ms_90_days"] = ms[0];
    state.counters["status_ms_1_day"] = ms[1];
    state.counters["attempt_rows_90_days"] = static_cast<double>(rows[0]);
    std::printf("%s, 10,000 sites, 100 failing: sites status --json %.0f ms with 90 days of attempts (%lld rows; "
                "goal <= 100 ms), %.0f ms with one day (%lld rows); median of 11 runs\n",
                pg ? "PostgreSQL" : "SQLite", ms[0], static_cast<long long>(rows[0]), ms[1],
                static_cast<long long>(rows[1]));
  }
}
BENCHMARK_CAPTURE(StatusWithHistory, SQLite, false)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK_CAPTURE(StatusWithHistory, PostgreSQL, true)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// The sites due in the fleet read on 64 lines, on a store with 90 days of
// attempts and on one with one day; the figure is each round over its
// ideal and the one over the other.
void RoundWithHistory(benchmark::State& state) {
  constexpr int kLines = 64;
  for (auto _ : state) {
    const SimSites sites = PacedSites(kFleet);
    if (!sites.ok()) return state.SkipWithError(sites.error().c_str());
    Round rounds[2];
    for (const int days : {90, 1}) {
      TempDir dir;
      const std::string location = dir.file("records.sqlite");
      if (!FleetStore(dir, sites, location, days)) return state.SkipWithError("the store with history");
      Round& r = rounds[days == 90 ? 0 : 1];
      r = PollOnce(dir, location, kLines);
      // 50: a due site was not read (counted in the readouts all the same).
      if (r.status != 0 && r.status != 50)
        return state.SkipWithError(("poll --once ended with " + std::to_string(r.status)).c_str());
      std::printf("%d days of attempts: %ld read, round %.1f s, ideal %.1f s, ratio %.3f; poller CPU %.2f %% of a "
                  "core, peak resident %.1f MB\n",
                  days, r.readouts, r.seconds, r.Ideal(kLines), r.seconds / r.Ideal(kLines), r.CpuPercent(),
                  r.peakMb);
    }
    const double history = rounds[0].seconds / rounds[0].Ideal(kLines),
                 fresh = rounds[1].seconds / rounds[1].Ideal(kLines);
    state.counters["ratio_90_days"] = history;
    state.counters["ratio_1_day"] = fresh;
    state.counters["history_over_fresh"] = history / fresh;
    std::printf("round over ideal with 90 days over that with one day: %.3f (goal <= 1.05)\n", history / fresh);
  }
}
BENCHMARK(RoundWithHistory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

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
