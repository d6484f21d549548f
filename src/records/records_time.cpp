/*
 * Converts between calendar times and the counts of minutes or seconds since 2000-01-01 that the
 * records store. The formatters go through FromMinutes, and ParseDate checks its fields with
 * ValidCivil before ToMinutes, which does no checking itself.
 */
#include "records/records_time.h"

#include <cstdio>

#include "archive/civil_days.h"

namespace kvarol::records {
namespace {

const int64_t kEpochDays = DaysFromCivil(2000, 1, 1);

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

bool ValidCivil(const CivilTime& t) {
  // The month is tested first, because DaysInMonth uses it as an index into its table.
  return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= DaysInMonth(t.year, t.month) && t.hour >= 0 &&
         t.hour <= 23 && t.minute >= 0 && t.minute <= 59;
}

Minutes ToMinutes(const CivilTime& t) {
  const int64_t days = DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) - kEpochDays;
  return days * kDay + t.hour * kHour + t.minute;
}

CivilTime FromMinutes(Minutes m) {
  // Rounding down keeps times before 2000 right: minute -1 belongs to the day starting at -1440,
  // which leaves 1439, or 23:59.
  const Minutes dayStart = FloorTo(m, kDay);
  const CivilDate date = CivilFromDays(dayStart / kDay + kEpochDays);
  CivilTime t{date.year, date.month, date.day};
  const Minutes rest = m - dayStart;
  t.hour = static_cast<int>(rest / kHour);
  t.minute = static_cast<int>(rest % kHour);
  return t;
}

std::string FormatTime(Minutes m) {
  const CivilTime t = FromMinutes(m);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d", t.year, t.month, t.day, t.hour, t.minute);
  return buf;
}

std::string FormatSeconds(Seconds s) {
  // The remainder is never negative: for -1 it is 59, within minute -1.
  const Seconds r = s - FloorTo(s, 60);
  char buf[16];
  std::snprintf(buf, sizeof buf, ":%02d", static_cast<int>(r));
  return FormatTime((s - r) / 60) + buf;
}

std::string FormatDate(Minutes m) {
  const CivilTime t = FromMinutes(m);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", t.year, t.month, t.day);
  return buf;
}

std::optional<Minutes> ParseDate(const std::string& text, bool withTime) {
  CivilTime t;
  int used = 0;
  if (text.size() == 10) {
    // %n is not counted in sscanf's result, so 3 means all fields were read. The check of `used`
    // refuses text that was not read to its end.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d%n", &t.year, &t.month, &t.day, &used) != 3 || used != 10)
      return std::nullopt;
  } else if (withTime && text.size() == 16) {
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d%n", &t.year, &t.month, &t.day, &t.hour, &t.minute, &used) !=
            5 ||
        used != 16)
      return std::nullopt;
  } else {
    return std::nullopt;
  }
  if (!ValidCivil(t)) return std::nullopt;
  return ToMinutes(t);
}

bool InRecordsRange(Minutes m) {
  // The last day counts in full: its 23:59 is in range, the midnight after it is not.
  return m >= ToMinutes(kFirstRecordsDay) && m < ToMinutes(kLastRecordsDay) + kDay;
}

}  // namespace kvarol::records
