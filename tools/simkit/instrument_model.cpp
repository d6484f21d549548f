/*
 * Works out what an instrument would hold at a given minute and builds that archive. ReadAt uses
 * Writes to find the entries still remembered, EntriesBy to see how far each ring has turned and
 * ValueAt for the readings. No state is kept between calls, so readouts at different moments agree
 * as long as the fields stay the same.
 */
#include "simkit/instrument_model.h"

#include <cmath>

namespace kvarol::sim {

using namespace records;

bool InstrumentModel::IsOff(Minutes t) const {
  // The switch-on minute itself counts as on.
  for (const Span& s : offs)
    if (t >= s.from && t < s.to) return true;
  return false;
}

// Hourly times are not checked here, so callers pass whole hours.
bool InstrumentModel::Writes(Table table, Minutes t) const {
  return t >= installed && !IsOff(t) && !skipped.count(t) && (table == Table::Hourly || t % kDay == 0);
}

int64_t InstrumentModel::EntriesBy(Table table, Minutes now) const {
  const Minutes step = StepOf(table);
  // The entry times (multiples of the step) in [from, to).
  auto times = [step](Minutes from, Minutes to) -> int64_t {
    // With step 60, [60, 181) gives (180 - 0) / 60 = 3 entries: 60, 120 and 180.
    return to <= from ? 0 : (FloorTo(to - 1, step) - FloorTo(from - 1, step)) / step;
  };
  int64_t n = times(installed, now + 1);
  // Spans must not overlap, or an entry would be subtracted twice.
  for (const Span& s : offs) n -= times(std::max(s.from, installed), std::min(s.to, now + 1));
  // Skipped times inside an off span were already subtracted.
  for (const Minutes t : skipped)
    if (t >= installed && t <= now && t % step == 0 && !IsOff(t)) --n;
  return n;
}

double InstrumentModel::ValueAt(Minutes t) const {
  if (kind == 5) return std::round((1.0 + 0.5 * std::sin(static_cast<double>(t) / 600.0)) * 1000) / 1000;
  // The counter runs on through off spans: 90 minutes at the default rate gives 1004.5, stored as
  // 1004.
  return std::floor(offset + rate * static_cast<double>(t - installed) / 60.0);
}

ArchiveBuilder InstrumentModel::ReadAt(Minutes now) const {
  ArchiveBuilder b(kind);
  if (kind != 5) b.SetMultiplierCode(2);  // counter units are cubic metres
  const CivilTime n = FromMinutes(now);
  b.SetReportDate({n.day, n.month, n.year, n.hour, n.minute});
  b.SetIdCode(idCode);
  for (Table table : {Table::Hourly, Table::Daily}) {
    const int slots = table == Table::Hourly ? 25 : 31;
    const ArchiveTable at = table == Table::Hourly ? ArchiveTable::Hourly : ArchiveTable::Daily;
    std::vector<Minutes> written;  // newest first
    for (Minutes t = FloorTo(now, StepOf(table)); t >= installed && static_cast<int>(written.size()) < slots;
         t -= StepOf(table))
      if (Writes(table, t)) written.push_back(t);
    if (written.empty()) continue;
    // The pointer has gone round the ring once for every entry written.
    const int pointer = static_cast<int>((EntriesBy(table, now) - 1) % slots);
    table == Table::Hourly ? b.SetHourlyPointer(static_cast<uint8_t>(pointer))
                           : b.SetDailyPointer(static_cast<uint8_t>(pointer));
    for (size_t i = 0; i < written.size(); ++i) {
      const CivilTime c = FromMinutes(written[i]);
      b.SetEntry(at, static_cast<int>(i) + 1, ValueAt(written[i]), c.day, c.month, c.hour);
    }
  }
  // Interruptions that ended by now, newest first; an erased slot after
  // them reads as the first switch-on.
  b.SetInterruptionPointer(kind == 3 ? 0 : 1);
  std::vector<Span> ended;
  for (const Span& s : offs)
    if (s.to <= now) ended.insert(ended.begin(), s);
  for (size_t i = 0; i < ended.size() && i < 48; ++i) {
    const CivilTime a = FromMinutes(ended[i].from), e = FromMinutes(ended[i].to);
    b.SetInterruption(static_cast<int>(i) + 1, {a.day, a.month, a.hour, a.minute}, {e.day, e.month, e.hour, e.minute});
  }
  return b;
}

}  // namespace kvarol::sim
