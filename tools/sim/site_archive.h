// The sites of kvarol-sim's many-site mode: each plays one instrument whose
// archive follows a simulated clock. The archive of a site at a moment is
// a function of its seed and that moment alone: flowmeters and the level
// meter write their hourly and daily entries as the clock passes the
// hours and days (the ring keeps the last 25 and 31), are switched off
// now and then, and miss an entry once in a while; the portable
// flowmeter's series were taken before the clock started.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "records/records_time.h"
#include "sim/line_device.h"
#include "simkit/instrument_model.h"

namespace kvarol::sim {

// The simulated local time: `start` at `origin`, then `speed` simulated
// seconds to every real one.
class SiteClock {
 public:
  SiteClock(records::Minutes start, double speed, SimClock::time_point origin = SimClock::now())
      : start_(start), speed_(speed), origin_(origin) {}
  records::Minutes Now(SimClock::time_point at = SimClock::now()) const;

 private:
  records::Minutes start_;
  double speed_;
  SimClock::time_point origin_;
};

// The local time of this computer now, to the minute.
records::Minutes LocalNow();

class SiteArchive {
 public:
  // The instrument of `kind` (1, 3, 4 or 5) made from `seed`, installed
  // some weeks before `start`, with its switch-offs and missed entries
  // laid out for a year and more after it.
  SiteArchive(int kind, uint32_t seed, records::Minutes start);

  // The stored archive (ArchiveSize - 1 bytes) at `now`.
  std::vector<uint8_t> At(records::Minutes now) const;
  const InstrumentModel& model() const { return model_; }

 private:
  int kind_;
  InstrumentModel model_;        // kinds 1, 3 and 5
  std::vector<uint8_t> series_;  // kind 4
};

}  // namespace kvarol::sim
