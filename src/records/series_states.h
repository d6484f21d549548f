// The state of every hour or day of a site's record, computed from what
// the store holds: the entries, the interruptions and the spans the stored
// readouts' listings covered. A pure function of its inputs, the same for
// every back-end.
//
//   measured  an entry is stored (conflict: two values were seen)
//   off       no entry, and the instrument was off at the slot's time
//             (switch-off <= t < switch-on of a stored interruption)
//   unread    after the newest stored entry of the table, before the
//             deadline (newest + 25 hours, or + 31 days): still in the
//             instrument; from the deadline on the stretch is lost
//   empty     inside a span a readout listed, yet the instrument recorded
//             nothing there and was not off
//   lost      covered by no readout and older than the newest stored
//             entry: no longer in any instrument's memory
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "records/readout_decode.h"
#include "records/records_time.h"

namespace kvarol::records {

enum class SlotState { Measured, Conflict, Off, Empty, Lost, Unread };
const char* StateName(SlotState s);  // "measured", "conflict", ...

// One time of a table with the values stored for it.
struct StoredValues {
  Minutes at = 0;
  double value = 0;            // the first seen
  std::vector<double> others;  // a conflict's other values, in the order seen
};

struct SeriesInputs {
  Table table = Table::Hourly;
  Minutes from = 0, to = 0;  // first and last slot, both aligned to the step
  Minutes now = 0;           // the moment the states are for
  std::vector<StoredValues> entries;  // the stored times within [from, to], ascending
  std::vector<Span> spans;            // the readouts' spans of the table, ends included
  std::vector<Span> interruptions;    // switch-off .. switch-on
  std::optional<Minutes> newestEntry; // over the site's whole record
  std::optional<double> before;       // the first value of the slot before `from`, for its increment
  bool increments = true;             // none for the level meter
};

struct SeriesRow {
  Minutes at = 0;
  SlotState state = SlotState::Lost;
  std::optional<double> value;       // the first value seen; none without an entry
  std::vector<double> others;        // a conflict's other values
  // value and others in one list (empty without a value).
  std::vector<double> Values() const;
  std::optional<double> increment;   // from the slot before when both are measured
  std::optional<Minutes> deadline;   // for unread
};

// One row per slot from `from` to `to`.
std::vector<SeriesRow> ComputeSeries(const SeriesInputs& in);

// A stretch of rows of one state that is not measured (a conflict counts
// as measured).
struct Gap {
  Minutes from = 0, to = 0;  // first and last slot
  SlotState state = SlotState::Lost;
  long slotCount = 0;
  std::optional<Minutes> deadline;
};
std::vector<Gap> MergeGaps(const std::vector<SeriesRow>& rows, Table table);

}  // namespace kvarol::records
