// The merge table: readouts of simulated instruments stored in turn, and
// the series the store makes of them. Every case runs on both back-ends.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include "records/model_testing.h"
#include "records/store_fixture.h"

namespace kvarol::records::testing {
namespace {

// A site with its store and the instrument read there.
struct Scenario {
  // Borrowed, not owned: the store must outlive the scenario.
  RecordsStore& store;
  // Fetched back from the store, because the count queries filter by its id.
  Site site;
  // Cases change this between reads; a change shows only in files built afterwards.
  InstrumentModel instrument;

  StoreResult Read(const char* when) { return Store(instrument.FileAt(At(when)), At(when)); }
  // Gives the same moment for both time arguments of StoreReadout.
  StoreResult Store(const std::vector<uint8_t>& file, Minutes when) {
    return store.StoreReadout(site, file, "COM1", when, when);
  }
  // Both ends belong to the window, so 10:00 to 14:00 gives five rows. `now` decides whether an
  // hour after the last readout is still unread or already lost.
  std::vector<SeriesRow> Rows(Table t, const char* from, const char* to, const char* now) {
    return store.Series(site, t, At(from), At(to), At(now)).rows;
  }
  std::string States(Table t, const char* from, const char* to, const char* now) {
    return Letters(Rows(t, from, to, now));
  }
  // For "entries" this counts hourly and daily slots together. The table name is joined into the
  // text because SQL takes no parameter in that place; the site id is bound.
  long Count(const std::string& table) {
    return static_cast<long>(
        store.db().Query("SELECT count(*) FROM " + table + " WHERE site_id = $1", {SqlValue::Of(site.id)}).at(0).Int(0));
  }
};

// One case: `run` gets a fresh store holding one site of this kind, and does its own reads and
// checks.
struct MergeCase {
  const char* name;
  int kind;
  std::function<void(Scenario&)> run;
};

const MergeCase kMergeCases[] = {
    {"overlapping readouts give every hour once", 1,
     [](Scenario& s) {
       s.Read("2026-03-03T12:10");
       const StoreResult second = s.Read("2026-03-03T20:05");
       EXPECT_EQ(second.newEntries, 8);  // 13:00 .. 20:00; the daily table had nothing new
       // The first readout reaches back 25 hours, to 12:00 on 2 March. With the 8 new hours of the
       // second that makes 33 slots up to 20:00 on 3 March.
       const auto rows = s.Rows(Table::Hourly, "2026-03-02T12:00", "2026-03-03T20:00", "2026-03-03T20:30");
       EXPECT_EQ(Letters(rows), std::string(33, 'M'));
       for (const SeriesRow& r : rows) {
         EXPECT_EQ(r.Values(), std::vector<double>{s.instrument.ValueAt(r.at)}) << FormatTime(r.at);
         // The first row has no stored hour before it to subtract, so increments are checked from
         // the second row on.
         if (r.at > At("2026-03-02T12:00")) {
           EXPECT_EQ(r.increment, s.instrument.ValueAt(r.at) - s.instrument.ValueAt(r.at - kHour));
         }
       }
       // The daily slots start on 1 February, the day MergeTable installs the instrument: 28 in
       // February and 3 in March.
       EXPECT_EQ(s.Count("entries"), 33 + 31);  // and the 31 days up to 3 March
     }},
    {"storing a readout again changes nothing", 1,
     [](Scenario& s) {
       const auto file = s.instrument.FileAt(At("2026-03-03T12:10"));
       EXPECT_FALSE(s.Store(file, At("2026-03-03T12:10")).alreadyStored);
       const long entries = s.Count("entries"), interruptions = s.Count("interruptions");
       // The same bytes with a later read time: a new time alone does not make a new readout.
       const StoreResult again = s.Store(file, At("2026-03-04T08:00"));
       EXPECT_TRUE(again.alreadyStored);
       EXPECT_EQ(s.Count("readouts"), 1);
       EXPECT_EQ(s.Count("entries"), entries);
       EXPECT_EQ(s.Count("interruptions"), interruptions);
     }},
    {"another value for a stored hour is a conflict, both kept", 1,
     [](Scenario& s) {
       s.Read("2026-03-03T12:10");
       InstrumentModel other = s.instrument;
       // Only the copy changes, so s.instrument still gives the values stored first.
       other.offset += 7;
       const StoreResult r = s.Store(other.FileAt(At("2026-03-03T14:10")), At("2026-03-03T14:10"));
       EXPECT_EQ(r.conflicts, 23 + 31);  // 14:00 (2 March) .. 12:00 (3 March), and every day
       const auto rows = s.Rows(Table::Hourly, "2026-03-03T11:00", "2026-03-03T14:00", "2026-03-03T15:00");
       // 11:00 and 12:00 are in both readouts and disagree; 13:00 and 14:00 are in the second
       // alone.
       EXPECT_EQ(Letters(rows), "CCMM");
       // Values come in the order they were stored, the earlier readout's first.
       EXPECT_EQ(rows[0].Values(), (std::vector<double>{s.instrument.ValueAt(rows[0].at), other.ValueAt(rows[0].at)}));
     }},
    {"a readout across the new year dates December in the year before", 1,
     [](Scenario& s) {
       // MergeTable installs the instrument on 1 February 2026, which is after this read, so the
       // date has to move back.
       s.instrument.installed = At("2025-11-01");
       s.Read("2026-01-01T05:30");
       EXPECT_EQ(s.States(Table::Hourly, "2025-12-31T05:00", "2026-01-01T05:00", "2026-01-01T06:00"), std::string(25, 'M'));
       // 2 December to 1 January is 31 days, as many as one readout's daily table gives.
       const auto days = s.Rows(Table::Daily, "2025-12-02", "2026-01-01", "2026-01-01T06:00");
       EXPECT_EQ(Letters(days), std::string(31, 'M'));
       EXPECT_EQ(days.back().value, s.instrument.ValueAt(At("2026-01-01")));
     }},
    {"a readout across 29 February", 1,
     [](Scenario& s) {
       s.instrument.installed = At("2028-01-01");
       s.Read("2028-03-01T10:10");
       EXPECT_EQ(s.States(Table::Hourly, "2028-02-29T10:00", "2028-03-01T10:00", "2028-03-01T11:00"), std::string(25, 'M'));
       // In a leap year 28 February, 29 February and 1 March are three slots; a calendar without
       // the 29th would give two.
       EXPECT_EQ(s.States(Table::Daily, "2028-02-28", "2028-03-01", "2028-03-01T11:00"), "MMM");
       EXPECT_EQ(s.Count("entries"), 25 + 31);
     }},
    {"an interruption between two readouts marks its hours off", 1,
     [](Scenario& s) {
       s.instrument.offs = {{At("2026-03-02T10:30"), At("2026-03-02T15:30")}};
       s.Read("2026-03-02T09:05");
       s.Read("2026-03-02T20:05");
       // 10:00 is still measured, as the power goes at 10:30. 11:00 to 15:00 are the five hours
       // off, and 16:00 is the first after the return at 15:30.
       EXPECT_EQ(s.States(Table::Hourly, "2026-03-02T09:00", "2026-03-02T20:00", "2026-03-02T21:00"), "MMOOOOOMMMMM");
       const auto listed = s.store.Interruptions(s.site, std::nullopt, std::nullopt);
       ASSERT_EQ(listed.size(), 1u);
       EXPECT_EQ(listed[0].off, At("2026-03-02T10:30"));
       EXPECT_EQ(listed[0].on, At("2026-03-02T15:30"));
     }},
    {"unread hours become lost at their deadline", 1,
     [](Scenario& s) {
       s.Read("2026-03-02T12:10");
       const auto rows = s.Rows(Table::Hourly, "2026-03-02T10:00", "2026-03-02T14:00", "2026-03-02T14:20");
       EXPECT_EQ(Letters(rows), "MMMUU");
       // Row 3 is 13:00, the first hour after the readout. It can be read for 24 hours more, as a
       // readout holds 25 hourly slots, its own hour included.
       EXPECT_EQ(rows[3].deadline, At("2026-03-03T13:00"));
       EXPECT_EQ(s.States(Table::Hourly, "2026-03-02T10:00", "2026-03-02T14:00", "2026-03-03T13:00"), "MMMLL");
     }},
    {"hours between readouts too far apart are lost", 1,
     [](Scenario& s) {
       s.Read("2026-03-02T12:10");
       s.Read("2026-03-05T12:10");
       // The second readout reaches back only to 12:00 on 4 March, so it cannot fill the hours
       // after the first.
       EXPECT_EQ(s.States(Table::Hourly, "2026-03-02T11:00", "2026-03-02T14:00", "2026-03-05T13:00"), "MMLL");
       const auto gaps = MergeGaps(s.Rows(Table::Hourly, "2026-03-02T12:00", "2026-03-05T12:00", "2026-03-05T13:00"),
                                   Table::Hourly);
       ASSERT_EQ(gaps.size(), 1u);
       EXPECT_EQ(gaps[0].state, SlotState::Lost);
       // Lost are 13:00 on 2 March to 11:00 on 4 March: 11 + 24 + 12 = 47 hours, joined into one
       // gap.
       EXPECT_EQ(gaps[0].slotCount, 47);
       // The daily table reaches back much further than the hourly one, so the same two readouts
       // leave no day missing.
       EXPECT_EQ(s.States(Table::Daily, "2026-03-01", "2026-03-05", "2026-03-05T13:00"), "MMMMM");
     }},
    {"a slot the instrument left empty", 1,
     [](Scenario& s) {
       // The instrument stays on during these hours, so they must come out as empty and not as
       // off.
       s.instrument.skipped = {At("2026-03-02T11:00"), At("2026-03-02T12:00")};
       s.Read("2026-03-02T20:00");
       EXPECT_EQ(s.States(Table::Hourly, "2026-03-02T10:00", "2026-03-02T14:00", "2026-03-02T21:00"), "MEEMM");
     }},
    {"a level meter: its readings, no increments", 5,
     [](Scenario& s) {
       s.Read("2026-03-02T20:00");
       const SeriesData d = s.store.Series(s.site, Table::Hourly, At("2026-03-02T10:00"), At("2026-03-02T12:00"),
                                           At("2026-03-02T21:00"));
       EXPECT_EQ(d.unit, "л");  // the trailer gives a full-scale volume
       EXPECT_EQ(Letters(d.rows), "MMM");
       for (const SeriesRow& r : d.rows) {
         // A missing value becomes -1 here, which fails the comparison instead of reading an empty
         // optional.
         EXPECT_NEAR(r.value.value_or(-1), s.instrument.ValueAt(r.at), 0.01);
         EXPECT_FALSE(r.increment);
       }
     }},
    {"a portable flowmeter's samples, each once", 4,
     [](Scenario& s) {
       ArchiveBuilder b(4);
       b.SetSeries(1, 0, 100, 1, 1, 1, 10).SetSeriesFirst(2, 65535);
       // Each sample carries day, month, hour and minute but no year, so the year has to come from
       // the read time.
       for (int j = 0; j < 5; ++j) b.SetSample(j, 10.0f + j, {28, 12, 23, 50 + j});
       for (int j = 5; j < 4060; ++j) b.EraseSample(j);
       // Read in January: the December samples belong to the year before.
       EXPECT_FALSE(s.Store(b.DirectFile(), At("2026-01-05T10:00")).alreadyStored);
       b.SetSample(5, 20.0f, {29, 12, 0, 5});
       // This file repeats the five old samples beside the new one; six rows in the end, not
       // eleven, show that the old ones were recognised.
       s.Store(b.DirectFile(), At("2026-01-06T10:00"));
       const auto samples = s.store.Samples(s.site, std::nullopt, std::nullopt);
       ASSERT_EQ(samples.size(), 6u);
       EXPECT_EQ(FormatTime(samples[0].at), "2025-12-28T23:50");
       EXPECT_EQ(FormatTime(samples[5].at), "2025-12-29T00:05");
       EXPECT_EQ(samples[2].flow, 12.0);
       EXPECT_EQ(samples[2].series, 1);
       EXPECT_EQ(samples[2].diameter, 100.0);
     }},
    {"a damaged ring listing one slot at every position stores it once", 1,
     [](Scenario& s) {
       ArchiveBuilder b = s.instrument.ReadAt(At("2026-03-02T12:10"));
       b.SetHourlyPointer(255);  // every position maps to slot 0
       EXPECT_FALSE(s.Store(b.DirectFile(), At("2026-03-02T12:10")).alreadyStored);
       const SqlValue id = SqlValue::Of(s.site.id);
       // Only the hourly table, tbl 0, is counted, since the daily entries of this readout are
       // intact and stored too.
       EXPECT_EQ(s.store.db().Query("SELECT count(*) FROM entries WHERE site_id = $1 AND tbl = 0", {id}).at(0).Int(0), 1);
     }},
    {"an instrument replaced: the readout is stored and flagged", 1,
     [](Scenario& s) {
       s.site.idCode = 5;
       // The comparison needs the expected code in the store, so changing the scenario's copy of
       // the site is not enough.
       s.store.UpdateSite(s.site.name, s.site);
       s.instrument.idCode = 5;
       EXPECT_FALSE(s.Read("2026-03-02T12:10").otherInstrument);
       s.instrument.idCode = 9;
       s.instrument.offset = 0;  // a new counter
       const StoreResult r = s.Read("2026-03-02T18:10");
       EXPECT_FALSE(r.alreadyStored);
       EXPECT_TRUE(r.otherInstrument);
       EXPECT_EQ(r.idCode, 9);
       const auto readouts = s.store.Readouts(s.site.id);
       ASSERT_EQ(readouts.size(), 2u);
       EXPECT_TRUE(readouts[1].otherInstrument);
       // 12:00 is in both readouts with different counter values, hence the conflict; 13:00 comes
       // from the new instrument alone. The flag does not keep its values out of the series.
       EXPECT_EQ(s.States(Table::Hourly, "2026-03-02T12:00", "2026-03-02T13:00", "2026-03-02T19:00"), "CM");
     }},
};

// Each case starts from a new store and a default instrument, so neither data nor changed settings
// pass to the next. An ASSERT inside a case leaves only that case's lambda, and the loop goes on;
// a missing store ends the whole test.
TEST_P(StoreTest, MergeTable) {
  for (const MergeCase& c : kMergeCases) {
    SCOPED_TRACE(c.name);
    auto store = NewStore();
    ASSERT_TRUE(store);
    Site site;
    site.name = "Насосная «Север» №2";
    site.kind = c.kind;
    store->AddSite(site);
    Scenario s{*store, store->GetSite(site.name), {}};
    s.instrument.kind = c.kind;
    s.instrument.installed = At("2026-02-01");
    c.run(s);
  }
}

// Runs the whole table once for each back-end.
INSTANTIATE_TEST_SUITE_P(Backends, StoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgres), BackendName);

}  // namespace
}  // namespace kvarol::records::testing
