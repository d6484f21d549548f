// When a site is due: the schedule's windows, the retries after failures
// and the deadline over both, as a table of situations.
#include <gtest/gtest.h>

#include "lines/port_line.h"
#include "poll/due.h"
#include "records/model_testing.h"

namespace kvarol::poll {
namespace {

using records::Attempt;
using records::Schedule;
using records::SitePollState;
using records::testing::At;

// "YYYY-MM-DDTHH:MM", or with ":SS".
Seconds S(const char* iso) {
  const std::string t(iso);
  // Nineteen characters means seconds are given. The calendar helper takes the first 16 and counts
  // in minutes, so they are multiplied by 60 and the digits from index 17 added:
  // "2026-03-10T14:02:30" is the minute 14:02 in seconds plus 30.
  if (t.size() == 19) return At(t.substr(0, 16).c_str()) * 60 + std::stoi(t.substr(17));
  return At(iso) * 60;
}

// The end, one minute after the start, matters to the expected times, because the back-off runs
// from there: a failure begun at 14:00 ends at 14:01, and 120 s give or take a quarter puts the
// retry between 14:02:30 and 14:03:30.
Attempt Failed(const char* started, const char* outcome = "no_answer") {
  Attempt a;
  a.started = S(started);
  a.ended = a.started + 60;
  a.outcome = outcome;
  return a;
}

// One situation and the answer expected for it. An empty optional leaves that part of the poll
// state unset, so a case without `lastGood` is a site never read.
struct DueCase {
  const char* name;
  Schedule schedule;
  std::optional<const char*> lastGood;
  std::vector<Attempt> failures;
  // The newest hour already stored, from which the deadline is reckoned; cases that test only
  // windows or retries leave it out.
  std::optional<const char*> newestHourly;
  const char* now;
  Due::Why why;
  const char* earliest;  // the due time, or a range with `latest`
  const char* latest = nullptr;
};

// Both ends are minutes of the day. The start is the due time most cases expect; the end cuts off
// retries: a failure begun at 04:58 ends at 04:59, and its earliest retry, 05:00:30, is already
// too late.
const Schedule kNight = Schedule::Daily(60, 300);  // 01:00-05:00

// Made on first use: the times are parsed by the records' calendar.
const std::vector<DueCase>& Cases() {
  // The deadline cases rest on 25 hours kept and a margin of 3. A newest hour of 12:00 on the 9th
  // gives a deadline of 13:00 on the 10th and a readout at 10:00. In the case with seven failures
  // the last ends at 11:41, and a wait capped at 1800 s, give or take a quarter, lands between
  // 12:03:30 and 12:18:30, inside the expected range.
  static const std::vector<DueCase> cases = {
    {"never read: at once", kNight, {}, {}, {}, "2026-03-10T12:00", Due::Why::First, "2026-03-10T12:00"},
    {"every 6 h after the last good readout", Schedule::Every(6), "2026-03-10T10:00", {}, {}, "2026-03-10T12:00",
     Due::Why::Schedule, "2026-03-10T16:00"},
    {"every 6 h, overdue: due from the period's start", Schedule::Every(6), "2026-03-10T05:00", {}, {},
     "2026-03-10T12:00", Due::Why::Schedule, "2026-03-10T11:00"},
    {"daily: inside today's window", kNight, "2026-03-09T02:00", {}, {}, "2026-03-10T03:00", Due::Why::Schedule,
     "2026-03-10T01:00"},
    {"daily: a window missed is not made up", kNight, "2026-03-09T02:00", {}, {}, "2026-03-10T12:00",
     Due::Why::Schedule, "2026-03-11T01:00"},
    {"daily: read in this window, next one tomorrow", kNight, "2026-03-10T01:30", {}, {}, "2026-03-10T03:00",
     Due::Why::Schedule, "2026-03-11T01:00"},
    {"daily across midnight", Schedule::Daily(22 * 60, 2 * 60), "2026-03-09T23:00", {}, {}, "2026-03-11T00:30",
     Due::Why::Schedule, "2026-03-10T22:00"},
    {"first retry two minutes (±25 %) after a failure", kNight, "2026-03-09T02:00", {Failed("2026-03-10T02:50")}, {},
     "2026-03-10T02:52", Due::Why::Retry, "2026-03-10T02:52", "2026-03-10T02:54"},
    {"third retry about eight minutes after", kNight, "2026-03-09T02:00",
     {Failed("2026-03-10T02:00"), Failed("2026-03-10T02:05"), Failed("2026-03-10T02:20")}, {}, "2026-03-10T02:22",
     Due::Why::Retry, "2026-03-10T02:27", "2026-03-10T02:31"},
    {"five failures in the window: the next window", kNight, "2026-03-09T02:00",
     {Failed("2026-03-10T01:00"), Failed("2026-03-10T01:05"), Failed("2026-03-10T01:10"), Failed("2026-03-10T01:20"),
      Failed("2026-03-10T01:40")},
     {}, "2026-03-10T02:00", Due::Why::NextWindow, "2026-03-11T01:00"},
    {"no such port: not before the next window", kNight, "2026-03-09T02:00", {Failed("2026-03-10T01:00", "no_port")},
     {}, "2026-03-10T01:10", Due::Why::NextWindow, "2026-03-11T01:00"},
    {"a retry that would fall after the window waits for the next", kNight, "2026-03-09T02:00",
     {Failed("2026-03-10T04:58")}, {}, "2026-03-10T04:59", Due::Why::NextWindow, "2026-03-11T01:00"},
    {"failures of yesterday's window do not count today", kNight, "2026-03-08T02:00",
     {Failed("2026-03-09T01:00"), Failed("2026-03-09T01:05"), Failed("2026-03-09T01:10"), Failed("2026-03-09T01:20"),
      Failed("2026-03-09T01:40")},
     {}, "2026-03-10T01:30", Due::Why::Schedule, "2026-03-10T01:00"},
    {"the deadline comes before the window: read at deadline - 3 h", kNight, "2026-03-09T12:00", {},
     "2026-03-09T12:00", "2026-03-10T09:00", Due::Why::Deadline, "2026-03-10T10:00"},
    {"near the deadline a failing site is retried past the window's five", kNight, "2026-03-09T12:00",
     {Failed("2026-03-10T10:00"), Failed("2026-03-10T10:03"), Failed("2026-03-10T10:08"), Failed("2026-03-10T10:17"),
      Failed("2026-03-10T10:34"), Failed("2026-03-10T11:07"), Failed("2026-03-10T11:40")},
     "2026-03-09T12:00", "2026-03-10T11:45", Due::Why::Deadline, "2026-03-10T12:03", "2026-03-10T12:20"},
    {"never read, failed outside the window: retried after the back-off", kNight, {},
     {Failed("2026-03-10T14:00")}, {}, "2026-03-10T14:01", Due::Why::Retry, "2026-03-10T14:02:30", "2026-03-10T14:03:30"},
    {"never read, five failures outside the window: the next window", kNight, {},
     {Failed("2026-03-10T14:00"), Failed("2026-03-10T14:03"), Failed("2026-03-10T14:08"), Failed("2026-03-10T14:17"),
      Failed("2026-03-10T14:34")},
     {}, "2026-03-10T14:40", Due::Why::NextWindow, "2026-03-11T01:00"},
    {"never read, failed in the window: retried in it", kNight, {}, {Failed("2026-03-10T02:00")}, {},
     "2026-03-10T02:01", Due::Why::Retry, "2026-03-10T02:02:30", "2026-03-10T02:03:30"},
    // The 25-hour kinds read at 01:05 keep their hour until 02:00 the next
    // day: the next window's start loses nothing, so the margin (23:00)
    // does not pull the readout out of the window.
    {"daily: a window that still loses nothing is waited for", kNight, "2026-03-10T01:05", {}, "2026-03-10T01:00",
     "2026-03-10T22:00", Due::Why::Schedule, "2026-03-11T01:00"},
    {"daily: a window missed while nobody polled gives way to the margin", kNight, "2026-03-09T01:05", {},
     "2026-03-09T01:00", "2026-03-10T20:00", Due::Why::Deadline, "2026-03-09T23:00"},
    // The clock ran ten days ahead when the site was last read and failed;
    // set right, neither stamp postpones the site.
    {"a last readout stamped ten days ahead postpones nothing", Schedule::Every(6), "2026-03-20T10:00", {}, {},
     "2026-03-10T12:00", Due::Why::First, "2026-03-10T12:00"},
    {"a failure stamped ahead counts for nothing", kNight, "2026-03-09T02:00", {Failed("2026-03-20T02:00")}, {},
     "2026-03-10T02:00", Due::Why::Schedule, "2026-03-10T01:00"},
  };
  return cases;
}

TEST(PollDue, WindowsRetriesAndDeadlines) {
  for (const DueCase& c : Cases()) {
    SCOPED_TRACE(c.name);
    SitePollState st;
    // The jitter of a retry depends on the site's id, so a fixed id gives the same due times on
    // every run.
    st.site.id = 7;
    st.site.schedule = c.schedule;
    if (c.lastGood) st.lastGood = S(*c.lastGood);
    // The list goes in oldest first, and `failuresInRow` is left at its default, so the expected
    // answers have to follow from the attempts themselves.
    st.failures = c.failures;
    // This field is in minutes, while `lastGood` above is in seconds; hence no multiplication by
    // 60 here.
    if (c.newestHourly) st.newestHourly = At(*c.newestHourly);
    const Due d = NextDue(st, PollPolicy{}, S(c.now));
    // The checks below dereference the due time, so an empty one must end the test here.
    ASSERT_TRUE(d.at);
    EXPECT_EQ(d.why, c.why);
    // Without `latest` the due time must match exactly, and it is compared as text so that a
    // mismatch prints as dates. Retries carry jitter and are checked against a range with both
    // ends included.
    if (!c.latest) {
      EXPECT_EQ(records::FormatSeconds(*d.at), records::FormatSeconds(S(c.earliest)));
    } else {
      EXPECT_GE(*d.at, S(c.earliest)) << records::FormatSeconds(*d.at);
      EXPECT_LE(*d.at, S(c.latest)) << records::FormatSeconds(*d.at);
    }
  }
}

TEST(PollDue, DisabledSiteIsNeverDueAndItsDeadlineIsStillKnown) {
  SitePollState st;
  st.site.enabled = false;
  st.newestHourly = At("2026-03-10T10:00");
  st.newestDaily = At("2026-03-10T00:00");
  const Due d = NextDue(st, PollPolicy{}, S("2026-03-10T12:00"));
  // An empty due time is how a disabled site is told from one that is merely due later.
  EXPECT_FALSE(d.at);
  // The earlier of the two tables: the hourly one's 25 hours.
  EXPECT_EQ(d.deadline, S("2026-03-11T11:00"));
}

TEST(PollDue, AnInstrumentThatWroteNothingSinceItsLastReadoutLosesNothingYet) {
  // Off since 10:00 of the 9th, read at 18:30 that day: its ring holds
  // still, the first hour not yet read is kept 25 hours after the read.
  SitePollState st;
  st.newestHourly = At("2026-03-09T10:00");
  st.lastGood = S("2026-03-09T18:30");
  // The readout at 18:30 counts from its full hour, 18:00, and 25 hours more make 19:00 the next
  // day.
  EXPECT_EQ(SiteDeadline(st), S("2026-03-10T19:00"));
  st.lastGood.reset();
  // With no last readout only the newest stored hour is left to count from: 10:00 plus 25 hours.
  EXPECT_EQ(SiteDeadline(st), S("2026-03-10T11:00"));
}

TEST(PollDue, AClockSetBackCountsStampsAheadAsNow) {
  SitePollState st;
  st.newestHourly = At("2026-03-10T10:00");
  // Taken at its word, this stamp would move the deadline to 11:00 on the 21st and hide the loss
  // of data for ten days.
  st.lastGood = S("2026-03-20T10:00");  // the clock was ten days ahead
  const Seconds now = S("2026-03-10T12:00");
  EXPECT_TRUE(StampedAhead(st, now));
  EXPECT_EQ(SiteDeadline(st, now), S("2026-03-11T11:00")) << "from the newest hour, not from the 20th";
  // Five minutes must stay within the tolerance, or small differences between clocks would void
  // good stamps.
  st.lastGood = now + 300;  // a few minutes ahead: another machine's clock
  EXPECT_FALSE(StampedAhead(st, now));
}

TEST(PollDue, BackoffDoublesToItsCapWithAStableJitter) {
  const PollPolicy p;
  for (int k = 1; k <= 8; ++k) {
    // Tries count from 1: the plain waits are 120, 240, 480 and 960 s, and from the fifth on 1800,
    // since 1920 is over the cap.
    const Seconds plain = std::min<Seconds>(120 << (k - 1), 1800);
    const Seconds b = Backoff(p, 3, k, 1800);
    EXPECT_GE(b, plain * 3 / 4) << k;
    // The extra second leaves room for rounding. At the cap the bound is 2251 s, so jitter may
    // carry a wait past 1800.
    EXPECT_LE(b, plain * 5 / 4 + 1) << k;
    EXPECT_EQ(b, Backoff(p, 3, k, 1800)) << "the same site and try wait the same";
  }
  // Sites that failed together do not all retry together.
  std::set<Seconds> spread;
  for (int64_t site = 1; site <= 20; ++site) spread.insert(Backoff(p, site, 1, 1800));
  // With 20 sites some waits may coincide, so the test asks for more than ten different ones, not
  // for twenty.
  EXPECT_GT(spread.size(), 10u);
}

TEST(PollDue, OutcomeNamesAndTheirRetries) {
  struct {
    Outcome outcome;
    const char* name;
    Retry retry;
    // Only the `GaveUp` rows need it: the question on which the line gave up tells `no_answer`
    // from `no_carrier`, and without one the name is plain `gave_up`.
    std::optional<Question> gaveUpOn = std::nullopt;
  } cases[] = {
      {Outcome::Of(Status::NoData), "no_data", Retry::Soon},
      {Outcome::Of(Status::Corrupt), "corrupt", Retry::Soon},
      {Outcome::Of(Status::CarrierLost), "carrier_lost", Retry::Soon},
      {Outcome::Of(Status::CallTimeout), "call_timeout", Retry::Soon},
      {Outcome::Of(Status::Busy), "busy", Retry::Soon},
      {Outcome::Of(Status::Dropped), "dropped", Retry::Soon},
      {Outcome::Of(Status::OpenFailed, Cause::Of(CauseKind::DeviceMissing, "/dev/ttyS9")), "no_port",
       Retry::NextWindow},
      {Outcome::Of(Status::OpenFailed, Cause::Of(CauseKind::DeviceBusy, "/dev/ttyS0")), "open_failed", Retry::Soon},
      {Outcome::Of(Status::OpenFailed, Cause::Of(CauseKind::ServerRefused, "h:1")), "open_failed", Retry::Soon},
      {Outcome::Of(Status::NoPhone), "no_phone", Retry::NextWindow},
      {Outcome::Of(Status::BadPhone), "bad_phone", Retry::NextWindow},
      {Outcome::Of(Status::GaveUp), "no_answer", Retry::Soon, Question::NoAnswer},
      {Outcome::Of(Status::GaveUp), "no_carrier", Retry::Soon, Question::NoCarrier},
      {Outcome::Of(Status::GaveUp), "gave_up", Retry::Soon},
  };
  for (const auto& c : cases) {
    const AttemptOutcome o = lines::AttemptOutcomeOf(c.outcome, c.gaveUpOn);
    EXPECT_STREQ(OutcomeName(o), c.name);
    // Two rows share the name `open_failed` with different causes, so the outcome must not depend
    // on the cause once the name is chosen.
    EXPECT_EQ(OutcomeNamed(c.name), o) << "the name the store keeps reads back";
    // The retry rule can be asked by stored name or by outcome, and both ways must agree.
    EXPECT_EQ(RetryFor(c.name), c.retry) << c.name;
    EXPECT_EQ(RetryFor(o), c.retry) << c.name;
  }
}

}  // namespace
}  // namespace kvarol::poll
