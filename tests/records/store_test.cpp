// The store's sites and its failures on both back-ends: a store that
// fails or is killed keeps the records it had, plus whole readouts only.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <random>
#include <set>
#include <tuple>

#include "records/model_testing.h"
#include "records/store_fixture.h"

namespace kvarol::records::testing {
namespace {

// Only name and kind are set; the other fields keep their defaults.
Site NewSite(const char* name, int kind = 1) {
  Site s;
  s.name = name;
  s.kind = kind;
  return s;
}

// Runs f and returns the failure it threw. Any other exception passes through and fails the test.
// When nothing is thrown, the returned value is only a filler: ADD_FAILURE has already failed the
// test, even if the caller happens to expect StatementFailed.
Failure FailureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const RecordsError& e) {
    return e.failure();
  }
  ADD_FAILURE() << "no RecordsError";
  return Failure::StatementFailed;
}

// Everything the records hold of a site, to compare stores.
struct Snapshot {
  std::vector<std::string> readouts;  // the data, in the order stored
  std::set<std::tuple<int64_t, int64_t, double>> entries;
  std::set<std::pair<int64_t, int64_t>> interruptions;
  // No ids are held, so snapshots from two stores with different numbering can be compared
  // directly.
  bool operator==(const Snapshot&) const = default;
};

// Readouts are ordered by id because their order is part of the comparison. The other two queries
// need no order, since their rows go into sets.
Snapshot Take(RecordsStore& store, int64_t siteId) {
  Snapshot s;
  const SqlValue id = SqlValue::Of(siteId);
  for (const SqlRow& r : store.db().Query(
           "SELECT d.data FROM readouts r JOIN readout_data d ON d.readout_id = r.id WHERE r.site_id = $1 ORDER BY r.id",
           {id}))
    s.readouts.push_back(r.Text(0));
  for (const SqlRow& r : store.db().Query("SELECT tbl, t, value FROM entries WHERE site_id = $1", {id}))
    s.entries.insert({r.Int(0), r.Int(1), r.Real(2)});
  for (const SqlRow& r : store.db().Query("SELECT off_t, on_t FROM interruptions WHERE site_id = $1", {id}))
    s.interruptions.insert({r.Int(0), r.Int(1)});
  return s;
}

// Nine outages of 10:20 to 13:40, every third day from 3 to 27 February. They give the readouts
// interruptions to store, which the refused-transaction test depends on.
InstrumentModel WithOutages() {
  InstrumentModel m;
  m.installed = At("2026-02-01");
  for (int d = 2; d < 28; d += 3)
    m.offs.push_back({At("2026-02-01T10:20") + d * kDay, At("2026-02-01T13:40") + d * kDay});
  return m;
}

// Readouts of WithOutages() every `step` from 2 February 03:00.
std::vector<std::vector<uint8_t>> ReadoutsEvery(int count, Minutes step) {
  // All files come from one instrument's history read at successive times, so they can be stored
  // one after another for the same site.
  const InstrumentModel m = WithOutages();
  std::vector<std::vector<uint8_t>> files;
  for (int k = 0; k < count; ++k) files.push_back(m.FileAt(At("2026-02-02T03:00") + k * step));
  return files;
}

// A process of its own that stores `files` in turn, as another program
// would; it ends with 0 when all were stored.
pid_t StoreInChild(const std::string& location, const Site& site, const std::vector<std::vector<uint8_t>>& files) {
  // The parent gets the child's id, or a negative number when the fork failed, which callers have
  // to check. Callers also close their own store first, so the child does not inherit an open
  // database connection.
  const pid_t child = ::fork();
  if (child != 0) return child;
  // Nothing may escape into the copied test runner: every exception becomes status 1, and _exit
  // leaves without running the parent's exit handlers a second time.
  int status = 0;
  try {
    auto s = RecordsStore::Open(location);
    for (const auto& f : files) s->StoreReadout(site, f, "COM1", 0, 0);
  } catch (...) {
    status = 1;
  }
  ::_exit(status);
}

TEST_P(StoreTest, SitesAreUniqueAndKeepTheirReadouts) {
  auto store = NewStore();
  ASSERT_TRUE(store);
  store->AddSite(NewSite("Котельная №1"));
  store->AddSite(NewSite("котельная №1", 5));  // another name: case counts
  // The kind differs, so it is the name alone that makes a site a duplicate.
  EXPECT_EQ(FailureOf([&] { store->AddSite(NewSite("Котельная №1", 3)); }), Failure::SiteExists);
  EXPECT_EQ(FailureOf([&] { store->AddSite(NewSite("", 3)); }), Failure::BadSite);
  EXPECT_EQ(FailureOf([&] { store->AddSite(NewSite("Вид 2", 2)); }), Failure::BadSite);
  // Renaming onto a name already taken is refused just like adding it.
  EXPECT_EQ(FailureOf([&] { store->UpdateSite("котельная №1", NewSite("Котельная №1", 5)); }), Failure::SiteExists);
  EXPECT_EQ(FailureOf([&] { store->GetSite("Нет"); }), Failure::UnknownSite);

  // An import is all or nothing.
  Site changed = NewSite("Котельная №1", 3);
  changed.port = "rfc2217://10.0.0.5:2217";
  changed.idCode = 18;
  // The good site comes first, so it may already have been written when the bad one is refused.
  // The kind still being 1 afterwards shows that the change was undone.
  EXPECT_EQ(FailureOf([&] { store->ImportSites({changed, NewSite("Плохой", 7)}); }), Failure::BadSite);
  EXPECT_EQ(store->GetSite("Котельная №1").kind, 1);
  // A site whose name exists is updated and the other is added: two sites before, three after.
  store->ImportSites({changed, NewSite("Новый", 4)});
  EXPECT_EQ(store->Sites().size(), 3u);
  Site got = store->GetSite("Котельная №1");
  // The import kept the existing row and its id, which `changed` never had.
  changed.id = got.id;
  EXPECT_EQ(got, changed);

  const InstrumentModel m = WithOutages();
  Site site = store->GetSite("котельная №1");
  // This site was added as kind 5; it becomes kind 1, the kind under which the other tests here
  // store the model's files.
  site.kind = 1;
  store->UpdateSite(site.name, site);
  store->StoreReadout(site, m.FileAt(At("2026-02-20T12:00")), "COM1", 0, 0);
  // The flag is the consent to lose readouts: without it a site that has any stays.
  EXPECT_EQ(FailureOf([&] { store->RemoveSite(site.name, false); }), Failure::SiteHasReadouts);
  store->RemoveSite(site.name, true);
  EXPECT_FALSE(store->FindSite(site.name));
  // The id was taken before the removal, so rows left behind under it would still be found.
  EXPECT_EQ(Take(*store, site.id), Snapshot{});
}

TEST_P(StoreTest, AFailedStoreLeavesTheRecordsAsTheyWere) {
  auto store = NewStore();
  ASSERT_TRUE(store);
  store->AddSite(NewSite("Узел"));
  const Site site = store->GetSite("Узел");
  const InstrumentModel m = WithOutages();
  store->StoreReadout(site, m.FileAt(At("2026-02-10T12:00")), "COM1", 0, 0);
  const Snapshot before = Take(*store, site.id);

  // A file of another length is refused before anything is written.
  std::vector<uint8_t> longer = m.FileAt(At("2026-02-11T12:00"));
  longer.push_back(0);
  longer.push_back(0);
  // Compared with `before` only further down, together with the second failure.
  EXPECT_EQ(FailureOf([&] { store->StoreReadout(site, longer, "COM1", 0, 0); }), Failure::WrongLength);

  // The database refuses the interruptions, after the readout and its
  // entries were written in the same transaction.
  if (GetParam() == Backend::Sqlite) {
    // RAISE(ABORT) undoes just the failing statement in SQLite and leaves the transaction open, so
    // the rows written earlier disappear only if the store itself rolls back.
    store->db().Script("CREATE TRIGGER refuse BEFORE INSERT ON interruptions BEGIN SELECT RAISE(ABORT, 'disk full'); END");
  } else {
    // An exception makes PostgreSQL abort the whole transaction. Its triggers need a function,
    // hence the two statements.
    store->db().Script(
        "CREATE FUNCTION refuse() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN RAISE EXCEPTION 'disk full'; END $$;"
        "CREATE TRIGGER refuse BEFORE INSERT ON interruptions FOR EACH ROW EXECUTE FUNCTION refuse()");
  }
  // SQLite words a trigger's abort as a constraint: a refusal of this
  // change rather than a store that stopped working.
  EXPECT_EQ(FailureOf([&] { store->StoreReadout(site, m.FileAt(At("2026-02-14T12:00")), "COM1", 0, 0); }),
            GetParam() == Backend::Sqlite ? Failure::StatementRefused : Failure::StatementFailed);
  EXPECT_EQ(Take(*store, site.id), before);
  // PostgreSQL names triggers per table and needs the table in the DROP; SQLite takes the name
  // alone.
  store->db().Script("DROP TRIGGER refuse" + std::string(GetParam() == Backend::Sqlite ? "" : " ON interruptions"));
  // The same file again. Had the failed attempt left its readout behind, it would now be reported
  // as already stored.
  EXPECT_FALSE(store->StoreReadout(site, m.FileAt(At("2026-02-14T12:00")), "COM1", 0, 0).alreadyStored);
  EXPECT_GT(Take(*store, site.id).entries.size(), before.entries.size());
}

TEST_P(StoreTest, AStoreOfANewerProgramIsRefused) {
  auto store = NewStore();
  ASSERT_TRUE(store);
  // One above what this program knows is enough to be refused. The store is closed before the next
  // line's open, so that open has to read the version afresh.
  store->db().SetSchemaVersion(kSchemaVersion + 1);
  store.reset();
  EXPECT_EQ(FailureOf([&] { RecordsStore::Open(location_); }), Failure::TooNew);
}

TEST_P(StoreTest, KilledDuringABulkImportKeepsWholeReadoutsOnly) {
  auto store = NewStore();
  ASSERT_TRUE(store);
  store->AddSite(NewSite("Узел"));
  const Site site = store->GetSite("Узел");
  // Seven hours apart, 60 readouts run from 2 to 19 February and so take in several outages.
  const auto files = ReadoutsEvery(60, 7 * kHour);
  // Closed before the forks, so each child opens the database by itself.
  store.reset();

  // The fixed seed repeats the delays of 20 to 150 ms, but where in the work a kill lands still
  // depends on the machine's speed.
  std::mt19937 dice(232);
  // Carried from round to round: a readout found after one kill must still be there after the
  // next.
  size_t stored = 0;
  for (int round = 0; round < 6 && stored < files.size(); ++round) {
    // Each child begins again with the first file. Those stored in earlier rounds must be
    // recognised, or the comparison below would find them twice.
    const pid_t child = StoreInChild(location_, site, files);
    ASSERT_GE(child, 0);
    ::usleep(std::uniform_int_distribution<unsigned>(20000, 150000)(dice));
    ::kill(child, SIGKILL);
    // Waiting makes sure the child is gone before the store is opened again.
    int st = 0;
    ::waitpid(child, &st, 0);

    // The store opens and holds the first readouts, each whole.
    auto after = RecordsStore::Open(location_);
    const Snapshot got = Take(*after, site.id);
    ASSERT_GE(got.readouts.size(), stored);
    stored = got.readouts.size();
    // The reference is built without interruption and is a SQLite file for both back-ends, so this
    // also checks that PostgreSQL holds the same content.
    TempDir refDir;
    auto ref = RecordsStore::Open(refDir.file("ref.sqlite"), OpenMode::Create);
    ref->AddSite(NewSite("Узел"));
    const Site refSite = ref->GetSite("Узел");
    // Storing just the first `stored` files makes the comparison exact: a skipped file, a readout
    // without its entries or entries without their readout would each show up as a difference.
    for (size_t k = 0; k < stored; ++k) ref->StoreReadout(refSite, files[k], "COM1", 0, 0);
    EXPECT_EQ(got, Take(*ref, refSite.id)) << "after " << stored << " readouts, round " << round;
  }
}

TEST_P(StoreTest, TwoProgramsStoringTheSameReadoutsStoreThemOnce) {
  auto store = NewStore();
  ASSERT_TRUE(store);
  store->AddSite(NewSite("Узел"));
  const Site site = store->GetSite("Узел");
  const auto files = ReadoutsEvery(20, 5 * kHour);
  store.reset();
  // Both children start at once with the same 20 files, so they compete for each readout.
  const pid_t children[] = {StoreInChild(location_, site, files), StoreInChild(location_, site, files)};
  for (pid_t child : children) {
    ASSERT_GE(child, 0);
    int st = 0;
    ::waitpid(child, &st, 0);
    // Finding a readout already stored by the other must not count as an error, and neither must
    // waiting for it: both programs have to end with 0.
    EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
  }
  // 20 readouts, not 40.
  EXPECT_EQ(RecordsStore::Open(location_)->Readouts(site.id).size(), files.size());
}

// PostgreSQL only: the connection drops during the work.
TEST(PostgresStore, ADroppedConnectionIsReportedAndNothingIsHalfStored) {
  PgServer& pg = PgServer::Shared();
  ASSERT_TRUE(pg.error().empty()) << pg.error();
  const std::string uri = pg.NewDatabase();
  auto store = RecordsStore::Open(uri);
  store->AddSite(NewSite("Узел"));
  const Site site = store->GetSite("Узел");
  const InstrumentModel m = WithOutages();
  store->StoreReadout(site, m.FileAt(At("2026-02-10T12:00")), "COM1", 0, 0);
  const Snapshot before = Take(*store, site.id);

  // A second connection, opened before the cut, does the cutting. The query spares its own
  // backend, so this connection is still there afterwards to look at the records.
  auto admin = RecordsStore::Open(uri);
  admin->db().Query(
      "SELECT pg_terminate_backend(pid) FROM pg_stat_activity WHERE datname = current_database() AND pid <> "
      "pg_backend_pid()",
      {});
  // The store learns of the loss only while working, and must report it as a lost server rather
  // than as a refused statement.
  EXPECT_EQ(FailureOf([&] { store->StoreReadout(site, m.FileAt(At("2026-02-12T12:00")), "COM1", 0, 0); }),
            Failure::ServerLost);
  // Read through admin, since the other store's connection is gone.
  EXPECT_EQ(Take(*admin, site.id), before);

  // A server that cannot be reached at opening is a failure of its own, distinct from one lost
  // during the work.
  EXPECT_EQ(FailureOf([&] { RecordsStore::Open(pg.Unreachable()); }), Failure::ServerRefused);
}

// SQLite only: the file of an open store deleted, moved away or replaced
// by another (a backup put back) is the store gone, not a success into a
// file nobody reads any more.
TEST(SqliteStore, AFileGoneFromUnderTheProgramIsTheStoreGone) {
  // True only for the exact failure: CannotOpen whose number says Vanished. A call that succeeds
  // gives false, which matters because POSIX systems let a process go on writing to a file that
  // was deleted or renamed.
  const auto vanished = [](const std::function<void()>& f) {
    try {
      f();
    } catch (const RecordsError& e) {
      return e.failure() == Failure::CannotOpen && e.number() == static_cast<long long>(OpenProblem::Vanished);
    }
    return false;
  };
  const struct {
    const char* what;
    std::function<void(const std::string& path)> act;
  } cases[] = {
      {"deleted", [](const std::string& path) { ::unlink(path.c_str()); }},
      {"moved away", [](const std::string& path) { ::rename(path.c_str(), (path + ".old").c_str()); }},
      {"replaced by a copy",
       [](const std::string& path) {
         // Renaming the copy over the path puts another file there with the same content, while
         // the open store still holds the old one. Checking merely that the path exists would not
         // notice.
         std::filesystem::copy_file(path, path + ".copy");
         ::rename((path + ".copy").c_str(), path.c_str());
       }},
  };
  const InstrumentModel m = WithOutages();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const std::string path = dir.file("records.sqlite");
    auto store = RecordsStore::Open(path, OpenMode::Create);
    store->AddSite(NewSite("Узел"));
    const Site site = store->GetSite("Узел");
    // Moves what is still in the write-ahead log into the main file. The copy takes the main file
    // alone, and without this step it could lack the site counted at the end.
    store->db().Script("PRAGMA wal_checkpoint(TRUNCATE)");
    c.act(path);
    // Three ways of writing, by readout, by site and by plain SQL, so that no path around the
    // check goes unnoticed.
    EXPECT_TRUE(vanished([&] { store->StoreReadout(site, m.FileAt(At("2026-02-10T12:00")), "COM1", 0, 0); }));
    EXPECT_TRUE(vanished([&] { store->AddSite(NewSite("Другой")); }));
    EXPECT_TRUE(vanished([&] { store->db().Query("UPDATE sites SET notes = 'x'"); }));
    store.reset();
    // Only the replaced case still has a file here. It must hold the one site from before the copy
    // and nothing of the refused writes.
    if (std::filesystem::exists(path)) {
      auto now = RecordsStore::Open(path);
      EXPECT_TRUE(now->Readouts(site.id).empty());
      EXPECT_EQ(now->Sites().size(), 1u);
    } else {
      // Opening without Create must fail on a missing file instead of starting an empty store in
      // its place.
      EXPECT_EQ(FailureOf([&] { RecordsStore::Open(path); }), Failure::CannotOpen);
    }
  }
}

// A store of version 2 gets the poller's summary of each site from what it
// kept: the same summary the store keeps as attempts and readouts come.
TEST(StoreMigration, AVersion2StoreGetsThePollersSummaryFromItsAttemptsAndReadouts) {
  TempDir dir;
  const std::string path = dir.file("records.sqlite");
  // Outlives the block below, whose end closes the store before it is opened again.
  std::vector<SitePollState> kept;
  {
    auto store = RecordsStore::Open(path, OpenMode::Create);
    // Three histories: a site read well and then failing once, one failing repeatedly after a
    // success, and one never attempted, whose summary must stay empty.
    store->AddSite(NewSite("Прочитанный"));
    store->AddSite(NewSite("Неудачник"));
    store->AddSite(NewSite("Новый"));
    const Site read = store->GetSite("Прочитанный"), failing = store->GetSite("Неудачник");
    const InstrumentModel m = WithOutages();
    store->StoreReadout(read, m.FileAt(At("2026-02-10T12:00")), "COM1", At("2026-02-10T12:05"), 0);
    auto attempt = [&](const Site& s, const char* started, const char* outcome) {
      Attempt a;
      a.siteId = s.id;
      a.line = "COM1";
      a.poller = "p";
      // At counts minutes while attempts are kept in seconds, so this one lasts half a minute.
      a.started = At(started) * 60;
      a.ended = a.started + 30;
      a.outcome = outcome;
      store->RecordAttempt(a);
    };
    attempt(read, "2026-02-10T12:04", "ok");
    attempt(read, "2026-02-11T01:00", "no_data");
    attempt(failing, "2026-02-10T01:00", "ok");
    for (const char* t : {"2026-02-11T01:00", "2026-02-11T01:05", "2026-02-11T01:20"}) attempt(failing, t, "busy");
    // The expected summary, as the store built it step by step while attempts and readouts came
    // in. The migration must reach the same from the stored rows alone.
    kept = store->PollStates();
    // Back to version 2: what version 3 added goes.
    store->db().Script(
        "DROP TABLE pollers; DROP INDEX attempts_by_start; ALTER TABLE sites DROP COLUMN lease_instance; "
        "ALTER TABLE sites DROP COLUMN last_good; ALTER TABLE sites DROP COLUMN last_readout; "
        "ALTER TABLE sites DROP COLUMN failures_in_row; ALTER TABLE sites DROP COLUMN last_attempt; "
        "ALTER TABLE sites DROP COLUMN newest_hourly; ALTER TABLE sites DROP COLUMN newest_daily; "
        "PRAGMA user_version = 2");
  }
  // Opening is what migrates: the version number has been set back to 2, and the dropped columns
  // must be there again and filled.
  auto store = RecordsStore::Open(path);
  const std::vector<SitePollState> migrated = store->PollStates();
  ASSERT_EQ(migrated.size(), kept.size());
  for (size_t k = 0; k < kept.size(); ++k) {
    SCOPED_TRACE(kept[k].site.name);
    EXPECT_EQ(migrated[k], kept[k]);
  }
  // The states come in an order other than that of adding: this site was added second. The fixed
  // values below keep the test from passing when both summaries are wrong alike.
  EXPECT_EQ(migrated[0].site.name, "Неудачник");
  // The success of 10 February ends the count backwards, leaving the three busy attempts of 11
  // February.
  EXPECT_EQ(migrated[0].failuresInRow, 3);
}

}  // namespace
}  // namespace kvarol::records::testing
