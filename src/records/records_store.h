// The records store: sites, the readouts of each site exactly as received,
// and the series merged from them (entries, interruptions, samples). One
// interface over SQLite (a file path) and PostgreSQL (a "postgresql://"
// URI); the states of a series are computed here from the rows either
// back-end returns.
#pragma once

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

inline constexpr int kSchemaVersion = 2;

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

// Whether the fields make a site; what is wrong otherwise.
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
// since, and who holds it.
struct SitePollState {
  Site site;
  std::optional<Minutes> newestHourly, newestDaily;
  // The newest readout stored (by anyone, the window too) and the newest
  // attempt that stored one; the later of the two is the last good read.
  std::optional<Seconds> lastReadout;
  std::optional<Seconds> lastGood;
  // The attempts after the last good one, oldest first.
  std::vector<Attempt> failures;
  std::optional<Attempt> lastAttempt;
  std::string leaseOwner;
  std::optional<Seconds> leaseUntil;
  bool operator==(const SitePollState&) const = default;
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
  // Keeps an attempt (its id is set).
  void RecordAttempt(Attempt& a);
  // The site's attempts, newest first; at most `limit`.
  std::vector<Attempt> Attempts(int64_t siteId, int limit = 100);
  // Every site with what the poller decides by, in a few statements
  // whatever the number of sites.
  std::vector<SitePollState> PollStates();
  // Takes the site for `poller` until `until` unless another poller holds
  // it and its lease has not run out at `now` (PostgreSQL: a site another
  // transaction is claiming is skipped, not waited for). True when taken.
  bool ClaimSite(int64_t siteId, const std::string& poller, Seconds now, Seconds until);
  // Gives the site back (only when `poller` holds it).
  void ReleaseSite(int64_t siteId, const std::string& poller);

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
  std::string Sql(std::string text) const;

  std::unique_ptr<SqlDb> db_;
};

}  // namespace kvarol::records
