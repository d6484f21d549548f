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
#include "records/sql_db.h"

namespace kvarol::records {

inline constexpr int kSchemaVersion = 1;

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

// KVAROL_RECORDS when set, else $XDG_DATA_HOME/kvarol232/records.sqlite
// (an absolute XDG_DATA_HOME only), else ~/.local/share/kvarol232/records.sqlite.
std::string DefaultRecordsLocation();
bool IsPostgresUri(const std::string& location);

class RecordsStore {
 public:
  // A path (SQLite, created with its folder when missing) or a
  // "postgresql://" URI; empty: DefaultRecordsLocation(). Migrates the
  // schema; throws RecordsError (CannotOpen, TooNew, ServerRefused, …).
  static std::unique_ptr<RecordsStore> Open(const std::string& location);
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
  // Adds the new sites and updates those whose name exists, all or none.
  void ImportSites(const std::vector<Site>& sites);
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
