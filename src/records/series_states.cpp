/*
 * Walks the slots of a range and the ascending stored entries side by side, gives a slot its
 * state, then folds runs of one unmeasured state into gaps. The tests are ordered: a stored entry
 * wins over an interruption, an interruption over unread, and the readouts' spans are asked only
 * for slots no later than the newest entry. MergeGaps needs the rows in that same order and the
 * same table, because it recognises neighbours by the table's step.
 */
#include "records/series_states.h"

#include <algorithm>

namespace kvarol::records {
namespace {

// Sorted, disjoint intervals for quick membership tests.
class IntervalSet {
 public:
  explicit IntervalSet(std::vector<Span> spans) {
    // Sorted by start, a span can only join the last merged one. Touching spans join too: [0,60)
    // and [60,120) become [0,120).
    std::sort(spans.begin(), spans.end(), [](const Span& a, const Span& b) { return a.from < b.from; });
    for (const Span& s : spans) {
      if (!merged_.empty() && s.from <= merged_.back().to)
        merged_.back().to = std::max(merged_.back().to, s.to);
      else
        merged_.push_back(s);
    }
  }
  // Whether t lies in an interval (from <= t < to).
  bool Contains(Minutes t) const {
    // Finds the first interval starting after t, so only the one before it can hold t. With [0,60)
    // and [120,180), t = 60 lands on the second; the first ends at 60, which is not after t, so
    // the answer is no.
    auto it = std::upper_bound(merged_.begin(), merged_.end(), t,
                               [](Minutes v, const Span& s) { return v < s.from; });
    return it != merged_.begin() && std::prev(it)->to > t;
  }

 private:
  std::vector<Span> merged_;
};

}  // namespace

std::vector<double> SeriesRow::Values() const {
  std::vector<double> v;
  if (value) v.push_back(*value);
  v.insert(v.end(), others.begin(), others.end());
  return v;
}

const char* StateName(SlotState s) {
  switch (s) {
    case SlotState::Measured: return "measured";
    case SlotState::Conflict: return "conflict";
    case SlotState::Off: return "off";
    case SlotState::Empty: return "empty";
    case SlotState::Lost: return "lost";
    case SlotState::Unread: return "unread";
  }
  return "";
}

std::vector<SeriesRow> ComputeSeries(const SeriesInputs& in) {
  const Minutes step = StepOf(in.table);
  std::vector<Span> spans = in.spans;  // ends included: made half-open like the interruptions
  // A span 60..120 becomes [60,121), so the slot at 120 counts as covered.
  for (Span& s : spans) ++s.to;
  const IntervalSet covered(std::move(spans));
  const IntervalSet off(in.interruptions);
  const Minutes keep = in.table == Table::Hourly ? 25 * kHour : 31 * kDay;
  std::optional<Minutes> deadline;
  if (in.newestEntry) deadline = *in.newestEntry + keep;

  std::vector<SeriesRow> rows;
  // A range that ends before it starts yields no rows; without the test its negative length could
  // turn into a huge size_t.
  if (in.to >= in.from) rows.reserve(static_cast<size_t>((in.to - in.from) / step + 1));
  auto entry = in.entries.begin();
  for (Minutes t = in.from; t <= in.to; t += step) {
    SeriesRow row;
    row.at = t;
    while (entry != in.entries.end() && entry->at < t) ++entry;
    if (entry != in.entries.end() && entry->at == t) {
      row.value = entry->value;
      row.others = entry->others;
      row.state = row.others.empty() ? SlotState::Measured : SlotState::Conflict;
      // The current row is not pushed yet, so rows.back() is the slot before. If that slot had no
      // entry its value is empty, and no increment is taken across the hole.
      const std::optional<double> previous = rows.empty() ? in.before : rows.back().value;
      if (in.increments && previous) row.increment = *row.value - *previous;
    } else if (off.Contains(t)) {
      row.state = SlotState::Off;
    } else if (!in.newestEntry || t > *in.newestEntry) {
      // Never read, or read no further than the newest entry.
      if (deadline && in.now >= *deadline) {
        row.state = SlotState::Lost;
      } else {
        row.state = SlotState::Unread;
        // Empty when nothing was ever stored: such slots stay unread however late `now` is.
        row.deadline = deadline;
      }
    } else if (covered.Contains(t)) {
      row.state = SlotState::Empty;
    } else {
      row.state = SlotState::Lost;
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

std::vector<Gap> MergeGaps(const std::vector<SeriesRow>& rows, Table table) {
  const Minutes step = StepOf(table);
  std::vector<Gap> gaps;
  for (const SeriesRow& r : rows) {
    if (r.state == SlotState::Measured || r.state == SlotState::Conflict) continue;
    // Both the state and the distance must fit. Hourly rows lost at 0, 60 and 180 with 120
    // measured give 0..60 with two slots and 180..180 with one.
    if (!gaps.empty() && gaps.back().state == r.state && gaps.back().to + step == r.at) {
      gaps.back().to = r.at;
      ++gaps.back().slotCount;
    } else {
      gaps.push_back({r.at, r.at, r.state, 1, r.deadline});
    }
  }
  return gaps;
}

}  // namespace kvarol::records
