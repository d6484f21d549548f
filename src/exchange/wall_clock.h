// The calendar clock the readouts stamp their data files with; tests put a
// fixed clock in its place.
#pragma once

namespace kvarol {

// Calendar date and time for the data file trailer (which has no seconds;
// the readout history names its files to the second).
struct LocalTime {
  int day = 1, month = 1, year = 2000, hour = 0, minute = 0, second = 0;
};
class WallClock {
 public:
  virtual ~WallClock() = default;
  virtual LocalTime Now() = 0;
};
class SystemWallClock : public WallClock {
 public:
  LocalTime Now() override;
};

}  // namespace kvarol
