// The sites as a CSV table, one site a row, for `sites import` and
// `sites export`: UTF-8, a header row naming the columns (any order on
// import; a missing optional column takes its default), "," or ";" as the
// separator, fields quoted as RFC 4180 says. An imported table may begin
// with a UTF-8 byte-order mark, and one that is no UTF-8 is taken as
// Windows-1251 (what a Russian spreadsheet saves as CSV).
//
//   name, kind, port, modem, phone, city, trunk, access, dial, leased,
//   id_code, notes, schedule, enabled
//
// modem, trunk, leased, enabled: 0 or 1; dial: tone or pulse; access:
// 0..9, 10 for direct, or empty; id_code: 0..255 or empty; schedule:
// "daily HH:MM-HH:MM", "every N" (hours) or empty for daily 01:00-05:00.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "files/cause.h"
#include "records/records_store.h"

namespace kvarol::records {

std::string SitesToCsv(const std::vector<Site>& sites);

struct SitesCsvParse {
  std::vector<Site> sites;
  CsvProblem error;  // empty, or the first bad row
  // Whether the table has these columns: an import of a table without
  // them keeps what a site it updates has.
  bool hasSchedule = false, hasEnabled = false;
  // ReadSitesCsv: the file could not be read.
  Cause read;
  bool ok() const { return error.empty() && !read.failed(); }
};
SitesCsvParse SitesFromCsv(const std::string& text);

// The largest sites table read; a larger file is refused whole, unread.
inline constexpr size_t kSitesTableMaxMiB = 64;

// The table of the file `path`, read whole: `read` tells why a file could
// not be read, and a file over kSitesTableMaxMiB is refused (TooLarge,
// naming the file) before a row of it is looked at.
SitesCsvParse ReadSitesCsv(const std::string& path);

}  // namespace kvarol::records
