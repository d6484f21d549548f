// What must not stop, slow or fool the poller: a site removed while it is
// read, a store grown with years of attempts, a clock set back after it
// ran ahead, and the nightly windows of sites that keep their hours
// barely more than a day.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "poll/poller.h"
#include "records/poll_rig.h"
#include "records/store_fixture.h"

namespace kvarol::poll {
namespace {

using records::testing::At;
using records::testing::Backend;

// A suite of its own, so that the instantiation further down runs these tests on both back-ends.
class PollFaultTest : public records::testing::StoreTest {};

// A line that runs `before` (with the site) as an attempt begins.
class HookedLine : public LineRunner {
 public:
  HookedLine(std::unique_ptr<LineRunner> line, std::function<void(const records::Site&)> before)
      : line_(std::move(line)), before_(std::move(before)) {}
  // The hook runs to its end before the wrapped line starts, so whatever it changes in the store
  // is already in place when the readout is made and handed back.
  bool Start(const AttemptRequest& r, std::function<void(AttemptResult)> done) override {
    before_(r.site);
    return line_->Start(r, std::move(done));
  }
  void Stop() override { line_->Stop(); }

 private:
  std::unique_ptr<LineRunner> line_;
  std::function<void(const records::Site&)> before_;
};

TEST_P(PollFaultTest, ASiteRemovedWhileItIsReadIsSetAsideAndPollingGoesOn) {
  auto store = NewStore();
  ASSERT_TRUE(store);
  store->AddSite(MakeSite("Котельная", 1, "COM1", false, records::Schedule::Every(2)));
  store->AddSite(MakeSite("Снесенная", 1, "COM1", false, records::Schedule::Every(2)));
  // The line keeps a reference to this map and counts attempts in it, so it has to outlive the
  // poller; the checks at the end read the same counters.
  std::map<std::string, SimSite> sites;
  for (const char* name : {"Котельная", "Снесенная"}) {
    sites[name].model.kind = 1;
    sites[name].model.installed = At("2026-01-01T00:00");
  }
  ManualPollClock clock(S("2026-03-02T00:00"));
  // A copy for the lambdas: the poller and the hook each open the store by it and so work over
  // connections of their own, as two programs would.
  const std::string location = location_;
  // Another program removes the site while its first readout is on the line.
  auto line = std::make_unique<HookedLine>(std::make_unique<InstantLine>(clock, sites, 5),
                                           [&](const records::Site& s) {
                                             // The line raises `attempts` only after the hook
                                             // returns, so zero marks the first attempt. A second
                                             // attempt would not try to remove the site again; it
                                             // would show up in the count checked below.
                                             if (s.name == "Снесенная" && sites[s.name].attempts == 0)
                                               records::RecordsStore::Open(location)->RemoveSite(s.name, true);
                                           });
  std::vector<PollLine> lines;
  lines.push_back({{"COM1", false}, std::move(line)});
  PollOptions options;
  options.spoolDir = dir_.file("spool");
  std::filesystem::create_directories(options.spoolDir);
  // This ends the run; `stop` stays false throughout.
  options.until = S("2026-03-02T12:00");
  std::vector<PollEvent> events;
  PollHooks hooks;
  hooks.event = [&](const PollEvent& e) { events.push_back(e); };
  Poller poller([location] { return records::RecordsStore::Open(location); }, std::move(lines), clock, options,
                hooks);
  std::atomic<bool> stop{false};
  poller.Run(stop);

  auto count = [&](PollEvent::Kind k) { return std::count_if(events.begin(), events.end(), [k](auto& e) { return e.kind == k; }); };
  EXPECT_EQ(count(PollEvent::Kind::StoreLost), 0) << "a site gone is no store gone";
  ASSERT_EQ(count(PollEvent::Kind::SiteGone), 1);
  // The assertion above has found exactly one such event, so the iterator is valid.
  const auto gone = std::find_if(events.begin(), events.end(), [](auto& e) { return e.kind == PollEvent::Kind::SiteGone; });
  EXPECT_EQ(gone->site, "Снесенная");
  EXPECT_TRUE(std::filesystem::exists(gone->path)) << "the readout is kept aside: " << gone->path;
  EXPECT_EQ(sites["Снесенная"].attempts, 1) << "read once, then never again";
  // The other site goes on every two hours.
  EXPECT_GE(sites["Котельная"].attempts, 6);
  auto after = records::RecordsStore::Open(location);
  // No failure is set up for this site, so each attempt is a good readout and must have reached
  // the store.
  EXPECT_EQ(after->ReadoutCount(after->GetSite("Котельная").id), sites["Котельная"].attempts);
}

// A site's poll state carries its failures in a row and the latest of
// them, whatever the back-end and however many there were.
TEST_P(PollFaultTest, APollStateCarriesTheLatestFailuresInOrder) {
  auto store = NewStore();
  ASSERT_TRUE(store);
  store->AddSite(MakeSite("Молчит", 1, "COM1", false, records::Schedule::Every(2)));
  // A site with no attempts at all, to show that the failures of the first are not handed to its
  // neighbour.
  store->AddSite(MakeSite("Читается", 1, "COM2", false, records::Schedule::Every(2)));
  const records::Site site = store->GetSite("Молчит");
  for (int k = 0; k < 40; ++k) {
    records::Attempt a;
    a.siteId = site.id;
    a.line = "COM1";
    a.poller = "p";
    a.started = S("2026-03-02T00:00") + k * 600;
    a.ended = a.started + 30;
    // The first attempt succeeds and the other 39 fail, so the row of failures is 39 long, not 40.
    a.outcome = k == 0 ? "ok" : "no_data";
    store->RecordAttempt(a);
  }
  // The state of one site and the states of all sites are asked for separately and must agree. The
  // site added first is expected at the front.
  for (const records::SitePollState& st : {*store->PollState(site.id), store->PollStates().front()}) {
    EXPECT_EQ(st.site.name, "Молчит");
    EXPECT_EQ(st.failuresInRow, 39);
    ASSERT_EQ(st.failures.size(), size_t(records::kRecentFailures));
    // Attempts 8 to 39 are the last 32. They are ten minutes apart, so the oldest one kept began
    // at 01:20.
    EXPECT_EQ(st.failures.front().started, S("2026-03-02T00:00") + 8 * 600) << "the latest 32, oldest first";
    EXPECT_EQ(st.failures.back().started, S("2026-03-02T00:00") + 39 * 600);
    ASSERT_TRUE(st.lastAttempt);
    EXPECT_EQ(st.lastAttempt->started, st.failures.back().started);
  }
  EXPECT_TRUE(store->PollStates().back().failures.empty());
}

INSTANTIATE_TEST_SUITE_P(Backends, PollFaultTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         records::testing::BackendName);

// Statements and rows the store serves per attempt, once the poller has
// read the store whole at its start.
struct StoreCost {
  double statements = 0, rows = 0;
};

// Runs the poller on an existing store file and divides the statements and rows it caused by the
// number of attempts. The store is wrapped in a database that counts, and counting starts with the
// first attempt, so the reading at the start, which grows with the number of sites, stays out.
StoreCost CostPerAttempt(const std::string& path, int attemptsToRun) {
  std::map<std::string, SimSite> sites;
  {
    // Opened only to learn the names: the line looks its instruments up by site name and needs an
    // entry for each. The block closes this connection before the poller opens its own.
    auto store = records::RecordsStore::Open(path);
    for (const records::Site& s : store->Sites()) {
      sites[s.name].model.kind = 1;
      sites[s.name].model.installed = At("2026-01-01T00:00");
    }
  }
  ManualPollClock clock(S("2026-03-02T00:00"));
  long statements = 0, rows = 0;
  int started = 0;
  bool counting = false;
  std::vector<PollLine> lines;
  lines.push_back({{"COM1", false}, std::make_unique<InstantLine>(clock, sites, 5)});
  PollOptions options;
  TempDir spool;
  options.spoolDir = spool.path();
  options.lookEvery = 1000000000;  // one whole reading, at the start
  // Like the look at the store, a heartbeat would add statements that follow the clock and not the
  // attempts.
  options.heartbeatEvery = 1000000000;
  std::atomic<bool> stop{false};
  PollHooks hooks;
  hooks.event = [&](const PollEvent& e) {
    if (e.kind != PollEvent::Kind::Started) return;
    counting = true;  // from the first attempt on
    // With 8 attempts asked for, the stop comes as the ninth starts, so eight full attempts have
    // been counted by then. Counting is not switched off, but both stores are measured the same
    // way and only compared with each other.
    if (++started > attemptsToRun) stop = true;
  };
  Poller poller(
      [&] {
        auto db = std::make_unique<HookedDb>(
            records::OpenSqlite(path, false),
            [&](const std::string&) {
              if (counting) ++statements;
            },
            [&] {
              if (counting) ++rows;
            });
        return std::make_unique<records::RecordsStore>(std::move(db));
      },
      std::move(lines), clock, options, hooks);
  poller.Run(stop);
  StoreCost c;
  // Divided as a fraction: whole numbers would hide a few extra statements spread over eight
  // attempts.
  c.statements = static_cast<double>(statements) / attemptsToRun;
  c.rows = static_cast<double>(rows) / attemptsToRun;
  return c;
}

TEST(PollCost, AnAttemptCostsTheStoreTheSameAfterYearsOfAttempts) {
  TempDir dir;
  const std::string fresh = dir.file("fresh.sqlite"), old = dir.file("old.sqlite");
  for (const std::string& path : {fresh, old}) {
    auto store = records::RecordsStore::Open(path, records::OpenMode::Create);
    // Nine attempts start in each run and every site is due once a day, so ten sites are enough to
    // finish without waiting for the next day.
    for (int k = 0; k < (path == fresh ? 10 : 400); ++k)
      store->AddSite(MakeSite("Объект " + std::to_string(k), 1, "COM1", false, records::Schedule::Every(24)));
  }
  {
    // Ninety days of failures of a site that never answered, every half hour.
    auto store = records::RecordsStore::Open(old);
    const int64_t id = store->GetSite("Объект 7").id;
    records::SqlDb& db = store->db();
    // One transaction for all 4320 rows, so that they are not committed one by one.
    db.Begin();
    for (int k = 0; k < 90 * 48; ++k) {
      // Ninety days of half-hours end at 23:30 on 28 February, before the poller's clock begins on
      // 2 March, so none of these attempts is stamped ahead.
      const Seconds started = S("2025-12-01T00:00") + k * 1800;
      db.Query("INSERT INTO attempts (site_id, line, poller, started, ended, outcome) VALUES ($1, 'COM1', 'p', $2, $3, "
               "'no_data')",
               {records::SqlValue::Of(id), records::SqlValue::Of(started), records::SqlValue::Of(started + 60)});
    }
    // The rows were inserted directly and not through `RecordAttempt`, so the count of failures
    // and the link to the last attempt, kept in the site's own row, are set by hand to match.
    db.Query("UPDATE sites SET failures_in_row = $2, last_attempt = (SELECT max(id) FROM attempts) WHERE id = $1",
             {records::SqlValue::Of(id), records::SqlValue::Of(int64_t{90 * 48})});
    db.Commit();
  }
  const StoreCost a = CostPerAttempt(fresh, 8), b = CostPerAttempt(old, 8);
  EXPECT_EQ(a.statements, b.statements) << "statements per attempt: 10 fresh sites " << a.statements << ", 400 sites "
                                        << "with 90 days of attempts " << b.statements;
  EXPECT_EQ(a.rows, b.rows) << "rows read per attempt";
}

// One site read every two hours over one line that answers at once.
struct Rig {
  TempDir dir;
  // Built from `dir`, which therefore has to be declared before it.
  std::string path = dir.file("records.sqlite");
  std::map<std::string, SimSite> sites;
  ManualPollClock clock;
  PollOptions options;
  std::vector<Seconds> reads;  // when each readout began

  // Creates the store with `count` sites on one port and an instrument for each under the same
  // name. The schedule and kind apply to all of them.
  Rig(Seconds start, records::Schedule schedule, int kind = 1, int count = 1) : clock(start) {
    auto store = records::RecordsStore::Open(path, records::OpenMode::Create);
    for (int k = 0; k < count; ++k) {
      const std::string name = "Объект " + std::to_string(k + 1);
      store->AddSite(MakeSite(name, kind, "COM1", false, schedule));
      sites[name].model.kind = kind;
      sites[name].model.installed = At("2026-01-01T00:00");
    }
    options.spoolDir = dir.file("spool");
    std::filesystem::create_directories(options.spoolDir);
  }
  // Wraps the caller's event hook to note the clock at each start before passing the event on.
  // Call it after setting `options`, which it hands to the poller.
  void Run(PollHooks hooks = {}) {
    std::vector<PollLine> lines;
    lines.push_back({{"COM1", false}, std::make_unique<InstantLine>(clock, sites, 5)});
    // Copied out first because `hooks.event` is replaced next; calling it from inside the new hook
    // would call itself without end.
    auto event = hooks.event;
    hooks.event = [&, event](const PollEvent& e) {
      if (e.kind == PollEvent::Kind::Started) reads.push_back(clock.Now());
      if (event) event(e);
    };
    const std::string p = path;
    Poller poller([p] { return records::RecordsStore::Open(p); }, std::move(lines), clock, options, hooks);
    std::atomic<bool> stop{false};
    poller.Run(stop);
  }
};

TEST(PollClockAhead, AClockSetRightAfterRunningTenDaysAheadPostponesNothing) {
  Rig rig(S("2026-03-02T00:00"), records::Schedule::Every(2));
  // The poller's trial ends once the clock has run the ten days again.
  rig.options.until = S("2026-03-12T03:00");
  int reads = 0;
  Seconds back = 0;
  PollHooks hooks;
  hooks.event = [&](const PollEvent& e) {
    if (e.kind != PollEvent::Kind::Read) return;
    ++reads;
    if (reads == 2) rig.clock.Advance(10 * 86400);  // the readout is stamped ten days ahead
    if (reads == 3) {
      rig.clock.Advance(-10 * 86400);  // and the clock set right
      back = rig.clock.Now();
    }
  };
  rig.Run(hooks);
  // Zero would mean that the third readout never came and the clock was never set back, and the
  // count below would prove nothing.
  ASSERT_GT(back, 0);
  // Only the first eight hours after the return count. A site postponed by its stamp would have no
  // readout in them.
  const long after =
      std::count_if(rig.reads.begin(), rig.reads.end(), [&](Seconds t) { return t >= back && t < back + 8 * 3600; });
  // Every two hours from the clock's return on, not ten days later.
  EXPECT_GE(after, 3) << "read again after the clock came back";
}

TEST(PollWindows, SitesThatKeepTheirHoursADayAreReadInTheirWindowNightAfterNight) {
  // Kind 1 keeps 25 hours; read in 01:00-05:00, each night's window
  // begins before the last night's hours run out.
  Rig rig(S("2026-03-02T01:00"), records::Schedule::Daily(60, 300), 1, 6);
  // The limit takes in the windows of six nights, the 2nd to the 7th, which with six sites gives
  // the 36 readouts expected below.
  rig.options.until = S("2026-03-07T06:00");
  rig.Run();
  int outside = 0;
  for (Seconds t : rig.reads) {
    // The second remainder keeps the result between 0 and 86399 even for a negative time.
    const Seconds inDay = ((t % 86400) + 86400) % 86400;
    if (inDay < 3600 || inDay >= 5 * 3600) ++outside;
  }
  EXPECT_EQ(outside, 0) << "readouts outside the window out of " << rig.reads.size();
  EXPECT_EQ(rig.reads.size(), 6u * 6u) << "one readout a night for each site, the first night included";
}

}  // namespace
}  // namespace kvarol::poll

namespace kvarol::poll {
namespace {

// While the store is away the poller reads on what no other poller can
// take from it, and every readout waits in the spool until the store is
// back: on SQLite every site, on a shared store the sites of its own port.
TEST(PollStoreDown, ThePollerReadsOnWhatNoOtherPollerCanTakeAndSpoolsIt) {
  for (const bool shared : {false, true}) {
    SCOPED_TRACE(shared ? "shared store" : "the poller's own store");
    TempDir dir;
    const std::string path = dir.file("records.sqlite");
    std::map<std::string, SimSite> sites;
    {
      auto store = records::RecordsStore::Open(path, records::OpenMode::Create);
      store->AddSite(MakeSite("Кабель", 1, "COM1", false, records::Schedule::Every(2)));
      store->AddSite(MakeSite("Сеть", 1, "tcp://10.0.0.7:4001", false, records::Schedule::Every(2)));
    }
    for (const char* name : {"Кабель", "Сеть"}) {
      sites[name].model.kind = 1;
      sites[name].model.installed = At("2026-01-01T00:00");
    }
    ManualPollClock clock(S("2026-03-02T00:00"));
    // Away from 01:00 to 07:00.
    auto down = [&] { return clock.Now() >= S("2026-03-02T01:00") && clock.Now() < S("2026-03-02T07:00"); };
    std::vector<PollLine> lines;
    lines.push_back({{"COM1", false}, std::make_unique<InstantLine>(clock, sites, 5)});
    LineSetup network;
    network.port = "сеть-1";
    network.network = true;
    lines.push_back({network, std::make_unique<InstantLine>(clock, sites, 5)});
    PollOptions options;
    options.spoolDir = dir.file("spool");
    std::filesystem::create_directories(options.spoolDir);
    // The store is a SQLite file in both rounds; only this option tells the poller that others may
    // share it.
    options.sharedStore = shared;
    options.storeRetry = 600;
    // An hour after the store returns, with a retry every 600 s, leaves time to empty the spool
    // before the run ends.
    options.until = S("2026-03-02T08:00");
    std::map<std::string, std::vector<Seconds>> started;
    PollHooks hooks;
    hooks.event = [&](const PollEvent& e) {
      if (e.kind == PollEvent::Kind::Started) started[e.site].push_back(clock.Now());
    };
    // Each time the poller opens the store it gets a new connection bound to the same outage.
    Poller poller([&] { return FlakyDb(records::OpenSqlite(path, false), down); }, std::move(lines), clock, options,
                  hooks);
    std::atomic<bool> stop{false};
    poller.Run(stop);

    auto readWhileDown = [&](const std::string& site) {
      return std::count_if(started[site].begin(), started[site].end(), [](Seconds t) {
        return t >= S("2026-03-02T01:00") && t < S("2026-03-02T07:00");
      });
    };
    // Readouts fall due at about 02:00, 04:00 and 06:00 during the outage; two are enough to show
    // that reading went on.
    EXPECT_GE(readWhileDown("Кабель"), 2) << "its own port: no other poller reads it";
    // Compares two truths: the network site is read during the outage exactly when the store is
    // not shared.
    EXPECT_EQ(readWhileDown("Сеть") > 0, !shared) << "a network site another poller may hold";
    auto store = records::RecordsStore::Open(path);
    for (const char* name : {"Кабель", "Сеть"}) {
      const records::Site s = store->GetSite(name);
      // No attempt is set up to fail, so stored readouts must equal attempts started, including
      // those made during the outage.
      EXPECT_EQ(store->ReadoutCount(s.id), static_cast<long>(started[name].size())) << name << ": all stored when back";
    }
    EXPECT_TRUE(std::filesystem::is_empty(options.spoolDir));
  }
}

TEST(PollChanges, ASiteAddedByAnotherProgramIsTakenUpWithinTenSeconds) {
  Rig rig(S("2026-03-02T00:00"), records::Schedule::Every(2));
  rig.options.until = S("2026-03-02T01:00");
  std::optional<Seconds> added, firstTry;
  PollHooks hooks;
  hooks.event = [&](const PollEvent& e) {
    // The first good readout sets this off, and `added` keeps later ones from adding the site
    // again.
    if (e.kind == PollEvent::Kind::Read && !added) {
      records::RecordsStore::Open(rig.path)->AddSite(MakeSite("Новый", 1, "COM1", false, records::Schedule::Every(2)));
      // The line looks sites up in this same map and throws for a name it does not hold, so the
      // instrument has to be there before the new site's first attempt.
      rig.sites["Новый"].model.kind = 1;
      rig.sites["Новый"].model.installed = At("2026-01-01T00:00");
      added = rig.clock.Now();
    }
    if (e.kind == PollEvent::Kind::Started && e.site == "Новый" && !firstTry) firstTry = rig.clock.Now();
  };
  rig.Run(hooks);
  ASSERT_TRUE(added && firstTry);
  // Both times come from the simulated clock, on which an attempt itself takes 5 s.
  EXPECT_LE(*firstTry - *added, 10);
}

}  // namespace
}  // namespace kvarol::poll
