// A week of the poller in a few seconds: simulated instruments behind
// lines that answer at once, a clock that jumps to the next due time, and
// a real store of each back-end. Every site is read before every deadline,
// every attempt is kept, retries go to the other modem of the pool, and
// the alerts come when a site fails and again when it recovers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "poll/poller.h"
#include "records/model_testing.h"
#include "records/poll_rig.h"
#include "records/store_fixture.h"

namespace kvarol::poll {
namespace {

using records::Site;
using records::testing::At;
using records::testing::Backend;
using records::testing::InstrumentModel;
using records::testing::StoreTest;

class PollStoreTest : public StoreTest {};

TEST_P(PollStoreTest, AWeekOfPollingLosesNothingAndKeepsEveryAttempt) {
  const Seconds start = S("2026-03-02T00:00"), end = S("2026-03-09T00:00");
  auto store = NewStore();
  ASSERT_TRUE(store);
  const records::Schedule night = records::Schedule::Daily(60, 300);
  struct Plan {
    Site site;
    std::function<std::string(Seconds, int)> fails;
  };
  // Silent through the first part of a night's window: enough failures
  // for the alert, and read again within the window (its hours keep only
  // until an hour after the window opens).
  const Seconds silentFrom = S("2026-03-04T00:00"), silentTo = S("2026-03-04T01:20");
  std::vector<Plan> plans = {
      {MakeSite("Водоканал 1", 1, "COM1", false, night), {}},
      {MakeSite("Водоканал 2", 3, "COM1", false, records::Schedule::Every(6)), {}},
      {MakeSite("Котельная", 5, "COM2", false, records::Schedule::Daily(22 * 60, 2 * 60)), {}},
      {MakeSite("Насосная", 1, "COM2", false, records::Schedule::Every(12)), {}},
      {MakeSite("Нет порта", 1, "COM8", false, night), [](Seconds, int) { return std::string("no_port"); }},
      {MakeSite("Поселок", 1, "", true, night), {}},
      // Busy twice, then through, every time it is called.
      {MakeSite("Занятый", 3, "", true, night),
       [](Seconds, int n) { return n % 3 == 2 ? std::string() : std::string("no_answer"); }},
      // Silent for half a day: the alert, then the recovery.
      {MakeSite("Молчун", 1, "", true, night),
       [=](Seconds now, int) { return now >= silentFrom && now < silentTo ? "adapter_silent" : ""; }},
      {MakeSite("Ферма", 5, "", true, records::Schedule::Every(24)), {}},
  };
  std::map<std::string, SimSite> sites;
  for (Plan& p : plans) {
    store->AddSite(p.site);
    SimSite s;
    s.model.kind = p.site.kind;
    s.model.installed = At("2026-01-01T00:00");
    s.fails = p.fails;
    sites[p.site.name] = s;
  }
  store.reset();

  ManualPollClock clock(start);
  std::vector<PollLine> lines;
  for (const char* port : {"COM1", "COM2", "COM8"})
    lines.push_back({{port, false}, std::make_unique<InstantLine>(clock, sites, 5)});
  for (const char* port : {"/dev/ttyM1", "/dev/ttyM2"})
    lines.push_back({{port, true}, std::make_unique<InstantLine>(clock, sites, 90)});
  PollOptions options;
  options.poller = "тест";
  options.spoolDir = dir_.path();
  options.lookEvery = 3600;
  options.until = end;
  std::vector<Alert> alerts;
  int kept = 0;
  PollHooks hooks;
  hooks.alert = [&](const Alert& a) { alerts.push_back(a); };
  hooks.keep = [&](const Site&, const std::string&, Seconds) { ++kept; };
  const std::string location = location_;
  Poller poller([location] { return records::RecordsStore::Open(location); }, std::move(lines), clock, options,
                hooks);
  std::atomic<bool> stop{false};
  poller.Run(stop);

  store = records::RecordsStore::Open(location_);
  int attempts = 0, good = 0;
  for (const records::SitePollState& st : store->PollStates()) {
    SCOPED_TRACE(st.site.name);
    const auto all = store->Attempts(st.site.id, 10000);
    attempts += static_cast<int>(all.size());
    for (const records::Attempt& a : all) good += a.ok();
    if (st.site.name == "Нет порта") {
      EXPECT_FALSE(st.lastGood);
      EXPECT_EQ(all.size(), 8u) << "tried at once, then once in each window, never retried within one";
      continue;
    }
    // Nothing the instruments wrote was lost, nothing left to expire.
    for (records::Table t : {records::Table::Hourly, records::Table::Daily}) {
      const auto rows = store->Series(st.site, t, {}, records::MinutesOf(end), records::MinutesOf(end)).rows;
      ASSERT_FALSE(rows.empty());
      const std::string letters = records::testing::Letters(rows);
      EXPECT_EQ(letters.find('L'), std::string::npos) << letters;
    }
    if (st.site.name == "Занятый") {
      // Each retry after a busy number went to the other modem.
      for (size_t k = 1; k < all.size(); ++k)  // newest first
        if (!all[k].ok() && all[k - 1].started - all[k].ended < 3600) EXPECT_NE(all[k - 1].line, all[k].line);
    }
  }
  int made = 0;
  for (const auto& [name, s] : sites) made += s.attempts;
  EXPECT_EQ(attempts, made) << "every attempt is in the store";
  EXPECT_EQ(kept, good) << "every readout went to the history too";

  auto alertsOf = [&](const std::string& site) {
    std::vector<Alert::Kind> kinds;
    for (const Alert& a : alerts)
      if (a.site.name == site) kinds.push_back(a.kind);
    return kinds;
  };
  EXPECT_EQ(alertsOf("Молчун"), (std::vector<Alert::Kind>{Alert::Kind::Failing, Alert::Kind::Recovered}));
  EXPECT_EQ(alertsOf("Нет порта"), std::vector<Alert::Kind>{Alert::Kind::Failing});
  EXPECT_TRUE(alertsOf("Занятый").empty()) << "two failures in a row stay below the alert";
  EXPECT_TRUE(alertsOf("Водоканал 1").empty());
}

TEST_P(PollStoreTest, LeasesKeepASiteToOnePollerUntilTheyRunOut) {
  auto a = NewStore();
  ASSERT_TRUE(a);
  a->AddSite(MakeSite("Котельная", 1, "COM1", false, {}));
  const int64_t id = a->GetSite("Котельная").id;
  auto b = records::RecordsStore::Open(location_);
  const Seconds t = S("2026-03-02T10:00");
  EXPECT_TRUE(a->ClaimSite(id, "poller", "a", t, t + 900));
  EXPECT_TRUE(a->ClaimSite(id, "poller", "a", t + 10, t + 910)) << "a poller may renew its own lease";
  EXPECT_FALSE(b->ClaimSite(id, "poller", "b", t + 20, t + 920)) << "held by a";
  EXPECT_TRUE(b->ClaimSite(id, "poller", "b", t + 911, t + 1811)) << "a's lease ran out: a poller that died";
  b->ReleaseSite(id, "a");  // a, late, gives back what is no longer its own
  EXPECT_FALSE(a->ClaimSite(id, "poller", "a", t + 912, t + 1812)) << "still b's";
  b->ReleaseSite(id, "b");
  EXPECT_TRUE(a->ClaimSite(id, "poller", "a", t + 913, t + 1813));
  a->ReleaseSite(id, "a");

  // Two pollers started under one name are two instances: neither takes
  // what the other holds.
  EXPECT_TRUE(a->ClaimSite(id, "poller", "poller@h:1:0", t + 920, t + 1820));
  EXPECT_FALSE(b->ClaimSite(id, "poller", "poller@h:2:0", t + 921, t + 1821)) << "same name, another instance";
  // A lease stamped by a clock ten days ahead ends after any lease this
  // poller could give: it counts as run out.
  EXPECT_TRUE(a->ClaimSite(id, "poller", "poller@h:1:0", t + 922, t + 10 * 86400));
  EXPECT_TRUE(b->ClaimSite(id, "poller", "poller@h:2:0", t + 923, t + 1823)) << "a lease from the future holds nothing";
  b->ReleaseSite(id, "poller@h:2:0");

  if (GetParam() == Backend::Postgres) {
    // A site another poller is claiming this very moment is skipped, not
    // waited for (a wait would never end: the lock is this thread's).
    auto other = records::OpenPostgres(location_);
    other->Begin();
    other->Query("SELECT id FROM sites WHERE id = $1 FOR UPDATE", {records::SqlValue::Of(id)});
    EXPECT_FALSE(b->ClaimSite(id, "poller", "b", t + 914, t + 1814));
    other->Rollback();
    EXPECT_TRUE(b->ClaimSite(id, "poller", "b", t + 915, t + 1815));
  }
}

INSTANTIATE_TEST_SUITE_P(Backends, PollStoreTest, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         records::testing::BackendName);

}  // namespace
}  // namespace kvarol::poll

namespace kvarol::poll {
namespace {

// One site read every two hours over one instant line, from a fresh
// SQLite store; the test sets the hooks, the store's opening and the end.
struct OneSiteRig {
  TempDir dir;
  std::string path = dir.file("records.sqlite");
  std::map<std::string, SimSite> sites;
  ManualPollClock clock{S("2026-03-02T00:00")};
  PollOptions options;

  OneSiteRig() {
    records::RecordsStore::Open(path, records::OpenMode::Create)
        ->AddSite(MakeSite("Котельная", 1, "COM1", false, records::Schedule::Every(2)));
    sites["Котельная"].model.kind = 1;
    sites["Котельная"].model.installed = At("2026-01-01T00:00");
    options.spoolDir = dir.file("spool");
    std::filesystem::create_directories(options.spoolDir);
    options.lookEvery = 600;
  }
  SimSite& site() { return sites["Котельная"]; }
  void Run(Poller::OpenStore open, PollHooks hooks) {
    std::vector<PollLine> lines;
    lines.push_back({{"COM1", false}, std::make_unique<InstantLine>(clock, sites, 5)});
    Poller poller(std::move(open), std::move(lines), clock, options, std::move(hooks));
    std::atomic<bool> stop{false};
    poller.Run(stop);
  }
};

TEST(PollStore, AReadoutTheStoreCannotTakeWaitsInTheSpoolAndIsStoredWhenItIsBack) {
  OneSiteRig rig;
  // The store goes away while the second readout is on the line, and comes
  // back an hour later.
  std::optional<Seconds> downSince;
  rig.site().fails = [&](Seconds now, int n) {
    if (n == 1) downSince = now;
    return std::string();
  };
  auto down = [&] { return downSince && rig.clock.Now() < *downSince + 3600; };
  rig.options.storeRetry = 60;
  rig.options.until = S("2026-03-02T08:00");
  std::vector<PollEvent::Kind> events;
  PollHooks hooks;
  hooks.event = [&](const PollEvent& e) { events.push_back(e.kind); };
  const std::string path = rig.path;
  rig.Run([&] { return FlakyDb(records::OpenSqlite(path, false), down); }, hooks);
  auto& sites = rig.sites;
  const PollOptions& options = rig.options;

  auto store = records::RecordsStore::Open(path);
  const records::Site site = store->GetSite("Котельная");
  const auto attempts = store->Attempts(site.id, 100);
  EXPECT_EQ(static_cast<int>(attempts.size()), sites["Котельная"].attempts) << "every attempt, the spooled one too";
  for (const records::Attempt& a : attempts) EXPECT_TRUE(a.ok() && a.readoutId) << records::FormatSeconds(a.started);
  EXPECT_EQ(store->ReadoutCount(site.id), static_cast<long>(attempts.size()));
  EXPECT_NE(std::find(events.begin(), events.end(), PollEvent::Kind::Spooled), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), PollEvent::Kind::StoreBack), events.end());
  EXPECT_TRUE(std::filesystem::is_empty(options.spoolDir));
  // Nothing of the hours was lost while the store was away.
  const auto rows =
      store->Series(site, records::Table::Hourly, At("2026-03-01T08:00"), At("2026-03-02T06:00"), At("2026-03-02T08:00")).rows;
  EXPECT_EQ(records::testing::Letters(rows), std::string(rows.size(), 'M'));
}

// The store's file moved away under the poller while a readout is on the
// line (and put back an hour later): the readout is not taken for stored
// into the file gone, it waits in the spool; the poller does not make a
// new empty store meanwhile.
TEST(PollStore, AStoreFileGoneUnderThePollerIsTheStoreDown) {
  OneSiteRig rig;
  const std::string path = rig.path, away = rig.path + ".away";
  std::optional<Seconds> goneAt;
  rig.site().fails = [&](Seconds now, int n) {
    if (n == 1) {
      goneAt = now;
      ::rename(path.c_str(), away.c_str());
    }
    return std::string();
  };
  rig.options.storeRetry = 60;
  rig.options.until = S("2026-03-02T08:00");
  std::vector<PollEvent::Kind> events;
  PollHooks hooks;
  hooks.event = [&](const PollEvent& e) { events.push_back(e.kind); };
  bool missingSeen = false;
  rig.Run(
      [&]() -> std::unique_ptr<records::RecordsStore> {
        if (goneAt && std::filesystem::exists(away)) {
          if (rig.clock.Now() < *goneAt + 3600) {
            missingSeen = missingSeen || !std::filesystem::exists(path);
            return records::RecordsStore::Open(path);  // still gone: fails
          }
          ::rename(away.c_str(), path.c_str());
        }
        return records::RecordsStore::Open(path);
      },
      hooks);

  EXPECT_TRUE(missingSeen);
  auto store = records::RecordsStore::Open(path);
  const records::Site site = store->GetSite("Котельная");
  const auto attempts = store->Attempts(site.id, 100);
  EXPECT_EQ(static_cast<int>(attempts.size()), rig.sites["Котельная"].attempts) << "every attempt, the spooled one too";
  for (const records::Attempt& a : attempts) EXPECT_TRUE(a.ok() && a.readoutId) << records::FormatSeconds(a.started);
  EXPECT_EQ(store->ReadoutCount(site.id), static_cast<long>(attempts.size()));
  for (const PollEvent::Kind k : {PollEvent::Kind::StoreLost, PollEvent::Kind::Spooled, PollEvent::Kind::StoreBack})
    EXPECT_NE(std::find(events.begin(), events.end(), k), events.end()) << static_cast<int>(k);
  EXPECT_TRUE(std::filesystem::is_empty(rig.options.spoolDir));
}

}  // namespace
}  // namespace kvarol::poll

namespace kvarol::poll {
namespace {

TEST(PollClockJumps, ASetClockNeitherSpinsThePollerNorHidesALostDeadline) {
  OneSiteRig rig;
  rig.options.until = S("2026-03-06T00:00");
  // After the third readout the clock is set a day back; after the sixth,
  // three days forward (past the deadline).
  int reads = 0;
  std::vector<Alert::Kind> alerts;
  PollHooks hooks;
  hooks.alert = [&](const Alert& a) { alerts.push_back(a.kind); };
  hooks.event = [&](const PollEvent& e) {
    if (e.kind != PollEvent::Kind::Read) return;
    if (++reads == 3) rig.clock.Advance(-24 * 3600);
    if (reads == 6) rig.clock.Advance(3 * 24 * 3600);
  };
  const std::string path = rig.path;
  rig.Run([path] { return records::RecordsStore::Open(path); }, hooks);
  auto& sites = rig.sites;

  // About one readout in two hours of the clock, not a storm after the
  // jump back (the last good readout then lies ahead of the clock).
  EXPECT_LE(sites["Котельная"].attempts, 40);
  EXPECT_GE(sites["Котельная"].attempts, 10);
  // The jump forward passed the deadline: said, then the site was read
  // and said to be well again.
  EXPECT_EQ(alerts, (std::vector<Alert::Kind>{Alert::Kind::DeadlinePassed, Alert::Kind::Recovered}));
}

}  // namespace
}  // namespace kvarol::poll
