// The records store: sites, the readouts of each site exactly as received,
// and the series merged from them (entries, interruptions, samples). One
// interface over SQLite (a file path) and PostgreSQL (a "postgresql://"
// URI); the states of a series are computed here from the rows either
// back-end returns.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "records/readout_decode.h"
#include "records/series_states.h"
#include "records/site_schedule.h"
#include "records/sql_db.h"

namespace kvarol::records {

inline constexpr int kSchemaVersion = 3;

struct Site {
  int64_t id = 0;
  std::string name;  // unique, any text
  int kind = 1;      // 1, 3, 4, 5
  std::string port;  // COM name, device path, tcp://…, rfc2217://…
  bool modem = false;
  std::string phone, city;
  bool trunk = false;
  std::optional<int> access;  // 0..9, 10 direct
  bool pulse = false;         // pulse dialling (else tone)
  bool leased = false;
  std::optional<int> idCode;  // the identifier code expected
  std::string notes;
  Schedule schedule;     // when the poller reads it
  bool enabled = true;   // the poller leaves a disabled site alone
  bool operator==(const Site&) const = default;
};

// Whether the fields make a site; what is wrong otherwise (the rules:
// site_check.h).
SiteProblem CheckSite(const Site& s);

struct StoreResult {
  bool alreadyStored = false;
  int64_t readoutId = 0;
  long newEntries = 0;   // entries no readout had listed before
  long conflicts = 0;    // entries that met another value
  bool otherInstrument = false;
  int idCode = 0;
  Minutes taken = 0;
};

struct SeriesData {
  std::string unit;
  std::vector<SeriesRow> rows;
};

struct InterruptionRow {
  Minutes off = 0, on = 0;
  int cause = -1;
};

struct ReadoutRow {
  int64_t id = 0;
  Minutes taken = 0;
  std::string storedAt;
  int idCode = 0;
  bool otherInstrument = false;
};

// One try of the poller at a site, kept whatever came of it.
struct Attempt {
  int64_t id = 0;
  int64_t siteId = 0;
  std::string line;    // the port or modem line it ran on
  std::string poller;  // the poller's name
  Seconds started = 0, ended = 0;
  std::string outcome;  // the job's status by name ("ok", "no_data", …)
  std::string cause;    // what the operator reads about it
  int64_t bytes = 0;    // bytes of the archive received
  std::string trace;    // the trace file of the attempt, if one was kept
  std::optional<int64_t> readoutId;  // the readout it stored
  bool ok() const { return outcome == "ok"; }
  bool operator==(const Attempt&) const = default;
};

// What the poller knows of a site from the store: its record's newest
// entries (for the deadline), its last good readout and the attempts
// since, and who holds it. Read from a summary the store keeps on the
// site, so that it costs the same after years of attempts.
struct SitePollState {
  Site site;
  std::optional<Minutes> newestHourly, newestDaily;
  // The newest readout stored (by anyone, the window too) and the newest
  // attempt that stored one; the later of the two is the last good read.
  std::optional<Seconds> lastReadout;
  std::optional<Seconds> lastGood;
  // The failed attempts after the last good one: how many, and the
  // latest of them (at most kRecentFailures), oldest first.
  int failuresInRow = 0;
  std::vector<Attempt> failures;
  std::optional<Attempt> lastAttempt;
  std::string leaseOwner;     // the holder's name
  std::string leaseInstance;  // the holder's instance (PollerInstance::Key)
  std::optional<Seconds> leaseUntil;
  int FailuresInRow() const { return std::max(failuresInRow, static_cast<int>(failures.size())); }
  bool operator==(const SitePollState&) const = default;
};

// The failed attempts a site's poll state carries at most: more than the
// schedule and the back-off ever count.
inline constexpr int kRecentFailures = 32;

// One running poller: its name (what attempts carry) and what makes it
// this one process among all that ever ran under the name.
struct PollerInstance {
  std::string name, host;
  int64_t pid = 0;
  Seconds started = 0;
  std::string Key() const {
    return name + "@" + host + ":" + std::to_string(pid) + ":" + std::to_string(started);
  }
};

struct PollerLine {
  std::string port;  // the line's port, or "network" for a network line
  bool modem = false;
  std::string site;  // the site it reads now, empty when idle
  bool operator==(const PollerLine&) const = default;
};

// A poller as it last told the store of itself.
struct PollerRow {
  PollerInstance instance;
  Seconds lastHeartbeat = 0;
  std::optional<Seconds> stopped;  // ended in order then
  std::vector<PollerLine> lines;
};

// What finishing an attempt kept.
struct FinishedAttempt {
  std::optional<StoreResult> stored;  // the readout, when one was given
};

// KVAROL_RECORDS when set, else $XDG_DATA_HOME/kvarol232/records.sqlite
// (an absolute XDG_DATA_HOME only), else ~/.local/share/kvarol232/records.sqlite.
std::string DefaultRecordsLocation();
// Whether the location names a PostgreSQL server: a "postgresql://" or
// "postgres://" URI, or a libpq key=value string — one that begins with a
// word of lower-case letters and '_' followed by '=' ("host=… dbname=…")
// and is not the path of an existing file. Everything else is an SQLite
// path (a new file whose name begins so is written "./host=…").
bool IsPostgresLocation(const std::string& location);

// Whether Open may make a new store: only the commands that add sites
// (and the poller) do; the others fail on a store that is not there
// rather than leave an empty one behind a mistyped path.
enum class OpenMode { Existing, Create };

class RecordsStore {
 public:
  // A path (SQLite) or a PostgreSQL location (IsPostgresLocation); empty:
  // DefaultRecordsLocation(). A missing SQLite file is CannotOpen/Missing
  // unless `mode` is Create, which makes it and its folders. Migrates the
  // schema; throws RecordsError (CannotOpen, TooNew, ServerRefused, …).
  static std::unique_ptr<RecordsStore> Open(const std::string& location, OpenMode mode = OpenMode::Existing);
  explicit RecordsStore(std::unique_ptr<SqlDb> db);

  SqlDb& db() { return *db_; }
  std::string Where() const { return db_->Where(); }

  // ---- sites ----
  void AddSite(const Site& s);
  // Replaces the fields of the site `name` (the name too).
  void UpdateSite(const std::string& name, const Site& s);
  void RemoveSite(const std::string& name, bool withRecords);
  std::vector<Site> Sites();
  std::optional<Site> FindSite(const std::string& name);
  Site GetSite(const std::string& name);  // throws UnknownSite
  // Adds the new sites and updates those whose name exists, all or none;
  // an updated site keeps its schedule or its enabling when told to (a
  // table without those columns).
  void ImportSites(const std::vector<Site>& sites, bool keepSchedule = false, bool keepEnabled = false);
  long ReadoutCount(int64_t siteId);

  // ---- readouts ----
  // Stores a data file of the site's kind in one durable transaction:
  // the readout (once for the same bytes), its entries, interruptions and
  // samples. `fallbackTaken` dates a file whose trailer has no date.
  // Throws RecordsError (WrongLength, or the back-end's); the records are
  // then as they were.
  StoreResult StoreReadout(const Site& site, std::span<const uint8_t> file, const std::string& link,
                           Minutes storedAt, Minutes fallbackTaken);
  std::vector<ReadoutRow> Readouts(int64_t siteId);

  // ---- polling ----
  // Keeps an attempt (its id is set) and the site's summary with it.
  void RecordAttempt(Attempt& a);
  // Finishes an attempt in one transaction: the readout `file` when given
  // (stored as StoreReadout stores it), the attempt (with the readout's
  // id), the site's summary, and the claim of `instance` given back.
  // Throws UnknownSite when the site is gone (nothing kept), WrongLength
  // or StatementRefused when the readout is refused (nothing kept), the
  // back-end's failures otherwise.
  FinishedAttempt FinishAttempt(const Site& site, const std::vector<uint8_t>* file, Minutes fallbackTaken,
                                Attempt& a, const std::string& instance);
  // The site's attempts, newest first; at most `limit`.
  std::vector<Attempt> Attempts(int64_t siteId, int limit = 100);
  // Every site with what the poller decides by, in a few statements
  // whatever the number of sites and of attempts.
  std::vector<SitePollState> PollStates();
  // The same for one site; none when it is gone.
  std::optional<SitePollState> PollState(int64_t siteId);
  // Takes the site for the poller instance `instance` (named `name`) until
  // `until` unless another instance holds it and its lease has not run
  // out at `now`; a lease that ends after `until` (stamped by a clock
  // that ran ahead) counts as run out. PostgreSQL: a site another
  // transaction is claiming is skipped, not waited for. True when taken.
  bool ClaimSite(int64_t siteId, const std::string& name, const std::string& instance, Seconds now, Seconds until);
  // Gives the site back (only when `instance` holds it).
  void ReleaseSite(int64_t siteId, const std::string& instance);
  // Removes the attempts that started before `before`, a batch at a time;
  // the number removed.
  long PruneAttempts(Seconds before);

  // ---- pollers ----
  // What a poller tells of itself now and then (kept by instance).
  void Heartbeat(const PollerInstance& p, Seconds at, const std::vector<PollerLine>& lines);
  void PollerStopped(const PollerInstance& p, Seconds at);
  // Every poller heard of since `since`, the latest start first.
  std::vector<PollerRow> Pollers(Seconds since);
  // Forgets the pollers not heard of since `before`.
  void PrunePollers(Seconds before);

  // ---- series ----
  // Every slot of [from, to] (defaults: the site's first stored slot of the
  // table, and now) with its state at `now`.
  SeriesData Series(const Site& site, Table table, std::optional<Minutes> from, std::optional<Minutes> to,
                    Minutes now);
  std::vector<InterruptionRow> Interruptions(const Site& site, std::optional<Minutes> from,
                                             std::optional<Minutes> to);
  std::vector<DecodedSample> Samples(const Site& site, std::optional<Minutes> from, std::optional<Minutes> to);

 private:
  void Migrate();
  void FillPollSummaries();
  StoreResult StoreInto(const Site& site, std::span<const uint8_t> file, const std::string& link, Minutes storedAt,
                        Minutes fallbackTaken);
  void InsertAttempt(Attempt& a);
  std::string Sql(std::string text) const;

  std::unique_ptr<SqlDb> db_;
};

}  // namespace kvarol::records
