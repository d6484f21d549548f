/*
 * Turns a schedule into its short text and back. ParseSchedule picks the form by its prefix and
 * hands a daily window to ParseDailyWindow, which reads both ends with ClockTime. CheckSite relies
 * on the pair: a schedule whose text does not parse is refused.
 */
#include "records/site_schedule.h"

#include <cstdio>

namespace kvarol::records {
namespace {

std::optional<int> ClockTime(const std::string& t) {
  // The width is fixed, so "1:00" is refused and "01:00" gives 60. The size test also keeps the
  // indexes below in bounds.
  if (t.size() != 5 || t[2] != ':') return std::nullopt;
  for (size_t k : {0u, 1u, 3u, 4u})
    if (t[k] < '0' || t[k] > '9') return std::nullopt;
  const int h = (t[0] - '0') * 10 + (t[1] - '0');
  const int m = (t[3] - '0') * 10 + (t[4] - '0');
  if (h > 23 || m > 59) return std::nullopt;
  return h * 60 + m;
}

std::string Clock(int minute) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "%02d:%02d", (minute / 60) % 24, minute % 60);
  return buf;
}

}  // namespace

std::string FormatSchedule(const Schedule& s) {
  if (s.kind == Schedule::Kind::Every) return "every " + std::to_string(s.everyHours);
  return "daily " + Clock(s.fromMinute) + "-" + Clock(s.toMinute);
}

std::optional<Schedule> ParseDailyWindow(const std::string& text) {
  // Splits at the first dash; a second one makes the end longer than five characters, and
  // ClockTime refuses it.
  const size_t dash = text.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const auto from = ClockTime(text.substr(0, dash));
  const auto to = ClockTime(text.substr(dash + 1));
  // A start later than the end is accepted: 22:00-02:00 gives 1320 and 120, a window past
  // midnight.
  if (!from || !to || *from == *to) return std::nullopt;
  return Schedule::Daily(*from, *to);
}

std::optional<Schedule> ParseSchedule(const std::string& text) {
  if (text.empty()) return Schedule{};
  if (text.rfind("daily ", 0) == 0) return ParseDailyWindow(text.substr(6));
  if (text.rfind("every ", 0) == 0) {
    const std::string n = text.substr(6);
    // Three digits at most, so `hours` cannot exceed 999 before its range is tested.
    if (n.empty() || n.size() > 3) return std::nullopt;
    int hours = 0;
    for (char c : n) {
      if (c < '0' || c > '9') return std::nullopt;
      hours = hours * 10 + (c - '0');
    }
    if (hours < 1 || hours > kMaxEveryHours) return std::nullopt;
    return Schedule::Every(hours);
  }
  return std::nullopt;
}

}  // namespace kvarol::records
