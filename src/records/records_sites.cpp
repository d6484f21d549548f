// The records' sites: added, edited, removed, imported, found.
#include "records/records_store.h"
#include "records/store_rows.h"

namespace kvarol::records {

using namespace detail;

// ---- sites ----

void RecordsStore::AddSite(const Site& s) {
  // The fields are checked before the transaction opens, so a site that breaks the rules costs no
  // database work.
  if (SiteProblem p = CheckSite(s); !p.empty()) throw RecordsError(std::move(p));
  Transaction tx(*db_);
  // Looked up inside the transaction that inserts, so a taken name is reported as SiteExists
  // instead of as a breach of the UNIQUE column.
  if (FindSite(s.name)) throw RecordsError(Failure::SiteExists, s.name);
  db_->Query(kInsertSite, SiteParams(s));
  tx.Commit();
}

void RecordsStore::UpdateSite(const std::string& name, const Site& s) {
  if (SiteProblem p = CheckSite(s); !p.empty()) throw RecordsError(std::move(p));
  Transaction tx(*db_);
  const Site old = GetSite(name);
  // Only a changed name is looked up. An edit that keeps the name would otherwise find the site
  // itself and be refused.
  if (s.name != name && FindSite(s.name)) throw RecordsError(Failure::SiteExists, s.name);
  SqlParams p = SiteParams(s);
  p.push_back(SqlValue::Of(old.id));
  db_->Query(kUpdateSite, p);
  tx.Commit();
}

void RecordsStore::RemoveSite(const std::string& name, bool withRecords) {
  Transaction tx(*db_);
  const Site s = GetSite(name);
  const long n = ReadoutCount(s.id);
  // Only readouts hold a removal back: a site with 0 readouts and 50 attempts goes without
  // withRecords, and its attempts go with it.
  if (n > 0 && !withRecords) throw RecordsError(Failure::SiteHasReadouts, name, {}, n);
  // The entries name their readouts: they go first (a readout takes its
  // data with it).
  for (const char* table : {"attempts", "entries", "interruptions", "samples", "readouts"})
    db_->Query(std::string("DELETE FROM ") + table + " WHERE site_id = $1", {SqlValue::Of(s.id)});
  // The site's row goes last, because the rows deleted above refer to it.
  db_->Query("DELETE FROM sites WHERE id = $1", {SqlValue::Of(s.id)});
  tx.Commit();
}

std::vector<Site> RecordsStore::Sites() {
  std::vector<Site> out;
  for (const SqlRow& r : db_->Query(std::string("SELECT ") + kSiteColumns + " FROM sites ORDER BY name"))
    out.push_back(SiteFrom(r));
  return out;
}

std::optional<Site> RecordsStore::FindSite(const std::string& name) {
  const SqlRows rows =
      db_->Query(std::string("SELECT ") + kSiteColumns + " FROM sites WHERE name = $1", {SqlValue::Of(name)});
  if (rows.empty()) return std::nullopt;
  return SiteFrom(rows[0]);
}

Site RecordsStore::GetSite(const std::string& name) {
  auto s = FindSite(name);
  if (!s) throw RecordsError(Failure::UnknownSite, name);
  return *s;
}

void RecordsStore::ImportSites(const std::vector<Site>& sites, bool keepSchedule, bool keepEnabled) {
  for (const Site& s : sites)
    if (SiteProblem p = CheckSite(s); !p.empty()) throw RecordsError(std::move(p));
  Transaction tx(*db_);
  for (Site s : sites) {
    // The look-up sees what this transaction has written so far. A name listed twice is therefore
    // inserted first and updated second, and the later one wins, apart from the fields the keep
    // flags take over from the earlier.
    if (const auto old = FindSite(s.name)) {
      if (keepSchedule) s.schedule = old->schedule;
      if (keepEnabled) s.enabled = old->enabled;
      SqlParams p = SiteParams(s);
      p.push_back(SqlValue::Of(old->id));
      db_->Query(kUpdateSite, p);
    } else {
      db_->Query(kInsertSite, SiteParams(s));
    }
  }
  tx.Commit();
}

long RecordsStore::ReadoutCount(int64_t siteId) {
  return static_cast<long>(
      db_->Query("SELECT count(*) FROM readouts WHERE site_id = $1", {SqlValue::Of(siteId)}).at(0).Int(0));
}

}  // namespace kvarol::records
