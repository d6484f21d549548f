// What the records tests write with: the instrument over time of the
// simulator's kit, times given as text, and series states as letters.
#pragma once

#include <algorithm>
#include <random>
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

// A flowmeter installed on 2025-12-01 through 2026: 25 switch-offs of 20
// minutes to 40 hours, and 60 hours it leaves unwritten while on, drawn
// from `dice`.
inline InstrumentModel YearWithGaps(std::mt19937& dice) {
  auto between = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(dice); };
  InstrumentModel m;
  m.installed = At("2025-12-01");
  for (int k = 0; k < 25; ++k) {
    const Minutes off = At("2026-01-05") + between(0, 355) * kDay + between(0, 23 * 60);
    m.offs.push_back({off, off + between(20, 40 * 60)});
  }
  std::sort(m.offs.begin(), m.offs.end(), [](auto& a, auto& b) { return a.from < b.from; });
  for (int k = 0; k < 60; ++k) m.skipped.insert(At("2026-01-02") + between(0, 360 * 24) * kHour);
  return m;
}

}  // namespace kvarol::records::testing
