// The records store: one durable readout stored in SQLite and in a local
// PostgreSQL (synced as in production), `records import` of a year of
// daily readouts and `records series --json` of a site-year as whole
// processes, and one site-month's series out of a store of 1,000
// site-years with the size a site-year takes.
#include <sys/stat.h>
#include <sys/wait.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "records/model_testing.h"
#include "records/pg_server.h"
#include "records/records_store.h"
#include "support/temp_dir.h"

namespace {

using namespace kvarol;
using namespace kvarol::records;
using records::testing::At;
using records::testing::InstrumentModel;

// The installation date lies before the earliest time the benchmarks here ask a file for,
// 2026-01-01T08:15.
InstrumentModel YearInstrument() {
  InstrumentModel m;
  m.installed = At("2025-12-01");
  return m;
}

// The site is read back by name, so callers get the store's own record of it instead of the local
// one, where only name and kind were set.
Site BenchSite(RecordsStore& store, const std::string& name) {
  Site s;
  s.name = name;
  s.kind = 1;
  store.AddSite(s);
  return store.GetSite(name);
}

// Megabytes are decimal: 5,000,000 bytes give 5.0. A file that can't be examined counts as 0.
double FileMegabytes(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? double(st.st_size) / 1e6 : 0;
}

// One readout an iteration, each an hour after the one before (new bytes,
// one new hourly entry), in its own durable transaction.
void StoreOneReadout(benchmark::State& state, bool postgres) {
  TempDir dir;
  std::string location = dir.file("records.sqlite");
  if (postgres) {
    records::testing::PgServer& pg = records::testing::PgServer::Durable();
    if (!pg.error().empty()) {
      state.SkipWithError(pg.error().c_str());
      return;
    }
    location = pg.NewDatabase();
  }
  auto store = RecordsStore::Open(location, OpenMode::Create);
  const Site site = BenchSite(*store, "Узел");
  const InstrumentModel m = YearInstrument();
  std::vector<std::vector<uint8_t>> files;
  // The files are built before the clock starts, so the figure holds the storing and not the
  // model's work. The 300 iterations registered below use files 0 to 299, the last one for
  // 2026-01-22T11:30.
  for (int k = 0; k < 2000; ++k) files.push_back(m.FileAt(At("2026-01-10T00:30") + k * kHour));
  size_t k = 0;
  const auto t0 = std::chrono::steady_clock::now();
  for (auto _ : state) {
    // This must stay the formula the files were built with, so that file k is stored under the
    // time it was made for.
    const Minutes t = At("2026-01-10T00:30") + Minutes(k) * kHour;
    store->StoreReadout(site, files[k % files.size()], "COM1", t, t);
    ++k;
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  state.counters["ms_per_readout"] = ms / double(k);
}
BENCHMARK_CAPTURE(StoreOneReadout, sqlite, false)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(StoreOneReadout, postgres, true)->Iterations(300)->Unit(benchmark::kMillisecond)->UseRealTime();

// Runs the command through the shell and returns its wall time, shell start included. The result
// is -1 when the command could not be started, was ended by a signal or exited with a non-zero
// status.
double RunMs(const std::string& cmd) {
  const auto t0 = std::chrono::steady_clock::now();
  const int rc = std::system(cmd.c_str());
  const auto t1 = std::chrono::steady_clock::now();
  if (!WIFEXITED(rc) || WEXITSTATUS(rc) != 0) return -1;
  return std::chrono::duration<double, std::milli>(t1 - t0).count();
}

// A year of daily readouts (365 files) through `records import`, then the
// hourly series of that site-year (8,760 rows) as JSON, each a whole
// process of kvarol232-cli.
void CliSiteYear(benchmark::State& state) {
  const std::string cli = std::string(KVAROL_BINARY_DIR) + "/tools/kvarol232-cli";
  TempDir dir;
  const InstrumentModel m = YearInstrument();
  std::string files;
  for (int d = 0; d < 365; ++d) {
    // Counting from 1000 keeps the names equally long, d1000.dat to d1364.dat, so they also sort
    // by day.
    const std::string path = dir.file("d" + std::to_string(1000 + d) + ".dat");
    const auto bytes = m.FileAt(At("2026-01-01T08:15") + d * kDay);
    WriteFile(path, std::string(bytes.begin(), bytes.end()));
    files += " '" + path + "'";
  }
  const std::string store = " --records '" + dir.file("records.sqlite") + "'";
  double importMs = 0, seriesMs = 0, startMs = 0;
  int runs = 0;
  for (auto _ : state) {
    // Each iteration must begin without a store. The -wal and -shm files go with the database,
    // since SQLite would otherwise find the old log beside the new file. Removing a file that does
    // not exist is no error.
    std::filesystem::remove(dir.file("records.sqlite"));
    std::filesystem::remove(dir.file("records.sqlite-wal"));
    std::filesystem::remove(dir.file("records.sqlite-shm"));
    // Adding the site is preparation: its time is only checked for the failure mark and enters no
    // counter.
    if (RunMs("'" + cli + "' sites add Узел --kind 1" + store + " > /dev/null") < 0) {
      state.SkipWithError("sites add failed");
      return;
    }
    // All 365 paths go on one command line, so process start is paid once for the whole year.
    importMs += RunMs("'" + cli + "' records import --site Узел" + store + files + " > /dev/null");
    const int n = 20;
    // Each run adds a twentieth of its time, so the sum grows by one mean per iteration and is
    // divided only by the iterations later.
    for (int k = 0; k < n; ++k)
      seriesMs += RunMs("'" + cli + "' records series --site Узел --table hourly --json --from 2026-01-01 --to "
                        "2026-12-31 --at 2027-01-01T09:00" + store + " > " + dir.file("series.json")) / n;
    // An empty program run the same way gives the cost of shell and process start, to be read
    // against the series time.
    for (int k = 0; k < n; ++k) startMs += RunMs("/bin/true") / n;
    ++runs;
  }
  state.counters["import_365_files_s"] = importMs / runs / 1000;
  state.counters["series_8760_rows_json_ms"] = seriesMs / runs;
  state.counters["process_start_ms"] = startMs / runs;
  state.counters["site_year_file_MB"] = FileMegabytes(dir.file("records.sqlite"));
}
BENCHMARK(CliSiteYear)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

// A store of 1,000 sites with a year of hourly records each: one site is
// stored readout by readout, the others are copies of its rows made in
// SQL. Then: one site-month of the hourly series, in process.
void SiteMonthOfThousandSites(benchmark::State& state) {
  TempDir dir;
  const std::string path = dir.file("records.sqlite");
  const int sites = 1000;
  {
    // The store lives only in this block, so it is closed before the measured part opens the file
    // anew.
    auto store = RecordsStore::Open(path, OpenMode::Create);
    const Site site = BenchSite(*store, "Объект 1");
    const InstrumentModel m = YearInstrument();
    for (int d = 0; d < 365; ++d) {
      const Minutes t = At("2026-01-01T08:15") + d * kDay;
      store->StoreReadout(site, m.FileAt(t), "COM1", t, t);
    }
    SqlDb& db = store->db();
    // SQLite does not let the synchronous setting change inside a transaction, so it comes before
    // BEGIN. One transaction without syncing then carries the whole bulk copy, up to the COMMIT
    // below.
    db.Script("PRAGMA synchronous=OFF; BEGIN;");
    // Makes sites 2 to 1000 with explicit ids. The copying below takes site 1 as its source, so
    // the site stored above must have id 1.
    db.Script("WITH RECURSIVE n(k) AS (SELECT 2 UNION ALL SELECT k + 1 FROM n WHERE k < " + std::to_string(sites) +
              ") INSERT INTO sites (id, name, kind) SELECT k, 'Объект ' || k, 1 FROM n");
    const std::string cols =
        "kind, digest, taken, stored_at, link, id_code, other_instrument, full_scale_value, full_scale_level, "
        "unit, hourly_from, hourly_to, daily_from, daily_to";
    std::string picked;
    // Puts "r." before each column name, "kind, digest" becoming "r.kind, r.digest": sites has a
    // kind column too, and the bare name would be ambiguous in the join.
    for (size_t p = 0; p < cols.size();) {
      const size_t comma = cols.find(", ", p);
      picked += (picked.empty() ? "r." : ", r.") + cols.substr(p, comma == std::string::npos ? std::string::npos : comma - p);
      p = comma == std::string::npos ? cols.size() : comma + 2;
    }
    // The order matters: new readout ids must follow on by site and then by source readout,
    // because the statements below compute them. With source ids 1 to 365, readout 1 of site 2
    // becomes 1 + 1 × 365 = 366.
    db.Script("INSERT INTO readouts (site_id, " + cols + ") SELECT s.id, " + picked +
              " FROM sites s, readouts r WHERE s.id > 1 AND r.site_id = 1 ORDER BY s.id, r.id");
    // The data rows find their copied readouts by that arithmetic alone, so 365 here must equal
    // the number of readouts stored for site 1.
    db.Script("INSERT INTO readout_data SELECT d.readout_id + (s.id - 1) * 365, d.data FROM sites s, readout_data d "
              "WHERE s.id > 1 ORDER BY s.id, d.readout_id");
    db.Script("INSERT INTO entries SELECT s.id, e.tbl, e.t, e.value, e.first_readout + (s.id - 1) * 365, "
              "e.last_readout + (s.id - 1) * 365 FROM sites s, entries e WHERE s.id > 1 AND e.site_id = 1 "
              "ORDER BY s.id, e.tbl, e.t");
    db.Script("INSERT INTO interruptions SELECT s.id, i.off_t, i.on_t, i.cause, i.first_readout, i.last_readout "
              "FROM sites s, interruptions i WHERE s.id > 1 AND i.site_id = 1");
    // The checkpoint cannot run inside the transaction, hence COMMIT first. It moves the log into
    // the main file, the only one the size below is taken from.
    db.Script("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);");
  }
  auto store = RecordsStore::Open(path);
  // A site from the middle of the copies, not the one stored readout by readout.
  const Site site = store->GetSite("Объект 637");
  size_t rows = 0;
  for (auto _ : state) {
    // From June 1 00:00 to June 30 23:00 there are 30 × 24 = 720 hourly times.
    const SeriesData d = store->Series(site, Table::Hourly, At("2026-06-01"), At("2026-06-30T23:00"), At("2027-01-01"));
    rows = d.rows.size();
    benchmark::DoNotOptimize(d);
  }
  state.counters["rows"] = double(rows);
  // The whole file is shared out evenly: 1,500 MB over 1,000 sites would read as 1.5.
  state.counters["file_MB_per_site_year"] = FileMegabytes(path) / sites;
}
BENCHMARK(SiteMonthOfThousandSites)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

}  // namespace
