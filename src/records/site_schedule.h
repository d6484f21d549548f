// When a site is read while nothing is wrong: every N hours, or once a
// day within a window of the day (a call placed at night costs less and
// finds the line free). The poller adds the deadline: whatever the
// schedule says, a site is read before its instrument forgets.
#pragma once

#include <optional>
#include <string>

namespace kvarol::records {

struct Schedule {
  enum class Kind { Daily, Every } kind = Kind::Daily;
  int everyHours = 24;   // Every: 1..744
  int fromMinute = 60;   // Daily: the window's start, minutes of the day
  int toMinute = 300;    // its end; at or before the start: past midnight
  bool operator==(const Schedule&) const = default;

  static Schedule Every(int hours) { return {Kind::Every, hours, 60, 300}; }
  static Schedule Daily(int from, int to) { return {Kind::Daily, 24, from, to}; }
};

inline constexpr int kMaxEveryHours = 744;  // 31 days

// "daily 01:00-05:00", "every 6".
std::string FormatSchedule(const Schedule& s);
// The forms FormatSchedule writes; the empty text is the default (daily
// 01:00-05:00). nullopt for anything else.
std::optional<Schedule> ParseSchedule(const std::string& text);
// "HH:MM-HH:MM" (a window of the day); nullopt unless both times are
// real and differ.
std::optional<Schedule> ParseDailyWindow(const std::string& text);

}  // namespace kvarol::records
