// The rows of the store's tables as the store's parts share them: the
// sites' columns and statements, and the small conversions of cells.
// Internal to the records library.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "records/records_store.h"

namespace kvarol::records::detail {

// Carries a Site to and from its table row by position alone. SiteFrom reads cells 0 to 14 in the
// order of this list, while SiteParams fills $1 to $14 in the order both statements name their
// columns. The id is read as cell 0 but is not among those parameters, so an update needs it
// appended as $15. A column added or moved must change here, in both statements and in both
// functions together.
inline const char* const kSiteColumns =
    "id, name, kind, port, modem, phone, city, trunk, access, pulse, leased, id_code, notes, schedule, enabled";

inline void Replace(std::string& s, const std::string& from, const std::string& to) {
  // The search resumes after the inserted text, so turning "a" into "aa" ends. An empty `from`
  // matches at every position and would loop forever.
  for (size_t p = s.find(from); p != std::string::npos; p = s.find(from, p + to.size())) s.replace(p, from.size(), to);
}

// An unset value is bound as NULL, which SiteFrom leaves unset again, so it stays distinct from 0.
inline SqlValue OptionalInt(const std::optional<int>& v) { return v ? SqlValue::Of(int64_t{*v}) : SqlValue{}; }
inline SqlValue Bool(bool b) { return SqlValue::Of(int64_t{b ? 1 : 0}); }

inline const char* const kInsertSite =
    "INSERT INTO sites (name, kind, port, modem, phone, city, trunk, access, pulse, leased, id_code, notes, schedule, "
    "enabled) VALUES ($1, $2, $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14)";
inline const char* const kUpdateSite =
    "UPDATE sites SET name = $1, kind = $2, port = $3, modem = $4, phone = $5, city = $6, trunk = $7, access = $8, "
    "pulse = $9, leased = $10, id_code = $11, notes = $12, schedule = $13, enabled = $14 WHERE id = $15";

inline SqlParams SiteParams(const Site& s) {
  return {SqlValue::Of(s.name),  SqlValue::Of(int64_t{s.kind}), SqlValue::Of(s.port), Bool(s.modem),
          SqlValue::Of(s.phone), SqlValue::Of(s.city),          Bool(s.trunk),        OptionalInt(s.access),
          Bool(s.pulse),         Bool(s.leased),                OptionalInt(s.idCode), SqlValue::Of(s.notes),
          SqlValue::Of(s.schedule == Schedule{} ? std::string() : FormatSchedule(s.schedule)), Bool(s.enabled)};
}

inline Site SiteFrom(const SqlRow& r) {
  Site s;
  s.id = r.Int(0);
  s.name = r.Text(1);
  s.kind = static_cast<int>(r.Int(2));
  s.port = r.Text(3);
  s.modem = r.Int(4) != 0;
  s.phone = r.Text(5);
  s.city = r.Text(6);
  s.trunk = r.Int(7) != 0;
  if (!r.IsNull(8)) s.access = static_cast<int>(r.Int(8));
  s.pulse = r.Int(9) != 0;
  s.leased = r.Int(10) != 0;
  if (!r.IsNull(11)) s.idCode = static_cast<int>(r.Int(11));
  s.notes = r.Text(12);
  // A schedule this program cannot read (a newer one's) counts as the
  // default rather than hiding the site.
  s.schedule = ParseSchedule(r.Text(13)).value_or(Schedule{});
  s.enabled = r.Int(14) != 0;
  return s;
}

// 64-bit FNV-1a: xor first, then a multiply that wraps modulo 2^64. The cast keeps the bits, so
// results may be negative; no bytes at all give -3750763034362895579.
inline int64_t Digest(std::span<const uint8_t> bytes) {
  uint64_t h = 14695981039346656037ull;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 1099511628211ull;
  }
  return static_cast<int64_t>(h);
}

// Keeps a NULL cell apart from a stored 0; `k` counts from 0 in the order of the SELECT.
inline std::optional<int64_t> Opt(const SqlRow& r, size_t k) {
  if (r.IsNull(k)) return std::nullopt;
  return r.Int(k);
}


}  // namespace kvarol::records::detail
