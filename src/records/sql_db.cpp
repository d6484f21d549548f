/*
 * Turns cells into numbers on access, so callers read a count the same way whether the back-end
 * delivered it typed or as text, and gathers callback rows into a list.
 */
#include "records/sql_db.h"

#include <cstdlib>

namespace kvarol::records {

int64_t SqlRow::Int(size_t k) const {
  const SqlValue& v = cells.at(k);
  switch (v.type) {
    case SqlValue::Int: return v.i;
    case SqlValue::Real: return static_cast<int64_t>(v.d);
    case SqlValue::Text: return std::strtoll(v.s.c_str(), nullptr, 10);
    // NULL and blobs read as 0; IsNull tells a NULL from a stored 0.
    default: return 0;
  }
}

double SqlRow::Real(size_t k) const {
  const SqlValue& v = cells.at(k);
  switch (v.type) {
    case SqlValue::Int: return static_cast<double>(v.i);
    case SqlValue::Real: return v.d;
    case SqlValue::Text: return std::strtod(v.s.c_str(), nullptr);
    default: return 0;
  }
}

SqlRows SqlDb::Query(const std::string& sql, const SqlParams& params) {
  SqlRows rows;
  // push_back copies, as the back-end refills the same row.
  Each(sql, params, [&](const SqlRow& r) { rows.push_back(r); });
  return rows;
}

}  // namespace kvarol::records
