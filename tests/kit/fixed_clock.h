// A wall clock fixed at one moment, so that data file trailers come out
// the same on every run.
#pragma once

#include "exchange/wall_clock.h"

namespace kvarol {

class FixedClock : public WallClock {
 public:
  explicit FixedClock(LocalTime t) : t_(t) {}
  LocalTime Now() override { return t_; }

 private:
  LocalTime t_;
};

}  // namespace kvarol
