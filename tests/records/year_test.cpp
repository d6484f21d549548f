// A year of a simulated flowmeter read at irregular times — some days
// twice, some not for three days — against what the instrument really
// wrote: every hour and day a readout listed carries the instrument's
// value, every other one the state its history explains.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <random>

#include "records/model_testing.h"
#include "records/records_store.h"
#include "support/temp_dir.h"

namespace kvarol::records::testing {
namespace {

TEST(RecordsYear, SeriesAgreesWithTheInstrumentsHistory) {
  std::mt19937 dice(2026);
  auto between = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(dice); };
  const InstrumentModel m = YearWithGaps(dice);

  // Readouts: most days once, some twice, now and then three days missed.
  std::vector<Minutes> reads;
  for (Minutes day = At("2026-01-01"); day < At("2027-01-01"); day += kDay) {
    const int roll = between(0, 19);
    if (roll == 0) {
      day += 2 * kDay;
      continue;
    }
    const Minutes first = day + between(7 * 60, 11 * 60);
    if (!m.IsOff(first)) reads.push_back(first);
    const Minutes second = day + between(17 * 60, 22 * 60);
    if (roll < 4 && !m.IsOff(second)) reads.push_back(second);
  }

  TempDir dir;
  auto store = RecordsStore::Open(dir.file("year.sqlite"), OpenMode::Create);
  Site site;
  site.name = "Водозабор";
  store->AddSite(site);
  site = store->GetSite(site.name);

  // What the readouts listed, from the instrument's side.
  std::map<Table, std::set<Minutes>> listed;
  std::map<Table, std::vector<Span>> spans;
  for (Minutes r : reads) {
    store->StoreReadout(site, m.FileAt(r), "COM1", r, r);
    for (Table table : {Table::Hourly, Table::Daily}) {
      std::vector<Minutes> written;
      for (Minutes t = FloorTo(r, StepOf(table)); t >= m.installed && written.size() < (table == Table::Hourly ? 25u : 31u);
           t -= StepOf(table))
        if (m.Writes(table, t)) written.push_back(t);
      listed[table].insert(written.begin(), written.end());
      spans[table].push_back({written.back(), written.front()});
    }
  }

  const Minutes now = reads.back() + 7 * kHour;
  for (Table table : {Table::Hourly, Table::Daily}) {
    SCOPED_TRACE(table == Table::Hourly ? "hourly" : "daily");
    const Minutes newest = *listed[table].rbegin();
    const Minutes deadline = newest + (table == Table::Hourly ? 25 * kHour : 31 * kDay);
    const SeriesData d = store->Series(site, table, At("2026-01-01"), now, now);
    std::map<SlotState, int> seen;
    for (const SeriesRow& r : d.rows) {
      SlotState expected;
      if (listed[table].count(r.at)) {
        expected = SlotState::Measured;
        ASSERT_EQ(r.Values(), std::vector<double>{m.ValueAt(r.at)}) << FormatTime(r.at);
      } else if (m.IsOff(r.at)) {
        expected = SlotState::Off;
      } else if (r.at > newest) {
        expected = now >= deadline ? SlotState::Lost : SlotState::Unread;
      } else if (std::any_of(spans[table].begin(), spans[table].end(), [&](const Span& s) { return s.Contains(r.at); })) {
        expected = SlotState::Empty;
      } else {
        expected = SlotState::Lost;
      }
      ASSERT_EQ(StateName(r.state), std::string(StateName(expected))) << FormatTime(r.at);
      ++seen[expected];
    }
    if (table == Table::Hourly) {
      // The year makes every state of an hour appear.
      for (SlotState s : {SlotState::Measured, SlotState::Off, SlotState::Empty, SlotState::Lost, SlotState::Unread})
        EXPECT_GT(seen[s], 0) << StateName(s);
    }
  }
}

}  // namespace
}  // namespace kvarol::records::testing
