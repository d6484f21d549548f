/*
 * Reads the system clock and breaks it into local calendar fields.
 */
#include "exchange/wall_clock.h"

#include <ctime>

namespace kvarol {

LocalTime SystemWallClock::Now() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  LocalTime lt;
  lt.day = tm.tm_mday;
  // tm counts months from 0 and years from 1900: 11 and 99 become 12 and 1999.
  lt.month = tm.tm_mon + 1;
  lt.year = tm.tm_year + 1900;
  lt.hour = tm.tm_hour;
  lt.minute = tm.tm_min;
  lt.second = tm.tm_sec;
  return lt;
}

}  // namespace kvarol
