// What the records tests write with: the instrument over time of the
// simulator's kit, times given as text, and series states as letters.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

#include "records/series_states.h"
#include "records/records_time.h"
#include "simkit/instrument_model.h"

namespace kvarol::records::testing {

using sim::InstrumentModel;

// "YYYY-MM-DDTHH:MM" or "YYYY-MM-DD".
inline Minutes At(const char* iso) {
  const auto m = ParseDate(iso, true);
  if (!m) throw std::invalid_argument(iso);
  return *m;
}

// The states of rows as one letter each: M measured, C conflict, O off,
// E empty, L lost, U unread.
inline std::string Letters(const std::vector<SeriesRow>& rows) {
  std::string s;
  for (const SeriesRow& r : rows) s += "MCOELU"[static_cast<int>(r.state)];
  return s;
}

}  // namespace kvarol::records::testing
