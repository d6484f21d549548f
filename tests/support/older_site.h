// A site as a store written by an older program may hold it: put in with
// plain SQL, past the sites' check that AddSite applies today (a number no
// modem dials, a kind over modems, a name that is no UTF-8).
#pragma once

#include <string>

#include "records/records_store.h"

namespace kvarol {

inline void InsertOlderSite(records::RecordsStore& store, const records::Site& s) {
  using records::SqlValue;
  auto flag = [](bool b) { return SqlValue::Of(int64_t{b ? 1 : 0}); };
  store.db().Query(
      "INSERT INTO sites (name, kind, port, modem, phone, city, trunk, leased, notes) "
      "VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9)",
      {SqlValue::Of(s.name), SqlValue::Of(int64_t{s.kind}), SqlValue::Of(s.port), flag(s.modem), SqlValue::Of(s.phone),
       SqlValue::Of(s.city), flag(s.trunk), flag(s.leased), SqlValue::Of(s.notes)});
}

}  // namespace kvarol
