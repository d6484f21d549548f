// A flowmeter (kind 1 or 3) or level meter (kind 5) over time: it writes
// an hourly entry every hour and a daily entry every midnight while it is
// on, except at the times it is told to skip, and remembers its last 25
// hourly, 31 daily entries and 49 interruptions as the real ring tables
// do, the pointer of each ring moved on by every entry written since it
// was installed. ReadAt builds, with the archive builder, the data file a
// readout at that moment receives.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "simkit/archive_builder.h"
#include "records/readout_decode.h"
#include "records/records_time.h"

namespace kvarol::sim {

using records::Minutes;
using records::Span;
using records::Table;

struct InstrumentModel {
  int kind = 1;
  uint8_t idCode = 0;
  Minutes installed = 0;          // first switch-on; nothing is written before
  double rate = 3.0;              // m3 an hour (kinds 1, 3); level metres (kind 5)
  double offset = 1000;           // counter at `installed`
  std::vector<Span> offs;         // switch-off .. switch-on, ascending
  std::set<Minutes> skipped;      // entry times the instrument leaves unwritten while on

  bool IsOff(Minutes t) const;
  // Whether the instrument writes the entry of `table` at t.
  bool Writes(Table table, Minutes t) const;
  // How many entries of `table` it has written by `now` (now included):
  // its ring's pointer has moved on as many times.
  int64_t EntriesBy(Table table, Minutes now) const;
  // The value it writes at t (m3 for kinds 1 and 3, metres for kind 5).
  double ValueAt(Minutes t) const;
  ArchiveBuilder ReadAt(Minutes now) const;
  std::vector<uint8_t> FileAt(Minutes now) const { return ReadAt(now).DirectFile(); }
};

}  // namespace kvarol::sim
