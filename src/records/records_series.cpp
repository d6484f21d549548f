// A site's record read back: its series with the state of every slot,
// its interruptions and samples.
#include "archive/instrument_kind.h"
#include "records/records_store.h"
#include "records/store_rows.h"

namespace kvarol::records {

using namespace detail;

// ---- series ----

SeriesData RecordsStore::Series(const Site& site, Table table, std::optional<Minutes> from,
                                std::optional<Minutes> to, Minutes now) {
  const Minutes step = StepOf(table);
  // A column name cannot be a bound parameter, so it is built into the SQL, from one of two fixed
  // words.
  const std::string col = table == Table::Hourly ? "hourly" : "daily";
  const SqlValue sid = SqlValue::Of(site.id), tbl = SqlValue::Of(int64_t{static_cast<int>(table)});
  SeriesInputs in;
  in.table = table;
  in.now = now;
  // A level is no counter: its rows carry no increments.
  in.increments = KindInfo(site.kind).report != ReportChoice::Level;

  SeriesData out;
  // The whole series gets the unit of the newest readout, also where older readouts gave the
  // values.
  const SqlRows unit = db_->Query("SELECT unit FROM readouts WHERE site_id = $1 ORDER BY taken DESC, id DESC LIMIT 1", {sid});
  if (!unit.empty()) out.unit = unit[0].Text(0);
  // Two statements: each of min() and max() alone is one step of the key.
  const SqlRow oldest = db_->Query("SELECT min(t) FROM entries WHERE site_id = $1 AND tbl = $2", {sid, tbl}).at(0);
  in.newestEntry = Opt(db_->Query("SELECT max(t) FROM entries WHERE site_id = $1 AND tbl = $2", {sid, tbl}).at(0), 0);
  // Without a start, the series begins at the earlier of the oldest entry and the oldest span. If
  // only one exists, value_or uses it for both sides; with neither, only the unit is returned.
  if (!from) {
    const SqlRow first = db_->Query("SELECT min(" + col + "_from) FROM readouts WHERE site_id = $1", {sid}).at(0);
    std::optional<Minutes> a = Opt(oldest, 0), b = Opt(first, 0);
    if (!a && !b) return out;
    from = std::min(a.value_or(*b), b.value_or(*a));
  }
  // Both ends are moved down to a slot's start. Hourly, 130 to 200 becomes 120 to 180, which is
  // two slots.
  in.from = FloorTo(*from, step);
  in.to = FloorTo(to.value_or(now), step);
  if (in.to < in.from) return out;

  // One row per time; a conflict's values in the order they were first
  // seen (sorted here: the key gives the rows by time already).
  in.entries.reserve(static_cast<size_t>((in.to - in.from) / step + 1));
  std::vector<std::pair<int64_t, double>> conflict;  // first readout, value
  // Puts a conflict in order once all values of its time are in. Values 5.0 from readout 12 and
  // 4.8 from readout 7 become value 4.8 with 5.0 in others. The others already number one less
  // than the conflict, so each index exists.
  auto flush = [&] {
    if (conflict.size() < 2) return;
    std::sort(conflict.begin(), conflict.end());
    StoredValues& e = in.entries.back();
    e.value = conflict[0].second;
    for (size_t k = 1; k < conflict.size(); ++k) e.others[k - 1] = conflict[k].second;
  };
  // The slot before the range too, for the first row's increment.
  db_->Each("SELECT t, value, first_readout FROM entries WHERE site_id = $1 AND tbl = $2 AND t >= $3 AND t <= $4 "
            "ORDER BY t",
            {sid, tbl, SqlValue::Of(in.from - step), SqlValue::Of(in.to)}, [&](const SqlRow& r) {
              const Minutes t = r.Int(0);
              if (in.entries.empty() || in.entries.back().at != t) {
                // Must run before the new entry is pushed, because flush writes to the last entry.
                flush();
                conflict.clear();
                in.entries.push_back({t, r.Real(1), {}});
              } else {
                in.entries.back().others.push_back(r.Real(1));
              }
              conflict.emplace_back(r.Int(2), r.Real(1));
            });
  // No later row follows the last time to trigger its flush.
  flush();
  // The slot before the range served only for the increment, so its value moves to before and it
  // leaves the entries. This comes after the last flush, so a conflict there is already in order.
  if (!in.entries.empty() && in.entries.front().at < in.from) {
    in.before = in.entries.front().value;
    in.entries.erase(in.entries.begin());
  }
  // Takes spans that overlap the range at all, not just those inside it. A readout without a span
  // for this table has nulls here and fails the comparison.
  for (const SqlRow& r : db_->Query("SELECT " + col + "_from, " + col + "_to FROM readouts WHERE site_id = $1 AND " +
                                        col + "_to >= $2 AND " + col + "_from <= $3",
                                    {sid, SqlValue::Of(in.from), SqlValue::Of(in.to)}))
    in.spans.push_back({r.Int(0), r.Int(1)});
  // Looks one step beyond each end, so that interruptions touching the slots next to the range are
  // passed on as well.
  for (const SqlRow& r : db_->Query(
           "SELECT off_t, on_t FROM interruptions WHERE site_id = $1 AND on_t >= $2 AND off_t <= $3",
           {sid, SqlValue::Of(in.from - step), SqlValue::Of(in.to + step)}))
    in.interruptions.push_back({r.Int(0), r.Int(1)});
  out.rows = ComputeSeries(in);
  return out;
}

// Returns interruptions that overlap the range, including those that began before it or ended
// after it. A missing bound becomes a value far outside real times, and a null cause becomes -1.
std::vector<InterruptionRow> RecordsStore::Interruptions(const Site& site, std::optional<Minutes> from,
                                                         std::optional<Minutes> to) {
  std::vector<InterruptionRow> out;
  for (const SqlRow& r :
       db_->Query("SELECT off_t, on_t, cause FROM interruptions WHERE site_id = $1 AND on_t >= $2 AND off_t <= $3 "
                  "ORDER BY off_t, on_t",
                  {SqlValue::Of(site.id), SqlValue::Of(from.value_or(INT64_MIN / 2)),
                   SqlValue::Of(to.value_or(INT64_MAX / 2))}))
    out.push_back({r.Int(0), r.Int(1), r.IsNull(2) ? -1 : static_cast<int>(r.Int(2))});
  return out;
}

// Both bounds are inclusive and optional. The fields are filled by position, so the SELECT must
// keep the member order of DecodedSample.
std::vector<DecodedSample> RecordsStore::Samples(const Site& site, std::optional<Minutes> from,
                                                 std::optional<Minutes> to) {
  std::vector<DecodedSample> out;
  for (const SqlRow& r : db_->Query(
           "SELECT t, flow, series, diameter, fluid, life, period, length FROM samples WHERE site_id = $1 AND "
           "t >= $2 AND t <= $3 ORDER BY t",
           {SqlValue::Of(site.id), SqlValue::Of(from.value_or(INT64_MIN / 2)), SqlValue::Of(to.value_or(INT64_MAX / 2))}))
    out.push_back({r.Int(0), r.Real(1), static_cast<int>(r.Int(2)), r.Real(3), static_cast<int>(r.Int(4)),
                   static_cast<int>(r.Int(5)), static_cast<int>(r.Int(6)), static_cast<int>(r.Int(7))});
  return out;
}

}  // namespace kvarol::records
