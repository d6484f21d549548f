// The records' part the poller keeps: its attempts, the summary of each
// site it decides by, the leases of the sites it reads, and the pollers'
// own heartbeats.
#include <algorithm>
#include <map>

#include "records/records_store.h"
#include "records/store_rows.h"

namespace kvarol::records {

using namespace detail;

namespace {

// AttemptFrom reads these by position, so the order here and its offsets must change together.
// Prefixed relies on exactly one space after each comma and none elsewhere.
const char* const kAttemptColumns =
    "id, site_id, line, poller, started, ended, outcome, cause, bytes, trace, readout_id";

// k is where the attempt's id stands in the row: 0 when the attempt is selected alone, further on
// when it follows a site's columns in a join.
Attempt AttemptFrom(const SqlRow& r, size_t k = 0) {
  Attempt a;
  a.id = r.Int(k + 0);
  a.siteId = r.Int(k + 1);
  a.line = r.Text(k + 2);
  a.poller = r.Text(k + 3);
  a.started = r.Int(k + 4);
  a.ended = r.Int(k + 5);
  a.outcome = r.Text(k + 6);
  a.cause = r.Text(k + 7);
  a.bytes = r.Int(k + 8);
  a.trace = r.Text(k + 9);
  a.readoutId = Opt(r, k + 10);
  return a;
}

// "a, b" -> "p.a, p.b"
std::string Prefixed(const std::string& columns, const std::string& p) {
  std::string out = p + ".";
  for (char c : columns) {
    out += c;
    // A space marks the start of the next column name, so a second space in the list would put a
    // stray prefix into the SQL.
    if (c == ' ') out += p + ".";
  }
  return out;
}

// A poller's lines as one text: a line each, its fields apart by tabs
// (a site's name holds no control characters; a port none either).
std::string LinesText(const std::vector<PollerLine>& lines) {
  std::string out;
  for (const PollerLine& l : lines) out += l.port + "\t" + (l.modem ? "1" : "0") + "\t" + l.site + "\n";
  return out;
}

// Reads back what LinesText wrote: "COM3", tab, "1", tab, "North" becomes port COM3, modem true,
// site North. A row with fewer than two tabs is skipped, and a last row without a newline is still
// read. An empty text gives no lines.
std::vector<PollerLine> LinesFrom(const std::string& text) {
  std::vector<PollerLine> out;
  size_t from = 0;
  while (from < text.size()) {
    size_t end = text.find('\n', from);
    if (end == std::string::npos) end = text.size();
    const std::string row = text.substr(from, end - from);
    const size_t a = row.find('\t'), b = a == std::string::npos ? a : row.find('\t', a + 1);
    if (b != std::string::npos) out.push_back({row.substr(0, a), row.substr(a + 1, b - a - 1) == "1", row.substr(b + 1)});
    from = end + 1;
  }
  return out;
}

}  // namespace

// Fills the version 3 summary of every site from what earlier versions
// kept: the newest entries, the last good readout, the failures since.
void RecordsStore::FillPollSummaries() {
  // Copying lease_owner into lease_instance keeps existing leases in force, because ClaimSite
  // looks at the instance alone.
  db_->Script(
      "UPDATE sites SET newest_hourly = (SELECT max(r.hourly_to) FROM readouts r WHERE r.site_id = sites.id), "
      "newest_daily = (SELECT max(r.daily_to) FROM readouts r WHERE r.site_id = sites.id), "
      "last_attempt = (SELECT a.id FROM attempts a WHERE a.site_id = sites.id ORDER BY a.started DESC, a.id DESC "
      "LIMIT 1), lease_instance = lease_owner");
  // Both maps are by site id and in seconds. The readouts' stored_at is a text date that parses to
  // minutes, hence the factor of 60; a date that does not parse leaves the site out of the map.
  std::map<int64_t, Seconds> good, readout;
  for (const SqlRow& r : db_->Query("SELECT site_id, max(stored_at) FROM readouts GROUP BY site_id"))
    if (!r.IsNull(1))
      if (const auto m = ParseDate(r.Text(1), true)) readout[r.Int(0)] = *m * 60;
  for (const SqlRow& r : db_->Query("SELECT site_id, max(ended) FROM attempts WHERE outcome = 'ok' GROUP BY site_id"))
    if (!r.IsNull(1)) good[r.Int(0)] = r.Int(1);
  for (const SqlRow& r : db_->Query("SELECT id FROM sites")) {
    const int64_t id = r.Int(0);
    std::optional<Seconds> last;
    if (auto it = readout.find(id); it != readout.end()) last = it->second;
    // The last good time is the later of the last stored readout and the last successful attempt.
    // With no readout, value_or makes both sides equal and the attempt's time stands.
    if (auto it = good.find(id); it != good.end()) last = std::max(last.value_or(it->second), it->second);
    // Failures that started at or after the last good time count, the same test InsertAttempt
    // applies later. A site that never had a good one gets a bound far below real times, so its
    // failures all count.
    const int64_t inRow =
        db_->Query("SELECT count(*) FROM attempts WHERE site_id = $1 AND outcome <> 'ok' AND started >= $2",
                   {SqlValue::Of(id), SqlValue::Of(last.value_or(INT64_MIN / 2))})
            .at(0)
            .Int(0);
    auto opt = [](const std::optional<Seconds>& v) { return v ? SqlValue::Of(*v) : SqlValue{}; };
    std::optional<Seconds> lastReadout;
    if (auto it = readout.find(id); it != readout.end()) lastReadout = it->second;
    db_->Query("UPDATE sites SET last_good = $2, last_readout = $3, failures_in_row = $4 WHERE id = $1",
               {SqlValue::Of(id), opt(last), opt(lastReadout), SqlValue::Of(inRow)});
  }
}

// Opens no transaction of its own: the caller must hold one, so that the attempt and the site's
// summary are committed together. The new id is written into the caller's attempt at once, before
// that commit, and means nothing if the transaction fails.
void RecordsStore::InsertAttempt(Attempt& a) {
  a.id = db_->Query("INSERT INTO attempts (site_id, line, poller, started, ended, outcome, cause, bytes, trace, "
                    "readout_id) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10) RETURNING id",
                    {SqlValue::Of(a.siteId), SqlValue::Of(a.line), SqlValue::Of(a.poller), SqlValue::Of(a.started),
                     SqlValue::Of(a.ended), SqlValue::Of(a.outcome), SqlValue::Of(a.cause), SqlValue::Of(a.bytes),
                     SqlValue::Of(a.trace), a.readoutId ? SqlValue::Of(*a.readoutId) : SqlValue{}})
             .at(0)
             .Int(0);
  // The site's summary: the newest attempt, the last good one, the
  // failures in a row since (one older than the last good counts for
  // nothing: it came in late from a spool).
  const SqlRows rows = db_->Query(
      "SELECT s.last_good, s.failures_in_row, (SELECT a.started FROM attempts a WHERE a.id = s.last_attempt) "
      "FROM sites s WHERE s.id = $1",
      {SqlValue::Of(a.siteId)});
  if (rows.empty()) throw RecordsError(Failure::UnknownSite, std::to_string(a.siteId));
  std::optional<Seconds> lastGood = Opt(rows[0], 0);
  int64_t inRow = rows[0].Int(1);
  const std::optional<Seconds> newest = Opt(rows[0], 2);
  if (a.ok()) {
    lastGood = LastGoodAfter(lastGood, a.ended);
    inRow = 0;
  } else if (!lastGood || a.started >= *lastGood) {
    // With the last good at 1000, a failure started at 1000 or later adds one, while one started
    // at 900 leaves the count as it is.
    ++inRow;
  }
  // On equal start times the attempt just inserted wins, in line with the "started DESC, id DESC"
  // order used elsewhere.
  const bool newer = !newest || a.started >= *newest;
  // $4 is in the statement only when this attempt is the newest, so the parameter list is chosen
  // by the same flag; the two must stay in step.
  db_->Query("UPDATE sites SET last_good = $2, failures_in_row = $3" +
                 std::string(newer ? ", last_attempt = $4" : "") + " WHERE id = $1",
             newer ? SqlParams{SqlValue::Of(a.siteId), lastGood ? SqlValue::Of(*lastGood) : SqlValue{},
                               SqlValue::Of(inRow), SqlValue::Of(a.id)}
                   : SqlParams{SqlValue::Of(a.siteId), lastGood ? SqlValue::Of(*lastGood) : SqlValue{},
                               SqlValue::Of(inRow)});
}

void RecordsStore::RecordAttempt(Attempt& a) {
  Transaction tx(*db_);
  InsertAttempt(a);
  tx.Commit();
}

// Stores the readout, records the attempt and gives up the lease in one transaction, so an
// exception on the way commits none of them. A null file means an attempt that brought no readout.
// The length is checked before the transaction starts, since StoreInto is to get only files of an
// accepted length.
FinishedAttempt RecordsStore::FinishAttempt(const Site& site, const std::vector<uint8_t>* file, Minutes fallbackTaken,
                                            Attempt& a, const std::string& instance) {
  if (file && !AcceptedLength(site.kind, file->size()))
    throw RecordsError(Failure::WrongLength, site.name, {}, site.kind, static_cast<long long>(file->size()));
  FinishedAttempt out;
  Transaction tx(*db_);
  // On Postgres the site's row stays locked until the commit, so two calls finishing attempts for
  // one site cannot interleave while InsertAttempt reads the summary and writes it back.
  const std::string lock = db_->dialect() == Dialect::Postgres ? " FOR UPDATE" : "";
  if (db_->Query("SELECT id FROM sites WHERE id = $1" + lock, {SqlValue::Of(site.id)}).empty())
    throw RecordsError(Failure::UnknownSite, site.name);
  a.siteId = site.id;
  if (file) {
    // This has to come before InsertAttempt, which writes the readout's id into the attempt's row.
    out.stored = StoreInto(site, *file, a.line, MinutesOf(a.ended), fallbackTaken);
    a.readoutId = out.stored->readoutId;
  }
  InsertAttempt(a);
  // An empty instance leaves the lease alone. The test on lease_instance keeps a lease that
  // another poller has taken over in the meantime.
  if (!instance.empty())
    db_->Query("UPDATE sites SET lease_owner = '', lease_instance = '', lease_until = NULL "
               "WHERE id = $1 AND lease_instance = $2",
               {SqlValue::Of(site.id), SqlValue::Of(instance)});
  tx.Commit();
  return out;
}

// Newest first; the id settles the order of attempts that started in the same second.
std::vector<Attempt> RecordsStore::Attempts(int64_t siteId, int limit) {
  std::vector<Attempt> out;
  for (const SqlRow& r : db_->Query(std::string("SELECT ") + kAttemptColumns +
                                        " FROM attempts WHERE site_id = $1 ORDER BY started DESC, id DESC LIMIT $2",
                                    {SqlValue::Of(siteId), SqlValue::Of(int64_t{limit})}))
    out.push_back(AttemptFrom(r));
  return out;
}

namespace {

// The columns of a site's poll state after the site's own.
const char* const kPollColumns =
    ", s.lease_owner, s.lease_instance, s.lease_until, s.last_good, s.last_readout, s.failures_in_row, "
    "s.newest_hourly, s.newest_daily, ";
// Must equal the number of columns in kSiteColumns. A column added there without raising this
// would shift each poll field read below.
constexpr size_t kPollFirst = 15;  // after the site's own columns

}  // namespace

namespace {

// The poll states of the sites `where` picks (every site when empty).
std::vector<SitePollState> ReadPollStates(SqlDb& db, const std::string& where, const SqlParams& params) {
  std::vector<SitePollState> out;
  // kPollColumns carries a comma at both ends, so the three lists join without more. The where
  // text goes in as it stands and needs its own leading space.
  const std::string sql = "SELECT " + Prefixed(kSiteColumns, "s") + kPollColumns + Prefixed(kAttemptColumns, "a") +
                          " FROM sites s LEFT JOIN attempts a ON a.id = s.last_attempt" + where + " ORDER BY s.name";
  db.Each(sql, params, [&](const SqlRow& r) {
    SitePollState p;
    p.site = SiteFrom(r);
    // The eight poll columns take indexes 15 to 22 and the attempt's columns start at 23, which is
    // k + 8.
    const size_t k = kPollFirst;
    p.leaseOwner = r.Text(k);
    p.leaseInstance = r.Text(k + 1);
    p.leaseUntil = Opt(r, k + 2);
    p.lastGood = Opt(r, k + 3);
    p.lastReadout = Opt(r, k + 4);
    p.failuresInRow = static_cast<int>(r.Int(k + 5));
    p.newestHourly = Opt(r, k + 6);
    p.newestDaily = Opt(r, k + 7);
    // The LEFT JOIN keeps sites without an attempt; their attempt id is null, and lastAttempt then
    // stays unset.
    if (!r.IsNull(k + 8)) p.lastAttempt = AttemptFrom(r, k + 8);
    out.push_back(std::move(p));
  });
  // The latest failures of the sites failing now: each by its index,
  // however many attempts the site has had.
  for (SitePollState& p : out) {
    if (p.failuresInRow <= 0) continue;
    // Reads no more failures than the current row of them has, and at most kRecentFailures, so
    // failures from before the last good readout are not normally shown.
    const int64_t n = std::min(p.failuresInRow, kRecentFailures);
    for (const SqlRow& r :
         db.Query(std::string("SELECT ") + kAttemptColumns +
                      " FROM attempts WHERE site_id = $1 AND outcome <> 'ok' ORDER BY started DESC, id DESC LIMIT $2",
                  {SqlValue::Of(p.site.id), SqlValue::Of(n)}))
      p.failures.push_back(AttemptFrom(r));
    // The query gives the newest first, to make its limit cut off the old ones; the list is handed
    // on oldest first.
    std::reverse(p.failures.begin(), p.failures.end());
  }
  return out;
}

}  // namespace

std::vector<SitePollState> RecordsStore::PollStates() { return ReadPollStates(*db_, "", {}); }

std::optional<SitePollState> RecordsStore::PollState(int64_t siteId) {
  std::vector<SitePollState> one = ReadPollStates(*db_, " WHERE s.id = $1", {SqlValue::Of(siteId)});
  if (one.empty()) return std::nullopt;
  return std::move(one.front());
}

// Returns true when the instance holds the site until the given time. The holder may call it again
// to extend its lease, as its own instance never counts as another holder.
bool RecordsStore::ClaimSite(int64_t siteId, const std::string& name, const std::string& instance, Seconds now,
                             Seconds until) {
  Transaction tx(*db_);
  // SKIP LOCKED makes a row that another transaction has locked look absent, so a poller moves on
  // instead of waiting for it.
  const std::string lock = db_->dialect() == Dialect::Postgres ? " FOR UPDATE SKIP LOCKED" : "";
  const SqlRows rows =
      db_->Query("SELECT lease_instance, lease_until FROM sites WHERE id = $1" + lock, {SqlValue::Of(siteId)});
  if (rows.empty()) return false;  // gone, or being claimed by another poller right now
  const std::string& holder = rows[0].Text(0);
  // Pollers' clocks differ by a few minutes: only a lease more than ten
  // minutes beyond the longest this one gives is of a clock that ran ahead.
  const bool held = !holder.empty() && holder != instance && !rows[0].IsNull(1) && rows[0].Int(1) > now &&
                    rows[0].Int(1) <= until + kClockSlack;
  // With now at 1000, until at 1600 and a slack of 600, another instance's lease to 1900 is
  // respected. One to 1000 has run out, and one to 2300 lies beyond 2200 and is taken over.
  if (held) return false;
  // The name goes to lease_owner and the instance to lease_instance; claims and releases compare
  // only the latter.
  db_->Query("UPDATE sites SET lease_owner = $2, lease_instance = $3, lease_until = $4 WHERE id = $1",
             {SqlValue::Of(siteId), SqlValue::Of(name), SqlValue::Of(instance), SqlValue::Of(until)});
  tx.Commit();
  return true;
}

// Does nothing when the lease has passed to another instance, so a late release cannot free a site
// someone else is reading.
void RecordsStore::ReleaseSite(int64_t siteId, const std::string& instance) {
  Transaction tx(*db_);
  db_->Query("UPDATE sites SET lease_owner = '', lease_instance = '', lease_until = NULL "
             "WHERE id = $1 AND lease_instance = $2",
             {SqlValue::Of(siteId), SqlValue::Of(instance)});
  tx.Commit();
}

// Deletes in batches, each in its own transaction, so no single one grows with the backlog. For
// 12000 old attempts the batches are 5000, 5000 and 2000, and the short one ends the loop. If a
// later batch throws, the earlier ones stay deleted.
long RecordsStore::PruneAttempts(Seconds before) {
  constexpr int64_t kBatch = 5000;
  long removed = 0;
  for (;;) {
    Transaction tx(*db_);
    const SqlRows ids = db_->Query("SELECT id FROM attempts WHERE started < $1 LIMIT $2",
                                   {SqlValue::Of(before), SqlValue::Of(kBatch)});
    if (ids.empty()) break;
    std::string list;
    for (const SqlRow& r : ids) list += (list.empty() ? "" : ",") + std::to_string(r.Int(0));
    // The list has at least one id here, as an empty batch has already left the loop; IN () would
    // be a syntax error on Postgres.
    db_->Script("DELETE FROM attempts WHERE id IN (" + list + ")");
    tx.Commit();
    removed += static_cast<long>(ids.size());
    if (static_cast<int64_t>(ids.size()) < kBatch) break;
  }
  return removed;
}

// ---- pollers ----

void RecordsStore::Heartbeat(const PollerInstance& p, Seconds at, const std::vector<PollerLine>& lines) {
  Transaction tx(*db_);
  // The first heartbeat inserts the row, later ones update it by its instance key. Name, host, pid
  // and start time stay as first written, and clearing stopped brings back a poller that had been
  // marked as stopped.
  db_->Query("INSERT INTO pollers (instance, name, host, pid, started, last_heartbeat, stopped, lines) "
             "VALUES ($1, $2, $3, $4, $5, $6, NULL, $7) ON CONFLICT (instance) DO UPDATE SET "
             "last_heartbeat = excluded.last_heartbeat, lines = excluded.lines, stopped = NULL",
             {SqlValue::Of(p.Key()), SqlValue::Of(p.name), SqlValue::Of(p.host), SqlValue::Of(p.pid),
              SqlValue::Of(p.started), SqlValue::Of(at), SqlValue::Of(LinesText(lines))});
  tx.Commit();
}

void RecordsStore::PollerStopped(const PollerInstance& p, Seconds at) {
  Transaction tx(*db_);
  // Stopping counts as the last heartbeat, so the row remains visible to Pollers for as long as
  // one that fell silent now. An instance without a row is not added.
  db_->Query("UPDATE pollers SET stopped = $2, last_heartbeat = $2, lines = '' WHERE instance = $1",
             {SqlValue::Of(p.Key()), SqlValue::Of(at)});
  tx.Commit();
}

// Stopped pollers are listed too if their last heartbeat is recent enough; the caller tells them
// apart by the stopped field.
std::vector<PollerRow> RecordsStore::Pollers(Seconds since) {
  std::vector<PollerRow> out;
  for (const SqlRow& r : db_->Query("SELECT name, host, pid, started, last_heartbeat, stopped, lines FROM pollers "
                                    "WHERE last_heartbeat >= $1 ORDER BY started DESC, name",
                                    {SqlValue::Of(since)})) {
    PollerRow p;
    // Filled by position: name, host, pid, started, in the order of the SELECT.
    p.instance = {r.Text(0), r.Text(1), r.Int(2), r.Int(3)};
    p.lastHeartbeat = r.Int(4);
    p.stopped = Opt(r, 5);
    p.lines = LinesFrom(r.Text(6));
    out.push_back(std::move(p));
  }
  return out;
}

// Goes by the last heartbeat alone, whether the poller was stopped or just fell silent.
void RecordsStore::PrunePollers(Seconds before) {
  Transaction tx(*db_);
  db_->Query("DELETE FROM pollers WHERE last_heartbeat < $1", {SqlValue::Of(before)});
  tx.Commit();
}

}  // namespace kvarol::records
