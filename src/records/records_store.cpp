/*
 * Opens the records on SQLite or PostgreSQL, brings their schema up to date and stores readouts in
 * them. Open picks the back-end from the location, and the constructor migrates, so a store that
 * could be built has the current schema. A readout is decoded, looked for among those stored and,
 * when new, written with its bytes. Its entries, interruptions and samples are then merged into
 * the site's series, and the site's summary for the poller is brought forward. All of that happens
 * in one transaction, which StoreInto leaves to its caller to commit.
 */
#include "records/records_store.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>

#include "archive/instrument_kind.h"
#include "records/store_rows.h"

namespace kvarol::records {

using namespace detail;

namespace {

// The schema, written once: {ID}, {BLOB} and {COMPACT} are the only
// places where the dialects differ. Times are minutes since 2000-01-01
// (records_time.h); tbl is 0 for hourly, 1 for daily.
const char* const kSchemaV1 = R"sql(
CREATE TABLE sites (
  id {ID},
  name TEXT NOT NULL UNIQUE,
  kind INTEGER NOT NULL,
  port TEXT NOT NULL DEFAULT '',
  modem INTEGER NOT NULL DEFAULT 0,
  phone TEXT NOT NULL DEFAULT '',
  city TEXT NOT NULL DEFAULT '',
  trunk INTEGER NOT NULL DEFAULT 0,
  access INTEGER,
  pulse INTEGER NOT NULL DEFAULT 0,
  leased INTEGER NOT NULL DEFAULT 0,
  id_code INTEGER,
  notes TEXT NOT NULL DEFAULT ''
);
CREATE TABLE readouts (
  id {ID},
  site_id BIGINT NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
  kind INTEGER NOT NULL,
  digest BIGINT NOT NULL,
  taken BIGINT NOT NULL,
  stored_at TEXT NOT NULL,
  link TEXT NOT NULL DEFAULT '',
  id_code INTEGER NOT NULL,
  other_instrument INTEGER NOT NULL DEFAULT 0,
  full_scale_value DOUBLE PRECISION,
  full_scale_level DOUBLE PRECISION,
  unit TEXT NOT NULL,
  hourly_from BIGINT, hourly_to BIGINT,
  daily_from BIGINT, daily_to BIGINT
);
CREATE INDEX readouts_by_digest ON readouts (site_id, digest);
CREATE TABLE readout_data (
  readout_id BIGINT PRIMARY KEY REFERENCES readouts(id) ON DELETE CASCADE,
  data {BLOB} NOT NULL
);
CREATE TABLE entries (
  site_id BIGINT NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
  tbl INTEGER NOT NULL,
  t BIGINT NOT NULL,
  value DOUBLE PRECISION NOT NULL,
  first_readout BIGINT NOT NULL REFERENCES readouts(id),
  last_readout BIGINT NOT NULL REFERENCES readouts(id),
  PRIMARY KEY (site_id, tbl, t, value)
){COMPACT};
CREATE INDEX entries_by_readout ON entries (first_readout);
CREATE TABLE interruptions (
  site_id BIGINT NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
  off_t BIGINT NOT NULL,
  on_t BIGINT NOT NULL,
  cause INTEGER,
  first_readout BIGINT NOT NULL REFERENCES readouts(id),
  last_readout BIGINT NOT NULL REFERENCES readouts(id),
  PRIMARY KEY (site_id, off_t, on_t)
){COMPACT};
CREATE TABLE samples (
  site_id BIGINT NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
  t BIGINT NOT NULL,
  flow DOUBLE PRECISION NOT NULL,
  series INTEGER NOT NULL,
  diameter DOUBLE PRECISION NOT NULL,
  fluid INTEGER NOT NULL,
  life INTEGER NOT NULL,
  period INTEGER NOT NULL,
  length INTEGER NOT NULL,
  first_readout BIGINT NOT NULL REFERENCES readouts(id),
  PRIMARY KEY (site_id, t)
){COMPACT};
)sql";

// Version 2: the poller's schedule and lease on each site, and every
// attempt it made.
const char* const kSchemaV2 = R"sql(
ALTER TABLE sites ADD COLUMN schedule TEXT NOT NULL DEFAULT '';
ALTER TABLE sites ADD COLUMN enabled INTEGER NOT NULL DEFAULT 1;
ALTER TABLE sites ADD COLUMN lease_owner TEXT NOT NULL DEFAULT '';
ALTER TABLE sites ADD COLUMN lease_until BIGINT;
CREATE TABLE attempts (
  id {ID},
  site_id BIGINT NOT NULL REFERENCES sites(id) ON DELETE CASCADE,
  line TEXT NOT NULL,
  poller TEXT NOT NULL,
  started BIGINT NOT NULL,
  ended BIGINT NOT NULL,
  outcome TEXT NOT NULL,
  cause TEXT NOT NULL DEFAULT '',
  bytes BIGINT NOT NULL DEFAULT 0,
  trace TEXT NOT NULL DEFAULT '',
  readout_id BIGINT REFERENCES readouts(id) ON DELETE SET NULL
);
CREATE INDEX attempts_by_site ON attempts (site_id, started);
)sql";

// Version 3: what the poller decides by, kept on each site as attempts and
// readouts come (so that it costs the same after years of attempts); the
// instance that holds a lease; the pollers and their heartbeats; attempts
// found by their time for pruning.
const char* const kSchemaV3 = R"sql(
ALTER TABLE sites ADD COLUMN lease_instance TEXT NOT NULL DEFAULT '';
ALTER TABLE sites ADD COLUMN last_good BIGINT;
ALTER TABLE sites ADD COLUMN last_readout BIGINT;
ALTER TABLE sites ADD COLUMN failures_in_row INTEGER NOT NULL DEFAULT 0;
ALTER TABLE sites ADD COLUMN last_attempt BIGINT;
ALTER TABLE sites ADD COLUMN newest_hourly BIGINT;
ALTER TABLE sites ADD COLUMN newest_daily BIGINT;
CREATE INDEX attempts_by_start ON attempts (started);
CREATE TABLE pollers (
  instance TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  host TEXT NOT NULL,
  pid BIGINT NOT NULL,
  started BIGINT NOT NULL,
  last_heartbeat BIGINT NOT NULL,
  stopped BIGINT,
  lines TEXT NOT NULL DEFAULT ''
);
)sql";

// Makes each folder above the file in turn, outermost first: for "/a/b/c.sqlite" it makes "/a",
// then "/a/b". The results of mkdir are not looked at, since a folder that exists already makes it
// fail too; if a folder could not be made, opening the file is what fails. A bare file name, or a
// file directly under the root, needs no folder.
void MakeFolders(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return;
  std::string dir = path.substr(0, slash);
  for (size_t p = 1; p <= dir.size(); ++p)
    if (p == dir.size() || dir[p] == '/') ::mkdir(dir.substr(0, p).c_str(), 0755);
}

// Runs a multi-row INSERT of `rows` (each `perRow` values after the
// `shared` ones) in chunks: "$1".."$k" are the shared values, each row's
// tuple is made by `tuple` from the numbers of its own values.
template <typename Row, typename Tuple, typename Values>
void InsertMany(SqlDb& db, const std::string& head, const std::string& tail, const SqlParams& shared,
                const std::vector<Row>& rows, size_t perRow, Tuple tuple, Values values) {
  // Bounds the parameters of one statement: samples, the widest rows here, take 2 + 200 * 8 =
  // 1602. With no rows the loop does not run, so an INSERT with an empty VALUES list is never
  // sent.
  constexpr size_t kChunk = 200;
  for (size_t start = 0; start < rows.size(); start += kChunk) {
    const size_t end = std::min(rows.size(), start + kChunk);
    std::string sql = head;
    // Each chunk starts again from the shared values, so $1 and $2 mean the same in every
    // statement.
    SqlParams params = shared;
    for (size_t k = start; k < end; ++k) {
      std::vector<std::string> n;
      // The numbers are taken before the row's values are appended. With 2 shared values and 3 per
      // row, the first row gets $3 to $5 and the second $6 to $8. So `values` must append exactly
      // perRow values, in the order `tuple` uses them, or later rows read the wrong parameters.
      for (size_t c = 0; c < perRow; ++c) n.push_back("$" + std::to_string(params.size() + c + 1));
      sql += (k == start ? "" : ",") + tuple(n);
      values(rows[k], params);
    }
    db.Query(sql + tail, params);
  }
}

}  // namespace

std::string DefaultRecordsLocation() {
  if (const char* e = std::getenv("KVAROL_RECORDS"); e && *e) return e;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') return std::string(x) + "/kvarol232/records.sqlite";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/share/kvarol232/records.sqlite";
  // With none of the variables usable, the records are looked for in the current directory.
  return "records.sqlite";
}

bool IsPostgresLocation(const std::string& location) {
  if (location.rfind("postgresql://", 0) == 0 || location.rfind("postgres://", 0) == 0) return true;
  // libpq takes any text with '=' for a key=value string; a path may hold
  // one too, so the text must also begin as such a string does.
  size_t k = location.find_first_not_of(" \t\n\r\f\v");
  const size_t word = k;
  while (k < location.size() && ((location[k] >= 'a' && location[k] <= 'z') || location[k] == '_')) ++k;
  // No word at the start means a path. Empty or blank text ends here too, as both k and word are
  // then npos.
  if (k == word || k == std::string::npos) return false;
  k = location.find_first_not_of(" \t\n\r\f\v", k);
  // Blanks may stand before the '=': "host = db" passes, while "data/x=1.sqlite" stops at the '/'
  // and stays a path.
  if (k == std::string::npos || location[k] != '=') return false;
  struct stat st {};
  return ::stat(location.c_str(), &st) != 0;
}

// The mode matters to SQLite only; a PostgreSQL location is opened the same way in either mode.
// The folders have to be there before OpenSqlite can create the file in them.
std::unique_ptr<RecordsStore> RecordsStore::Open(const std::string& location, OpenMode mode) {
  const std::string where = location.empty() ? DefaultRecordsLocation() : location;
  if (IsPostgresLocation(where)) return std::make_unique<RecordsStore>(OpenPostgres(where));
  const bool create = mode == OpenMode::Create;
  if (create) MakeFolders(where);
  return std::make_unique<RecordsStore>(OpenSqlite(where, create));
}

RecordsStore::RecordsStore(std::unique_ptr<SqlDb> db) : db_(std::move(db)) { Migrate(); }

// Fills in the dialect's words. Text without placeholders, such as kSchemaV3, comes back
// unchanged.
std::string RecordsStore::Sql(std::string text) const {
  const bool lite = db_->dialect() == Dialect::Sqlite;
  Replace(text, "{ID}", lite ? "INTEGER PRIMARY KEY" : "BIGINT GENERATED BY DEFAULT AS IDENTITY PRIMARY KEY");
  Replace(text, "{BLOB}", lite ? "BLOB" : "BYTEA");
  // The leading blank is needed, because {COMPACT} stands right behind the closing bracket of the
  // table.
  Replace(text, "{COMPACT}", lite ? " WITHOUT ROWID" : "");
  return text;
}

void RecordsStore::Migrate() {
  try {
    int version = db_->SchemaVersion();
    if (version > kSchemaVersion) throw RecordsError(Failure::TooNew, Where(), {}, version, kSchemaVersion);
    // The usual case ends here, with no transaction and no migration lock taken.
    if (version == kSchemaVersion) return;
    Transaction tx(*db_);
    db_->LockForMigration();
    version = db_->SchemaVersion();  // another program may have migrated meanwhile
    if (version > kSchemaVersion) throw RecordsError(Failure::TooNew, Where(), {}, version, kSchemaVersion);
    // The steps compare with the version found under the lock, which is not advanced between them:
    // a store at 0 runs all three, one at 1 runs the second and third. The order matters, as each
    // step alters or refers to tables made by those before it.
    if (version < 1) db_->Script(Sql(kSchemaV1));
    if (version < 2) db_->Script(Sql(kSchemaV2));
    if (version < 3) {
      db_->Script(Sql(kSchemaV3));
      // Must follow the script above, which adds the summary columns to the sites.
      FillPollSummaries();
    }
    // Later versions: if (version < 4) … each step in this transaction.
    db_->SetSchemaVersion(kSchemaVersion);
    // The new version number is committed together with the tables it describes, so a migration
    // broken off midway does not count as done.
    tx.Commit();
  } catch (const RecordsError& e) {
    // A statement that fails while migrating means the store cannot be used, so it is reported as
    // CannotOpen with the back-end's text as detail. Other failures, such as TooNew, pass through
    // as they are.
    if (e.failure() == Failure::StatementFailed) throw RecordsError(Failure::CannotOpen, Where(), e.what());
    throw;
  }
}

// ---- readouts ----

StoreResult RecordsStore::StoreReadout(const Site& site, std::span<const uint8_t> file, const std::string& link,
                                       Minutes storedAt, Minutes fallbackTaken) {
  // Refuses a wrong length before a transaction is opened. StoreInto checks again, since it relies
  // on its caller for the transaction only.
  if (!AcceptedLength(site.kind, file.size()))
    throw RecordsError(Failure::WrongLength, site.name, {}, site.kind, static_cast<long long>(file.size()));
  Transaction tx(*db_);
  const StoreResult r = StoreInto(site, file, link, storedAt, fallbackTaken);
  // A duplicate wrote nothing, so there is nothing to commit.
  if (!r.alreadyStored) tx.Commit();
  return r;
}

// Stores the readout inside the caller's transaction; writes nothing when
// the same bytes are stored already.
StoreResult RecordsStore::StoreInto(const Site& site, std::span<const uint8_t> file, const std::string& link,
                                    Minutes storedAt, Minutes fallbackTaken) {
  if (!AcceptedLength(site.kind, file.size()))
    throw RecordsError(Failure::WrongLength, site.name, {}, site.kind, static_cast<long long>(file.size()));
  // Decoding comes before the first write, so a file that cannot be decoded leaves no rows behind.
  const DecodedReadout d = DecodeReadout(file, site.kind, fallbackTaken);
  StoreResult result;
  result.idCode = d.idCode;
  result.taken = d.taken;
  // A site with no expected code accepts any instrument: the flag is set only when a code is given
  // and differs. The readout is stored either way.
  result.otherInstrument = site.idCode && *site.idCode != d.idCode;
  const std::string bytes(reinterpret_cast<const char*>(file.data()), file.size());
  const int64_t digest = Digest(file);

  // The lock comes before the look-up. The index on (site_id, digest) is not unique, so without
  // the lock two programs storing the same file could both find no copy and both insert one.
  db_->LockSite(site.id);
  for (const SqlRow& r : db_->Query("SELECT r.id, d.data FROM readouts r JOIN readout_data d ON d.readout_id = r.id "
                                    "WHERE r.site_id = $1 AND r.digest = $2",
                                    {SqlValue::Of(site.id), SqlValue::Of(digest)})) {
    // The digest only narrows the search. Different files may share one, so the bytes themselves
    // decide.
    if (r.Text(1) == bytes) {
      result.alreadyStored = true;
      result.readoutId = r.Int(0);
      return result;  // nothing was written
    }
  }
  // Gives one end of a span as a parameter, or NULL when the readout has no such span.
  auto span = [](const std::optional<Span>& s, bool to) {
    return s ? SqlValue::Of(to ? s->to : s->from) : SqlValue{};
  };
  auto real = [](const std::optional<double>& v) { return v ? SqlValue::Of(*v) : SqlValue{}; };
  // The row goes in first, because the data, entries, interruptions and samples all refer to the
  // id it returns.
  result.readoutId =
      db_->Query(
             "INSERT INTO readouts (site_id, kind, digest, taken, stored_at, link, id_code, other_instrument, "
             "full_scale_value, full_scale_level, unit, hourly_from, hourly_to, daily_from, daily_to) "
             "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15) RETURNING id",
             {SqlValue::Of(site.id), SqlValue::Of(int64_t{site.kind}), SqlValue::Of(digest),
              SqlValue::Of(d.taken), SqlValue::Of(FormatTime(storedAt)), SqlValue::Of(link),
              SqlValue::Of(int64_t{d.idCode}), Bool(result.otherInstrument), real(d.fullScaleValue),
              real(d.fullScaleLevel), SqlValue::Of(d.unit), span(d.hourlySpan, false), span(d.hourlySpan, true),
              span(d.dailySpan, false), span(d.dailySpan, true)})
          .at(0)
          .Int(0);
  db_->Query("INSERT INTO readout_data (readout_id, data) VALUES ($1, $2)",
             {SqlValue::Of(result.readoutId), SqlValue::Bytes(bytes)});
  // These become $1 and $2 in the statements below. A new entry or interruption uses $2 twice, as
  // both its first and its last readout.
  const SqlParams shared{SqlValue::Of(site.id), SqlValue::Of(result.readoutId)};

  // The value is part of the key. If readout 1 lists 5.0 for a slot and readout 2 lists it again,
  // the one row gets last_readout 2; if readout 3 lists 6.0, a second row appears beside it and
  // both values are kept. PostgreSQL refuses to update one row twice in a statement, so a chunk
  // must not repeat a slot with the same value.
  InsertMany(
      *db_, "INSERT INTO entries (site_id, tbl, t, value, first_readout, last_readout) VALUES ",
      " ON CONFLICT (site_id, tbl, t, value) DO UPDATE SET last_readout = excluded.last_readout", shared, d.entries, 3,
      [](const std::vector<std::string>& n) { return "($1, " + n[0] + ", " + n[1] + ", " + n[2] + ", $2, $2)"; },
      [](const DecodedEntry& e, SqlParams& p) {
        p.push_back(SqlValue::Of(int64_t{static_cast<int>(e.table)}));
        p.push_back(SqlValue::Of(e.at));
        p.push_back(SqlValue::Of(e.value));
      });
  // An interruption is known by its two times. Met again, it only moves last_readout on and keeps
  // the cause stored first.
  InsertMany(
      *db_, "INSERT INTO interruptions (site_id, off_t, on_t, cause, first_readout, last_readout) VALUES ",
      " ON CONFLICT (site_id, off_t, on_t) DO UPDATE SET last_readout = excluded.last_readout", shared,
      d.interruptions, 3,
      [](const std::vector<std::string>& n) { return "($1, " + n[0] + ", " + n[1] + ", " + n[2] + ", $2, $2)"; },
      [](const DecodedInterruption& x, SqlParams& p) {
        p.push_back(SqlValue::Of(x.off));
        p.push_back(SqlValue::Of(x.on));
        // A negative cause means none is known and is stored as NULL.
        p.push_back(x.cause < 0 ? SqlValue{} : SqlValue::Of(int64_t{x.cause}));
      });
  // The first sample stored for a time stays. A later readout with the same time changes nothing,
  // which is why samples carry no last_readout.
  InsertMany(
      *db_,
      "INSERT INTO samples (site_id, t, flow, series, diameter, fluid, life, period, length, first_readout) VALUES ",
      " ON CONFLICT (site_id, t) DO NOTHING", shared, d.samples, 8,
      [](const std::vector<std::string>& n) {
        std::string s = "($1";
        for (const std::string& x : n) s += ", " + x;
        return s + ", $2)";
      },
      [](const DecodedSample& x, SqlParams& p) {
        p.push_back(SqlValue::Of(x.at));
        p.push_back(SqlValue::Of(x.flow));
        // The values must follow the column list, where series stands between flow and diameter,
        // so it cannot join the other integers below.
        for (int v : {x.series}) p.push_back(SqlValue::Of(int64_t{v}));
        p.push_back(SqlValue::Of(x.diameter));
        for (int v : {x.fluid, x.life, x.period, x.length}) p.push_back(SqlValue::Of(int64_t{v}));
      });

  // Has to run after the entries are merged: rows whose first_readout is this one are exactly
  // those it added. A conflict is such a row whose slot also holds another value. With three rows
  // added, one of them 6.0 where 5.0 was stored, the result is 3 new entries and 1 conflict. The
  // coalesce covers a readout that added nothing, where sum gives NULL.
  const SqlRow counts =
      db_->Query(
             "SELECT count(*), coalesce(sum(CASE WHEN EXISTS (SELECT 1 FROM entries o WHERE o.site_id = e.site_id "
             "AND o.tbl = e.tbl AND o.t = e.t AND o.value <> e.value) THEN 1 ELSE 0 END), 0) "
             "FROM entries e WHERE e.first_readout = $1",
             {SqlValue::Of(result.readoutId)})
          .at(0);
  result.newEntries = static_cast<long>(counts.Int(0));
  result.conflicts = static_cast<long>(counts.Int(1));
  // The poller's summary of the site: a readout stored ends the failures
  // before it, and its spans end at the newest entries. A stamp more than
  // ten minutes after this one was made by a clock that ran ahead: this
  // one takes its place.
  const SqlValue stored = SqlValue::Of(storedAt * 60);
  const std::string slack = std::to_string(kClockSlack);
  // The stamps are in seconds, hence storedAt * 60. For a readout stored at 6000 with 600 of
  // slack, an earlier stamp of 5400 becomes 6000, 6500 stays, and 6700 is taken for a fast clock
  // and becomes 6000. The newest entries only move forward, and a readout without a span leaves
  // them alone. The casts give each parameter a type, which PostgreSQL cannot infer from a bare IS
  // NOT NULL.
  db_->Query(
      "UPDATE sites SET last_readout = CASE WHEN last_readout IS NULL OR last_readout < CAST($2 AS BIGINT) OR "
      "last_readout > CAST($2 AS BIGINT) + " + slack + " THEN CAST($2 AS BIGINT) ELSE last_readout END, "
      "last_good = CASE WHEN last_good IS NULL OR last_good < CAST($2 AS BIGINT) OR last_good > CAST($2 AS BIGINT) + " +
          slack + " THEN CAST($2 AS BIGINT) ELSE last_good END, failures_in_row = 0, "
      "newest_hourly = CASE WHEN CAST($3 AS BIGINT) IS NOT NULL AND (newest_hourly IS NULL OR newest_hourly < "
      "CAST($3 AS BIGINT)) THEN CAST($3 AS BIGINT) ELSE newest_hourly END, "
      "newest_daily = CASE WHEN CAST($4 AS BIGINT) IS NOT NULL AND (newest_daily IS NULL OR newest_daily < "
      "CAST($4 AS BIGINT)) THEN CAST($4 AS BIGINT) ELSE newest_daily END WHERE id = $1",
      {SqlValue::Of(site.id), stored, span(d.hourlySpan, true), span(d.dailySpan, true)});
  return result;
}

// Ordered by the time taken, with the id settling ties, so readouts of the same minute keep a
// steady order.
std::vector<ReadoutRow> RecordsStore::Readouts(int64_t siteId) {
  std::vector<ReadoutRow> out;
  for (const SqlRow& r : db_->Query(
           "SELECT id, taken, stored_at, id_code, other_instrument FROM readouts WHERE site_id = $1 ORDER BY taken, id",
           {SqlValue::Of(siteId)}))
    out.push_back({r.Int(0), r.Int(1), r.Text(2), static_cast<int>(r.Int(3)), r.Int(4) != 0});
  return out;
}

}  // namespace kvarol::records
