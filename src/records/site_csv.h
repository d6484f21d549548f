// The sites as a CSV table, one site a row, for `sites import` and
// `sites export`: UTF-8, a header row naming the columns (any order on
// import; a missing optional column takes its default), "," or ";" as the
// separator, fields quoted as RFC 4180 says.
//
//   name, kind, port, modem, phone, city, trunk, access, dial, leased,
//   id_code, notes, schedule, enabled
//
// modem, trunk, leased, enabled: 0 or 1; dial: tone or pulse; access:
// 0..9, 10 for direct, or empty; id_code: 0..255 or empty; schedule:
// "daily HH:MM-HH:MM", "every N" (hours) or empty for daily 01:00-05:00.
#pragma once

#include <string>
#include <vector>

#include "records/records_store.h"

namespace kvarol::records {

std::string SitesToCsv(const std::vector<Site>& sites);

struct SitesCsvParse {
  std::vector<Site> sites;
  CsvProblem error;  // empty, or the first bad row
  // Whether the table has these columns: an import of a table without
  // them keeps what a site it updates has.
  bool hasSchedule = false, hasEnabled = false;
  bool ok() const { return error.empty(); }
};
SitesCsvParse SitesFromCsv(const std::string& text);

}  // namespace kvarol::records
