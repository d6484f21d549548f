// The sites window's table without the window: how each site fares, in
// words, and the order an operator works through them.
#include <gtest/gtest.h>

#include "app/site_desk.h"
#include "records/model_testing.h"

namespace kvarol {
namespace {

using records::Attempt;
using records::SitePollState;
using records::testing::At;

// At counts in minutes and the poll times in seconds, hence the factor of 60; an hourly entry time
// is set from At directly, without it.
poll::Seconds S(const char* iso) { return At(iso) * 60; }

// Builds a site's state from the times a test cares about. An empty lastGood leaves both readout
// times unset, an empty newestHourly leaves both archive times unset, and giving neither makes a
// site never read. The static id keeps counting across tests, so no two states share one.
SitePollState State(const char* name, std::optional<const char*> lastGood, std::optional<const char*> newestHourly,
                    int failures = 0, bool enabled = true) {
  SitePollState st;
  static int64_t id = 0;
  st.site.id = ++id;
  st.site.name = name;
  st.site.kind = 1;
  st.site.port = "tcp://10.0.0.7:4001";
  st.site.enabled = enabled;
  if (lastGood) st.lastGood = st.lastReadout = S(*lastGood);
  if (newestHourly) {
    st.newestHourly = At(*newestHourly);
    // Whole-number division drops the time of day: 02:00 on the 10th becomes 00:00 on the 10th, in
    // minutes.
    st.newestDaily = At(*newestHourly) / (24 * 60) * (24 * 60);
  }
  // Attempts lie five minutes apart and last one minute each, oldest first: two failures run 11:00
  // to 11:01 and 11:05 to 11:06. The last one pushed also becomes lastAttempt. failuresInRow is
  // not touched here; tests that need it set it themselves.
  for (int k = 0; k < failures; ++k) {
    Attempt a;
    a.started = S("2026-03-10T11:00") + k * 300;
    a.ended = a.started + 60;
    a.outcome = "no_answer";
    a.cause = "Модем не отвечает";
    st.failures.push_back(a);
    st.lastAttempt = a;
  }
  return st;
}

TEST(SiteDesk, HealthWordsAndOrder) {
  // The expected deadlines lie 25 hours after the newest hourly entry: 16:00 on the 9th gives
  // 17:00 on the 10th, five hours after this noon.
  const poll::Seconds now = S("2026-03-10T12:00");
  // Listed in no particular order; the table puts the most urgent first.
  const std::vector<SitePollState> states = {
      State("В порядке", "2026-03-10T02:00", "2026-03-10T02:00"),
      State("Выключен", "2026-03-08T02:00", "2026-03-08T02:00", 0, false),
      State("Новый", {}, {}),
      State("Близко к сроку", "2026-03-09T16:00", "2026-03-09T16:00"),          // deadline 17:00, 5 h left
      State("Не отвечает", "2026-03-10T01:00", "2026-03-10T01:00", 2),
      State("Просрочен давно", "2026-03-07T02:00", "2026-03-07T02:00"),
      State("Просрочен", "2026-03-09T10:00", "2026-03-09T10:00"),                // deadline 11:00 today
      State("Не отвечает и близко", "2026-03-09T14:00", "2026-03-09T14:00", 4),  // deadline 15:00
  };
  const std::vector<DeskRow> rows = DeskRows(states, now);
  struct Expected {
    const char* name;
    SiteHealth health;
    const char* healthText;
    const char* deadline;
  };
  // In the expected order. Overdue time shows in hours at 33 hours but in whole days at 57 hours,
  // which gives 2. A disabled site still shows its overdue deadline, yet its health stays disabled
  // and it sorts last.
  const Expected expected[] = {
      {"Просрочен давно", SiteHealth::PastDeadline, "срок прошел", "2026-03-08 03:00 (просрочен на 2 сут)"},
      {"Просрочен", SiteHealth::PastDeadline, "срок прошел", "2026-03-10 11:00 (просрочен на 1 ч 0 мин)"},
      // Failing comes before near: the failing one near its deadline first.
      {"Не отвечает и близко", SiteHealth::Failing, "неудачи", "2026-03-10 15:00 (осталось 3 ч 0 мин)"},
      {"Не отвечает", SiteHealth::Failing, "неудачи", "2026-03-11 02:00 (осталось 14 ч 0 мин)"},
      {"Близко к сроку", SiteHealth::NearDeadline, "срок близко", "2026-03-10 17:00 (осталось 5 ч 0 мин)"},
      {"Новый", SiteHealth::NeverRead, "не читался", "-"},
      {"В порядке", SiteHealth::Ok, "в порядке", "2026-03-11 03:00 (осталось 15 ч 0 мин)"},
      {"Выключен", SiteHealth::Disabled, "не опрашивается", "2026-03-09 03:00 (просрочен на 33 ч 0 мин)"},
  };
  // Must stop the test on a mismatch, as the loop and the fixed row numbers below index both
  // lists.
  ASSERT_EQ(rows.size(), std::size(expected));
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(rows[i].site.name, expected[i].name);
    EXPECT_EQ(rows[i].health, expected[i].health);
    EXPECT_EQ(rows[i].Cell(DeskColumn::Health), expected[i].healthText);
    EXPECT_EQ(rows[i].Cell(DeskColumn::Deadline), expected[i].deadline);
  }
  const DeskRow& failing = rows[3];
  EXPECT_EQ(failing.Cell(DeskColumn::Failures), "2");
  // The cell shows the attempt's cause text, not its outcome code "no_answer".
  EXPECT_EQ(failing.Cell(DeskColumn::LastOutcome), "Модем не отвечает");
  EXPECT_EQ(failing.Cell(DeskColumn::LastGood), "2026-03-10 01:00");
  // No attempt is recorded for this site, so the word comes from its readout time alone.
  EXPECT_EQ(rows[6].Cell(DeskColumn::LastOutcome), "прочитан");
  EXPECT_EQ(rows[5].Cell(DeskColumn::LastOutcome), "-");
  EXPECT_EQ(rows[7].Cell(DeskColumn::NextDue), "не опрашивается");
  EXPECT_EQ(rows[0].Cell(DeskColumn::Kind), "ЗИВ-Р");
}

TEST(SiteDesk, LinkAndLastOutcomeWords) {
  SitePollState phone = State("Насосная", "2026-03-10T02:00", "2026-03-10T02:00", 1);
  phone.site.modem = true;
  phone.site.phone = "1234567";
  phone.site.city = "495";
  phone.site.port = "/dev/ttyUSB0";
  // A readout from the window after the failed attempt: read.
  SitePollState readSince = phone;
  // The failure ended at 11:01, so this readout is at 11:11 and outranks it, though the failed
  // attempt stays in the state and lastGood is still 02:00.
  readSince.lastReadout = phone.failures.back().ended + 600;
  const std::vector<DeskRow> rows = DeskRows({phone}, S("2026-03-10T12:00"));
  EXPECT_EQ(rows[0].Cell(DeskColumn::Link), "тел. (495) 1234567 через /dev/ttyUSB0");
  EXPECT_EQ(rows[0].Cell(DeskColumn::LastOutcome), "Модем не отвечает");
  EXPECT_EQ(DeskRows({readSince}, S("2026-03-10T12:00"))[0].Cell(DeskColumn::LastOutcome), "прочитан");
}

// The state carries only the latest failures: the count in a row is the
// store's, and a count without the attempts themselves is failing too.
TEST(SiteDesk, FailuresInARowAreTheStoresCountBeyondTheAttemptsCarried) {
  SitePollState many = State("Много неудач", "2026-03-10T02:00", "2026-03-10T02:00", records::kRecentFailures);
  many.failuresInRow = 40;
  SitePollState countOnly = State("Только счет", "2026-03-10T02:00", "2026-03-10T02:00");
  countOnly.failuresInRow = 3;
  const std::vector<DeskRow> rows = DeskRows({countOnly, many}, S("2026-03-10T12:00"));
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].site.name, "Много неудач");
  EXPECT_EQ(rows[0].Cell(DeskColumn::Failures), "40");
  // state is the index into the vector passed in, not the row's position: this site was given
  // second and sorted first.
  EXPECT_EQ(rows[0].state, 1u) << "the row names the state it came from";
  EXPECT_EQ(rows[1].health, SiteHealth::Failing);
  EXPECT_EQ(rows[1].failures, 3);
  EXPECT_EQ(rows[1].state, 0u);
}

TEST(SiteDesk, FilterMatchesEveryWordInAnyColumnWhateverTheCase) {
  // Never read, so its health cell holds the words that one of the filters below looks for.
  SitePollState st = State("Котельная Северная", {}, {});
  st.site.port = "COM3";
  const DeskRow row = DeskRows({st}, S("2026-03-10T12:00"))[0];
  struct Case {
    const char* filter;
    bool shown;
  };
  // Blank filters match. Words may be parts of a cell and may come from different columns, as the
  // name and the port do here, but one missing word hides the row. Case is ignored for Cyrillic as
  // well as Latin letters.
  const Case cases[] = {
      {"", true},        {"  ", true},          {"котельная", true}, {"СЕВЕР", true}, {"com3", true},
      {"северная com3", true}, {"южная", false}, {"котельная com4", false}, {"не читался", true}, {"ё", false},
  };
  for (const Case& c : cases) EXPECT_EQ(DeskRowMatches(row, c.filter), c.shown) << c.filter;
}

}  // namespace
}  // namespace kvarol
