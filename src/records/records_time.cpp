#include "records/records_time.h"

#include <cstdio>

namespace kvarol::records {
namespace {

// Days from 1970-01-01 of a proleptic Gregorian date (H. Hinnant's rule).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (m <= 2));
}

const int64_t kEpochDays = DaysFromCivil(2000, 1, 1);

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

bool ValidCivil(const CivilTime& t) {
  return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= DaysInMonth(t.year, t.month) && t.hour >= 0 &&
         t.hour <= 23 && t.minute >= 0 && t.minute <= 59;
}

Minutes ToMinutes(const CivilTime& t) {
  const int64_t days = DaysFromCivil(t.year, static_cast<unsigned>(t.month), static_cast<unsigned>(t.day)) - kEpochDays;
  return days * kDay + t.hour * kHour + t.minute;
}

CivilTime FromMinutes(Minutes m) {
  const Minutes dayStart = FloorTo(m, kDay);
  CivilTime t;
  CivilFromDays(dayStart / kDay + kEpochDays, t.year, t.month, t.day);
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

}  // namespace kvarol::records
