// Times of the records: local civil times as the instrument stamps them,
// with no time zone, counted as whole minutes since 2000-01-01 00:00. An
// integer compares and indexes the same on every back-end, so a range of a
// series is one index scan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace kvarol::records {

using Minutes = int64_t;
// The same clock in seconds, for the times of the poller's attempts.
using Seconds = int64_t;

inline constexpr Minutes kHour = 60;
inline constexpr Minutes kDay = 24 * 60;

struct CivilTime {
  int year = 2000, month = 1, day = 1, hour = 0, minute = 0;
};

// Whether the fields make a real date and time (month 1..12, day within
// its month, hour 0..23, minute 0..59). Damaged BCD stamps fail here.
bool ValidCivil(const CivilTime& t);
// Minutes since 2000-01-01 00:00 (negative before). Call on valid times.
Minutes ToMinutes(const CivilTime& t);
CivilTime FromMinutes(Minutes m);

// "YYYY-MM-DDTHH:MM" and "YYYY-MM-DD".
std::string FormatTime(Minutes m);
std::string FormatDate(Minutes m);
// "YYYY-MM-DD" (and, with withTime, also "YYYY-MM-DDTHH:MM"); nullopt when
// the text is no valid date.
std::optional<Minutes> ParseDate(const std::string& text, bool withTime = false);

// The dates an operator may ask the records about (a range of a series,
// the moment its states are taken at): a series is built slot by slot, so
// a far year would ask for millions of hours.
inline constexpr CivilTime kFirstRecordsDay{1990, 1, 1};
inline constexpr CivilTime kLastRecordsDay{2099, 12, 31};
// Whether `m` falls on kFirstRecordsDay .. kLastRecordsDay (the last whole).
bool InRecordsRange(Minutes m);

// "YYYY-MM-DDTHH:MM:SS".
std::string FormatSeconds(Seconds s);

// The start of the hour or day holding m.
inline Minutes FloorTo(Minutes m, Minutes step) {
  const Minutes r = m % step;
  return r < 0 ? m - r - step : m - r;
}

inline Minutes MinutesOf(Seconds s) { return FloorTo(s, 60) / 60; }

// How far after now a stamp may lie before it counts as made by a clock
// that ran ahead (and was set back since): pollers' clocks differ by
// less.
inline constexpr Seconds kClockSlack = 600;

// A site's last good readout once another ended at `ended`: the later of
// the two, unless the one kept was stamped ahead of this one by a clock
// that ran ahead, which gives way to it.
inline Seconds LastGoodAfter(std::optional<Seconds> lastGood, Seconds ended) {
  if (!lastGood || *lastGood > ended + kClockSlack) return ended;
  return *lastGood > ended ? *lastGood : ended;
}

}  // namespace kvarol::records
