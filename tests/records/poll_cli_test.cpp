// `poll` and `sites status` as an operator (or systemd) runs them: the tool
// as a process, instruments played by the simulator on pseudo-terminals.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <sstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "archive/instrument_kind.h"
#include "poll/poll_clock.h"
#include "records/pg_server.h"
#include "records/records_store.h"
#include "records/model_testing.h"
#include "kit/loopback_server.h"
#include "support/cli_process.h"
#include "support/pty_pair.h"
#include "support/cli_run.h"
#include "support/older_site.h"
#include "support/orphans.h"
#include "support/ser2net_process.h"
#include "support/sim_process.h"
#include "support/sim_sites.h"
#include "support/temp_dir.h"
#include "support/trace_bytes.h"

namespace kvarol {
namespace {

// Waits (at most 20 s) until `file` holds `text`.
bool WaitFor(const std::string& file, const std::string& text) {
  for (int i = 0; i < 200; ++i) {
    if (ReadFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
}

// The first `count` instruments of `sites` added as sites "Объект K", each
// read every 24 h, by the tool in `cwd` with the records at `uri`.
void AddTcpSites(const SimSites& sites, int count, const std::string& cwd, const std::string& uri) {
  for (int k = 0; k < count; ++k)
    ASSERT_EQ(RunCli({"sites", "add", "Объект " + std::to_string(k), "--kind", "1", "--port", sites.Url(k), "--every",
                      "24"},
                     cwd, "KVAROL_RECORDS='" + uri + "'")
                  .status,
              0)
        << k;
}

class PollCli : public ::testing::Test {
 protected:
  std::string Env() const {
    return "KVAROL_RECORDS='" + dir_.file("records.sqlite") + "' KVAROL_HISTORY_DIR='" + dir_.file("history") +
           "' XDG_STATE_HOME='" + dir_.file("state") + "'";
  }
  std::vector<std::string> EnvList() const {
    return {"KVAROL_RECORDS=" + dir_.file("records.sqlite"), "KVAROL_HISTORY_DIR=" + dir_.file("history"),
            "XDG_STATE_HOME=" + dir_.file("state")};
  }
  CliRun Cli(const std::vector<std::string>& args) { return RunCli(args, dir_.path(), Env()); }
  nlohmann::json Status(int* exit = nullptr) {
    const CliRun r = Cli({"sites", "status", "--json"});
    if (exit) *exit = r.status;
    return nlohmann::json::parse(r.out.empty() ? "[]" : r.out);
  }
  static const nlohmann::json& Site(const nlohmann::json& all, const std::string& name) {
    for (const auto& s : all)
      if (s["name"] == name) return s;
    static const nlohmann::json none;
    return none;
  }
  TempDir dir_;
};

TEST_F(PollCli, OnceReadsTheDueSitesAndKeepsEveryAttempt) {
  // An instrument whose archive reaches up to this hour, and one whose
  // archive is of long ago (its deadline passed before it was read).
  records::testing::InstrumentModel model;
  model.installed = records::MinutesOf(poll::LocalSecondsNow()) - 40 * records::kDay;
  WriteFile(dir_.file("fresh.dat"), model.FileAt(records::MinutesOf(poll::LocalSecondsNow())));
  SimProcess sim({"--kind", "1", "--archive", dir_.file("fresh.dat"), "--link", dir_.file("com1")});
  ASSERT_TRUE(sim.ok()) << sim.error();
  SimProcess old({"--kind", "1", "--link", dir_.file("com2")});
  ASSERT_TRUE(old.ok()) << old.error();
  ASSERT_EQ(Cli({"sites", "add", "Котельная", "--kind", "1", "--port", dir_.file("com1")}).status, 0);
  ASSERT_EQ(Cli({"sites", "add", "Нет порта", "--kind", "3", "--port", dir_.file("com7")}).status, 0);
  ASSERT_EQ(Cli({"sites", "add", "Поселок", "--kind", "1", "--modem", "--phone", "123"}).status, 0);
  int exit = -1;
  Status(&exit);
  EXPECT_EQ(exit, 0) << "nothing read yet: no deadline has passed";

  const CliRun run = Cli({"poll", "--once", "--line", dir_.file("com1"), "--line", dir_.file("com7"), "--trace-dir",
                          dir_.file("traces"), "--poller", "стенд"});
  EXPECT_EQ(Status().size(), 3u);
  EXPECT_EQ(run.status, 50) << run.out << run.err;
  EXPECT_NE(run.out.find("«Котельная» " + dir_.file("com1") + ": архив прочитан, сохранен: новых записей"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("«Нет порта» " + dir_.file("com7") + ": не прочитан (no_port)"), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("«Поселок»: объект не обслуживает ни одна линия этого опросчика (нужна линия с модемом)"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("объектов к опросу 2, прочитано 1, не прочитано 1"), std::string::npos) << run.out;

  const nlohmann::json all = Status(&exit);
  EXPECT_EQ(exit, 0) << "read up to this hour: no deadline has passed";
  EXPECT_FALSE(Site(all, "Котельная")["last_good"].is_null());
  EXPECT_EQ(Site(all, "Котельная")["failures_in_row"], 0);
  EXPECT_EQ(Site(all, "Нет порта")["failures_in_row"], 1);
  EXPECT_EQ(Site(all, "Нет порта")["last_outcome"], "no_port");
  EXPECT_NE(Site(all, "Нет порта")["last_cause"].get<std::string>().find("не существует"), std::string::npos);
  EXPECT_TRUE(Site(all, "Поселок")["last_outcome"].is_null());

  // One trace per attempt; the readout is in the history too; the spool is empty.
  size_t traces = 0, history = 0, spooled = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.file("traces"))) traces += e.is_regular_file();
  for (const auto& e : std::filesystem::directory_iterator(dir_.file("history"))) history += e.is_regular_file();
  for (const auto& e : std::filesystem::directory_iterator(dir_.file("state/kvarol232/spool-стенд")))
    spooled += e.is_regular_file();
  EXPECT_EQ(traces, 2u);
  EXPECT_EQ(history, 2u) << "the data file and its report";
  EXPECT_EQ(spooled, 0u);

  // Run again at once: nothing is due (read in this window; no port: the next window).
  const CliRun again = Cli({"poll", "--once", "--line", dir_.file("com1"), "--line", dir_.file("com7")});
  EXPECT_EQ(again.status, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("объектов к опросу 0"), std::string::npos) << again.out;

  // An instrument whose archive ends long ago (off, or its clock wrong),
  // read by a poller whose clock says two days ago: by now its deadline
  // has passed (status 52) and it is due at once; read again, it is well.
  ASSERT_EQ(Cli({"sites", "add", "Архивный", "--kind", "1", "--port", dir_.file("com2")}).status, 0);
  const records::Minutes twoDaysAgo = records::MinutesOf(poll::LocalSecondsNow()) - 2 * records::kDay;
  const CliRun behind = Cli({"poll", "--once", "--line", dir_.file("com2"), "--clock-start",
                             records::FormatTime(twoDaysAgo)});
  EXPECT_NE(behind.out.find("«Архивный» " + dir_.file("com2") + ": архив прочитан"), std::string::npos) << behind.out;
  const nlohmann::json late = Status(&exit);
  EXPECT_EQ(exit, 52);
  EXPECT_EQ(Site(late, "Архивный")["past_deadline"], true);
  EXPECT_EQ(Site(late, "Котельная")["past_deadline"], false);
  const CliRun now = Cli({"poll", "--once", "--line", dir_.file("com1"), "--line", dir_.file("com2")});
  EXPECT_NE(now.out.find("объектов к опросу 1, прочитано 1"), std::string::npos) << now.out;
  EXPECT_NE(now.out.find("«Архивный»"), std::string::npos) << now.out;
  Status(&exit);
  EXPECT_EQ(exit, 0) << "nothing it wrote is at risk until a day after this readout";
}

TEST_F(PollCli, AlertCommandHearsOfFailuresAndItsOwnFailureIsOnlyLogged) {
  ASSERT_EQ(Cli({"sites", "add", "Нет порта", "--kind", "1", "--port", dir_.file("com7")}).status, 0);
  const std::string alert = dir_.file("alert.json");
  const CliRun run =
      Cli({"poll", "--once", "--line", dir_.file("com7"), "--alert-after", "1", "--on-alert", "cat > '" + alert + "'"});
  EXPECT_EQ(run.status, 50) << run.err;
  const auto j = nlohmann::json::parse(ReadFile(alert));
  EXPECT_EQ(j["event"], "failing");
  EXPECT_EQ(j["site"], "Нет порта");
  EXPECT_EQ(j["failures_in_row"], 1);
  EXPECT_EQ(j["outcome"], "no_port");

  // A command that fails: told on standard error, the poller carries on.
  ASSERT_EQ(Cli({"sites", "edit", "Нет порта", "--every", "1"}).status, 0);
  const CliRun failing = RunCli({"poll", "--once", "--line", dir_.file("com7"), "--alert-after", "1", "--on-alert",
                                 "exit 3", "--clock-start", "2030-01-01T00:00"},
                                dir_.path(), Env());
  EXPECT_EQ(failing.status, 50);
  EXPECT_NE(failing.err.find("Команда оповещения не выполнена: код завершения 3"), std::string::npos) << failing.err;

  // What a command prints is one line of standard error, its first 4 KiB;
  // never a line of the journal.
  ASSERT_EQ(Cli({"sites", "add", "Громкий", "--kind", "1", "--port", dir_.file("com8")}).status, 0);
  const CliRun loud = Cli({"poll", "--once", "--line", dir_.file("com8"), "--alert-after", "1", "--on-alert",
                           "yes xxxxxxxx | head -c 1048576"});
  EXPECT_EQ(loud.status, 50) << loud.err;
  EXPECT_EQ(loud.out.find("xxxx"), std::string::npos);
  std::istringstream err(loud.err);
  int printed = 0;
  for (std::string line; std::getline(err, line);) {
    if (line.find("Команда оповещения вывела: xxxxxxxx xxxxxxxx") == std::string::npos) continue;
    ++printed;
    EXPECT_LT(line.size(), 4096u + 200) << line.substr(0, 200);
  }
  EXPECT_EQ(printed, 1) << loud.err.substr(0, 2000);
}

TEST_F(PollCli, SigtermEndsAHangingAlertCommandWithWhatItStarted) {
  const Subreaper subreaper;
  ASSERT_EQ(Cli({"sites", "add", "Нет порта", "--kind", "1", "--port", dir_.file("com7")}).status, 0);
  const std::string child = dir_.file("child");
  CliProcess poller({"poll", "--once", "--line", dir_.file("com7"), "--alert-after", "1", "--on-alert",
                     "sleep 300 & echo $! > '" + child + "'; sleep 300"},
                    EnvList(), dir_.file("poll.out"));
  ASSERT_TRUE(WaitFor(child, "\n"));
  EXPECT_EQ(poller.Stop(SIGTERM), 50) << "ends by itself, the failed site counted" << ReadFile(dir_.file("poll.out"));
  EXPECT_TRUE(ProcessGone(std::stoi(ReadFile(child))));
}

TEST_F(PollCli, ASecondPollerOnSqliteIsRefusedAndSigtermEndsTheFirstInOrder) {
  // A portable flowmeter's 34 s readout, paced: the stop comes mid-transfer.
  SimProcess sim({"--kind", "4", "--full-memory", "--paced", "--burst", "8", "--link", dir_.file("com4")});
  ASSERT_TRUE(sim.ok()) << sim.error();
  ASSERT_EQ(Cli({"sites", "add", "Передвижной", "--kind", "4", "--port", dir_.file("com4")}).status, 0);
  const std::string out = dir_.file("poll.out");
  CliProcess first({"poll", "--line", dir_.file("com4"), "--poller", "первый"}, EnvList(), out);
  ASSERT_TRUE(WaitFor(out, "чтение начато")) << ReadFile(out);

  const CliRun second = Cli({"poll", "--once", "--line", dir_.file("com4")});
  EXPECT_EQ(second.status, 51);
  EXPECT_NE(second.err.find("уже опрашивает другой опросчик"), std::string::npos) << second.err;

  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(first.Stop(SIGTERM), 0) << ReadFile(out);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(10));
  EXPECT_NE(ReadFile(out).find("Остановка опроса"), std::string::npos) << ReadFile(out);

  // The attempt is kept as stopped; no half readout anywhere.
  const nlohmann::json all = Status();
  EXPECT_EQ(Site(all, "Передвижной")["last_outcome"], "cancelled");
  EXPECT_TRUE(Site(all, "Передвижной")["last_good"].is_null());
  EXPECT_FALSE(std::filesystem::exists(dir_.file("history")));
  for (const auto& e : std::filesystem::directory_iterator(dir_.file("state/kvarol232/spool-первый")))
    ADD_FAILURE() << "left in the spool: " << e.path();
}

// A poller tells the store of itself: `pollers` lists it as running, with
// its lines, while it runs, and as stopped once SIGTERM has ended it.
TEST_F(PollCli, ARunningPollerIsListedWithItsLinesAndAsStoppedAfterSigterm) {
  SimProcess sim({"--kind", "1", "--link", dir_.file("com1")});
  ASSERT_TRUE(sim.ok()) << sim.error();
  SimProcess modem({"--kind", "1", "--modem", "--link", dir_.file("com2")});
  ASSERT_TRUE(modem.ok()) << modem.error();
  ASSERT_EQ(Cli({"sites", "add", "Котельная", "--kind", "1", "--port", dir_.file("com1")}).status, 0);
  const std::string out = dir_.file("poll.out");
  CliProcess poller({"poll", "--line", dir_.file("com1"), "--line", dir_.file("com2"), "--modem", "--poller", "стенд"},
                    EnvList(), out);
  ASSERT_TRUE(WaitFor(out, "архив прочитан")) << ReadFile(out);

  const CliRun running = Cli({"pollers", "--json"});
  ASSERT_EQ(running.status, 0) << running.err;
  const nlohmann::json listed = nlohmann::json::parse(running.out);
  ASSERT_EQ(listed.size(), 1u) << running.out;
  EXPECT_EQ(listed[0]["name"], "стенд");
  EXPECT_EQ(listed[0]["state"], "running");
  ASSERT_EQ(listed[0]["lines"].size(), 2u) << running.out;
  EXPECT_EQ(listed[0]["lines"][0]["port"], dir_.file("com1"));
  EXPECT_EQ(listed[0]["lines"][0]["modem"], false);
  EXPECT_EQ(listed[0]["lines"][1]["port"], dir_.file("com2"));
  EXPECT_EQ(listed[0]["lines"][1]["modem"], true);
  EXPECT_EQ(Cli({"pollers", "--check"}).status, 0);

  EXPECT_EQ(poller.Stop(SIGTERM), 0) << ReadFile(out);
  const CliRun after = Cli({"pollers", "--json"});
  const nlohmann::json stopped = nlohmann::json::parse(after.out);
  ASSERT_EQ(stopped.size(), 1u) << after.out;
  EXPECT_EQ(stopped[0]["state"], "stopped");
  EXPECT_EQ(stopped[0]["started"], listed[0]["started"]) << "the same instance";
  EXPECT_EQ(stopped[0]["pid"], listed[0]["pid"]);
  EXPECT_EQ(Cli({"pollers", "--check"}).status, 53);
}

TEST_F(PollCli, SitesOverTheNetworkAndAModemPoolAreReadInParallelAndRetried) {
  // Five instruments of the simulator: three on TCP ports, two (and a
  // number that never answers, one whose line drops mid-transfer) behind a
  // pool of two modems.
  WriteFile(dir_.file("book.txt"), std::string("101 3\n102 4 busy\n103 3 no-answer\n104 3 drop-after=100\n"));
  const SimSites sites({"--sites", "5", "--kinds", "1,3,5", "--modems", "2", "--modem-link-base", dir_.file("modem"), "--phone-book", dir_.file("book.txt")});
  ASSERT_TRUE(sites.ok()) << sites.error();
  const std::pair<const char*, int> direct[] = {{"Т0", 1}, {"Т1", 3}, {"Т2", 5}};
  for (int k = 0; k < 3; ++k)
    ASSERT_EQ(Cli({"sites", "add", direct[k].first, "--kind", std::to_string(direct[k].second), "--port", sites.Url(k)}).status, 0);
  ASSERT_EQ(Cli({"sites", "add", "Поселок", "--kind", "1", "--modem", "--phone", "101"}).status, 0);
  ASSERT_EQ(Cli({"sites", "add", "Занято", "--kind", "3", "--modem", "--phone", "102"}).status, 0);
  ASSERT_EQ(Cli({"sites", "add", "Молчит", "--kind", "1", "--modem", "--phone", "103"}).status, 0);
  ASSERT_EQ(Cli({"sites", "add", "Обрыв", "--kind", "1", "--modem", "--phone", "104"}).status, 0);
  // A number no modem dials (the sites' check refuses it now; a store of an
  // older program may hold it): the poller says so and leaves it alone.
  {
    records::Site typo;
    typo.name = "Опечатка";
    typo.modem = true;
    typo.phone = "10З";
    InsertOlderSite(*records::RecordsStore::Open(dir_.file("records.sqlite")), typo);
  }

  const CliRun run = RunCli({"poll", "--once", "--retries", "1", "--first-retry", "1", "--call-timeout", "10",
                             "--network-lines", "2", "--line", dir_.file("modem0"), "--modem", "--line",
                             dir_.file("modem1"), "--modem"},
                            dir_.path(), Env(), "", 180);
  EXPECT_EQ(run.status, 50) << run.out << run.err;
  EXPECT_NE(run.out.find("объектов к опросу 8, прочитано 4, не прочитано 4"), std::string::npos) << run.out;
  for (const char* site : {"Т0", "Т1", "Т2", "Поселок"})
    EXPECT_NE(run.out.find(std::string("«") + site + "»"), std::string::npos) << site;

  const nlohmann::json all = Status();
  for (const char* site : {"Т0", "Т1", "Т2", "Поселок"}) EXPECT_FALSE(Site(all, site)["last_good"].is_null()) << site;
  // A busy number is given back after its redials; a silent one is
  // named by the question nobody answered.
  EXPECT_EQ(Site(all, "Занято")["last_outcome"], "busy");
  EXPECT_EQ(Site(all, "Занято")["failures_in_row"], 2);
  EXPECT_EQ(Site(all, "Молчит")["last_outcome"], "no_answer");
  EXPECT_EQ(Site(all, "Молчит")["failures_in_row"], 2);
  EXPECT_TRUE(Site(all, "Опечатка")["last_outcome"].is_null()) << "never dialled";
  EXPECT_NE(run.out.find("«Опечатка»: объект не опрашивается, пока его поля не исправлены"), std::string::npos)
      << run.out;

  // A line dropped mid-transfer is retried, and what came before the drop
  // is kept as bytes received, never as a readout. (A pseudo-terminal has
  // no carrier line: the drop shows only as the silence, and this call's
  // limit comes before the call's own time-outs run out.)
  EXPECT_EQ(Site(all, "Обрыв")["last_outcome"], "call_timeout");
  EXPECT_EQ(Site(all, "Обрыв")["last_cause"], "попытка не закончилась за отведенное ей время");
  EXPECT_EQ(Site(all, "Обрыв")["failures_in_row"], 2);
  EXPECT_TRUE(Site(all, "Обрыв")["last_good"].is_null());
  auto store = records::RecordsStore::Open(dir_.file("records.sqlite"));
  const std::optional<records::Site> dropped = store->FindSite("Обрыв");
  ASSERT_TRUE(dropped);
  const auto attempts = store->Attempts(dropped->id);
  ASSERT_EQ(attempts.size(), 2u);
  for (const records::Attempt& a : attempts) {
    EXPECT_GT(a.bytes, 0) << a.cause;
    EXPECT_LT(a.bytes, static_cast<int64_t>(KindInfo(1).archiveSize)) << a.cause;
    EXPECT_FALSE(a.readoutId);
  }
}

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// Nobody waits at the poller's modems: a number that is always busy is
// redialled --busy-redials times and given back to the back-off, and a
// line that drops mid-transfer on a pseudo-terminal (no carrier line: the
// silence is all that tells) ends by the call's own time-outs, both well
// within the call's limit. (Its own test: the dropped call takes a minute
// of the adapter's polls.)
TEST_F(PollCli, ABusyNumberAndALineDroppedMidTransferEndTheirAttemptsThemselves) {
  WriteFile(dir_.file("book.txt"), std::string("102 0 busy\n104 0 drop-after=100\n"));
  const SimSites sites({"--sites", "1", "--kinds", "1", "--modems", "2", "--modem-link-base", dir_.file("modem"),
                        "--phone-book", dir_.file("book.txt")});
  ASSERT_TRUE(sites.ok()) << sites.error();
  ASSERT_EQ(Cli({"sites", "add", "Занято", "--kind", "1", "--modem", "--phone", "102"}).status, 0);
  ASSERT_EQ(Cli({"sites", "add", "Обрыв", "--kind", "1", "--modem", "--phone", "104"}).status, 0);

  const CliRun run = RunCli({"poll", "--once", "--busy-redials", "2", "--call-timeout", "240", "--trace-dir",
                             dir_.file("traces"), "--line", dir_.file("modem0"), "--modem", "--line",
                             dir_.file("modem1"), "--modem"},
                            dir_.path(), Env(), "", 280);
  EXPECT_EQ(run.status, 50) << run.out << run.err;
  // A journal line of the site (on either modem of the pool) ending so.
  auto journal = [&run](const std::string& site, const std::string& end) {
    std::istringstream lines(run.out);
    for (std::string l; std::getline(lines, l);)
      if (l.find("«" + site + "» ") != std::string::npos && l.ends_with(end)) return true;
    return false;
  };
  EXPECT_TRUE(journal("Занято", ": не прочитан (busy): номер занят")) << run.out;
  EXPECT_TRUE(journal("Обрыв", ": не прочитан (dropped): связь прервалась во время передачи")) << run.out;

  const nlohmann::json all = Status();
  EXPECT_EQ(Site(all, "Занято")["last_outcome"], "busy");
  EXPECT_EQ(Site(all, "Занято")["last_cause"], "номер занят");
  EXPECT_EQ(Site(all, "Обрыв")["last_outcome"], "dropped");
  EXPECT_EQ(Site(all, "Обрыв")["last_cause"], "связь прервалась во время передачи");

  auto store = records::RecordsStore::Open(dir_.file("records.sqlite"));
  const std::optional<records::Site> busy = store->FindSite("Занято");
  const std::optional<records::Site> dropped = store->FindSite("Обрыв");
  ASSERT_TRUE(busy && dropped);
  const auto busyAttempts = store->Attempts(busy->id);
  ASSERT_EQ(busyAttempts.size(), 1u);
  // The first dial and two redials, each of them answered BUSY.
  EXPECT_EQ(Count(SentOverLine(busyAttempts[0].trace), "AT D"), 3u) << ReadFile(busyAttempts[0].trace);
  const auto dropAttempts = store->Attempts(dropped->id);
  ASSERT_EQ(dropAttempts.size(), 1u);
  EXPECT_GE(dropAttempts[0].bytes, 100) << "what came before the drop";
  EXPECT_LT(dropAttempts[0].bytes, static_cast<int64_t>(KindInfo(1).archiveSize));
  EXPECT_FALSE(dropAttempts[0].readoutId);
}

TEST(PollPostgres, ThreePollersReadEverySiteOnceAndTakeOverTheSitesOfOneKilled) {
  records::testing::PgServer& pg = records::testing::PgServer::Shared();
  ASSERT_TRUE(pg.error().empty()) << pg.error();
  const std::string uri = pg.NewDatabase();
  TempDir dir;
  // Twelve instruments on TCP ports, each readout its 4.3 s of wire time.
  const SimSites sites({"--sites", "12", "--kind", "1", "--paced"});
  ASSERT_TRUE(sites.ok()) << sites.error();
  ASSERT_NO_FATAL_FAILURE(AddTcpSites(sites, 12, dir.path(), uri));
  std::vector<std::unique_ptr<CliProcess>> pollers;
  for (int k = 0; k < 3; ++k) {
    const std::string name = "p" + std::to_string(k);
    pollers.push_back(std::make_unique<CliProcess>(
        std::vector<std::string>{"poll", "--network-lines", "2", "--poller", name, "--call-timeout", "20", "--lease",
                                 "5", "--spool", dir.file("spool-" + name), "--no-history"},
        std::vector<std::string>{"KVAROL_RECORDS=" + uri}, dir.file(name + ".out")));
  }
  // The first poller dies in the middle of a transfer.
  ASSERT_TRUE(WaitFor(dir.file("p0.out"), "чтение начато")) << ReadFile(dir.file("p0.out"));
  std::this_thread::sleep_for(std::chrono::seconds(1));
  pollers[0]->Stop(SIGKILL);

  auto store = records::RecordsStore::Open(uri);
  auto allRead = [&] {
    for (const records::SitePollState& st : store->PollStates())
      if (!st.lastGood) return false;
    return true;
  };
  for (int i = 0; i < 120 && !allRead(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(allRead());
  for (size_t k = 1; k < pollers.size(); ++k) EXPECT_EQ(pollers[k]->Stop(SIGTERM), 0);

  int byOthersAfterTheKill = 0;
  for (const records::SitePollState& st : store->PollStates()) {
    SCOPED_TRACE(st.site.name);
    int good = 0;
    std::string seen;
    for (const records::Attempt& a : store->Attempts(st.site.id)) {
      seen += a.poller + " " + a.line + " " + records::FormatSeconds(a.started) + " " + a.outcome + "; ";
      good += a.ok();
      EXPECT_NE(a.poller, "p0") << "the killed poller stored nothing of its last transfer";
    }
    EXPECT_EQ(good, 1) << "read exactly once: " << seen;
    EXPECT_EQ(store->ReadoutCount(st.site.id), 1);
    byOthersAfterTheKill += st.leaseOwner.empty() ? 0 : 1;
  }
  EXPECT_EQ(byOthersAfterTheKill, 0) << "every lease given back";
  EXPECT_NE(ReadFile(dir.file("p0.out")).find("чтение начато"), std::string::npos);
}

TEST_F(PollCli, AModemThatDoesNotAnswerIsRetriedAndReported) {
  // A modem line whose modem is gone: the port opens, nothing answers.
  PtyPair deadModem(true);
  ASSERT_TRUE(deadModem.ok());
  ASSERT_EQ(Cli({"sites", "add", "Поселок", "--kind", "1", "--modem", "--phone", "123"}).status, 0);
  const CliRun run = RunCli({"poll", "--once", "--retries", "1", "--first-retry", "1", "--call-timeout", "30", "--line",
                             deadModem.slavePath(), "--modem"},
                            dir_.path(), Env(), "", 120);
  EXPECT_EQ(run.status, 50) << run.out << run.err;
  EXPECT_NE(run.out.find("не прочитан (modem_silent)"), std::string::npos) << run.out;
  const nlohmann::json all = Status();
  EXPECT_EQ(Site(all, "Поселок")["last_outcome"], "modem_silent");
  EXPECT_EQ(Site(all, "Поселок")["failures_in_row"], 2) << "a silent modem is worth another try";
}

TEST_F(PollCli, ALineThatNeverStopsSendingCostsOneBoundedAttemptAtATime) {
  LoopbackServer flood([](ServerConnection& c) {
    const std::string junk(4096, '\x55');
    while (c.Send(junk)) {
    }
  });
  ASSERT_TRUE(flood.ok());
  ASSERT_EQ(Cli({"sites", "add", "Болтун", "--kind", "1", "--port", flood.Url(false)}).status, 0);
  const CliRun run = RunCli({"poll", "--once", "--retries", "1", "--first-retry", "1", "--call-timeout", "10",
                             "--network-lines", "1"},
                            dir_.path(), Env(), "", 90);
  EXPECT_EQ(run.status, 50) << run.out << run.err;
  const nlohmann::json all = Status();
  EXPECT_EQ(Site(all, "Болтун")["failures_in_row"], 2);
  EXPECT_TRUE(Site(all, "Болтун")["last_good"].is_null());
  const std::string outcome = Site(all, "Болтун")["last_outcome"];
  EXPECT_TRUE(outcome == "corrupt" || outcome == "call_timeout") << outcome;
}

// Two pollers started by mistake under one name share its sites as two
// pollers would: a lease is held by the poller instance, not by the name.
TEST(PollPostgres, TwoPollersOfOneNameNeverReadASiteTwice) {
  records::testing::PgServer& pg = records::testing::PgServer::Shared();
  ASSERT_TRUE(pg.error().empty()) << pg.error();
  const std::string uri = pg.NewDatabase();
  TempDir dir;
  const SimSites sites({"--sites", "8", "--kind", "1", "--paced"});
  ASSERT_TRUE(sites.ok()) << sites.error();
  ASSERT_NO_FATAL_FAILURE(AddTcpSites(sites, 8, dir.path(), uri));
  std::vector<std::unique_ptr<CliProcess>> pollers;
  for (int k = 0; k < 2; ++k)
    pollers.push_back(std::make_unique<CliProcess>(
        std::vector<std::string>{"poll", "--once", "--network-lines", "2", "--poller", "один", "--spool",
                                 dir.file("spool-" + std::to_string(k)), "--no-history"},
        std::vector<std::string>{"KVAROL_RECORDS=" + uri}, dir.file(std::to_string(k) + ".out")));
  for (auto& p : pollers) EXPECT_EQ(p->Stop(0, 120), 0) << ReadFile(dir.file("0.out")) << ReadFile(dir.file("1.out"));
  auto store = records::RecordsStore::Open(uri);
  for (const records::SitePollState& st : store->PollStates()) {
    SCOPED_TRACE(st.site.name);
    int good = 0;
    for (const records::Attempt& a : store->Attempts(st.site.id)) good += a.ok();
    EXPECT_EQ(good, 1) << "read exactly once";
    EXPECT_EQ(store->ReadoutCount(st.site.id), 1);
  }
}

TEST(PollPostgres, AServerRestartedMidRoundLosesNoReadout) {
  records::testing::PgServer& pg = records::testing::PgServer::Shared();
  ASSERT_TRUE(pg.error().empty()) << pg.error();
  const std::string uri = pg.NewDatabase();
  TempDir dir;
  // Six instruments, two at a time, each readout 4.3 s on the wire.
  const SimSites sites({"--sites", "6", "--kind", "1", "--paced"});
  ASSERT_TRUE(sites.ok()) << sites.error();
  ASSERT_NO_FATAL_FAILURE(AddTcpSites(sites, 6, dir.path(), uri));
  const std::string out = dir.file("poll.out");
  CliProcess poller({"poll", "--network-lines", "2", "--no-history", "--spool", dir.file("spool")},
                    {"KVAROL_RECORDS=" + uri}, out);
  ASSERT_TRUE(WaitFor(out, "чтение начато")) << ReadFile(out);
  // The server goes away while the first two readouts are on the line.
  ASSERT_EQ(pg.Restart(3000), "");
  auto store = records::RecordsStore::Open(uri);
  auto allRead = [&] {
    for (const records::SitePollState& st : store->PollStates())
      if (!st.lastGood) return false;
    return true;
  };
  for (int i = 0; i < 120 && !allRead(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_EQ(poller.Stop(SIGTERM), 0);
  const std::string journal = ReadFile(out);
  EXPECT_NE(journal.find("записи недоступны, архив ждет в очереди"), std::string::npos) << journal;
  EXPECT_NE(journal.find("Записи снова доступны"), std::string::npos) << journal;
  for (const records::SitePollState& st : store->PollStates()) {
    SCOPED_TRACE(st.site.name);
    int good = 0;
    for (const records::Attempt& a : store->Attempts(st.site.id)) good += a.ok();
    EXPECT_EQ(good, 1);
    EXPECT_EQ(store->ReadoutCount(st.site.id), 1);
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.file("spool")));
}

// A week of the simulator's clock in a few minutes: 30 instruments whose
// archives advance an hour every second, 25 on TCP ports read over four
// network lines and 5 behind a pool of three modems (one number busy for
// ever, one that gets no connection for half a day and comes back), one
// more on a cable (a pseudo-terminal), and the poller on a clock as fast.
// Every hour every instrument wrote is in the records; the alert command
// hears of the silent site and of its return.
TEST_F(PollCli, AWeekOfTheSimulatorsSitesOnTcpAndAModemPool) {
  constexpr int kTcp = 25;
  const std::string start = "2026-03-02T00:00", end = "2026-03-09T00:00";
  WriteFile(dir_.file("book.txt"), std::string("201 25\n202 26\n203 27 busy\n205 28\n206 29\n"));
  SimProcess cable({"--kind", "1", "--link", dir_.file("com1")});
  ASSERT_TRUE(cable.ok()) << cable.error();
  ASSERT_EQ(Cli({"sites", "add", "Кабель", "--kind", "1", "--port", dir_.file("com1"), "--every", "6"}).status, 0);
  const SimSites sites({"--sites", "30", "--kinds", "1,3,5", "--start", start, "--speed", "3600", "--modems", "3", "--modem-link-base", dir_.file("modem"), "--phone-book", dir_.file("book.txt"), "--result-delay-ms", "100", "--guard-ms", "100"});
  ASSERT_TRUE(sites.ok()) << sites.error();
  const int kinds[] = {1, 3, 5};
  for (int k = 0; k < kTcp; ++k)
    ASSERT_EQ(Cli({"sites", "add", "Т" + std::to_string(k), "--kind", std::to_string(kinds[k % 3]), "--port",
                   sites.Url(k), "--every", std::to_string(4 + k % 3 * 8)})
                  .status,
              0);
  const std::pair<const char*, const char*> modemSites[] = {
      {"М25", "201"}, {"М26", "202"}, {"Занятый", "203"}, {"Молчун", "205"}, {"М29", "206"}};
  for (int k = 0; k < 5; ++k)
    ASSERT_EQ(Cli({"sites", "add", modemSites[k].first, "--kind", std::to_string(kinds[(kTcp + k) % 3]), "--modem",
                   "--phone", modemSites[k].second, "--every", k == 3 ? "2" : "24"})
                  .status,
              0);
  const std::string out = dir_.file("poll.out"), alerts = dir_.file("alerts.jsonl");
  CliProcess poller({"poll", "--network-lines", "4", "--line", dir_.file("com1"), "--line", dir_.file("modem0"),
                     "--modem", "--line",
                        dir_.file("modem1"), "--modem", "--line", dir_.file("modem2"), "--modem", "--clock-start", start,
                        "--clock-speed", "3600", "--until", end, "--call-timeout", "10", "--max-attempts", "2",
                        "--margin", "10", "--first-retry", "600", "--alert-after", "2", "--no-history", "--on-alert",
                        "cat >> '" + alerts + "'"},
                       EnvList(), out);
  // Sixteen hours of silence on the third day (as many seconds of real
  // time): a number that gets no connection.
  std::this_thread::sleep_for(std::chrono::seconds(2 * 24 + 2));
  ASSERT_EQ(Cli({"sites", "edit", "Молчун", "--phone", "299"}).status, 0);
  std::this_thread::sleep_for(std::chrono::seconds(16));
  ASSERT_EQ(Cli({"sites", "edit", "Молчун", "--phone", "205"}).status, 0);
  // The poller ends by itself when its clock reaches the end.
  EXPECT_EQ(poller.Stop(0, 240), 0) << ReadFile(out);

  auto store = records::RecordsStore::Open(dir_.file("records.sqlite"));
  const records::Minutes last = records::MinutesOf(*records::ParseDate(end, true) * 60) - 10 * records::kHour;
  for (const records::SitePollState& st : store->PollStates()) {
    SCOPED_TRACE(st.site.name);
    const auto attempts = store->Attempts(st.site.id, 10000);
    EXPECT_FALSE(attempts.empty()) << "every site tried";
    if (st.site.name == "Занятый") {
      for (const records::Attempt& a : attempts) EXPECT_EQ(a.outcome, "busy");
      continue;
    }
    if (st.site.name == "Кабель") {
      // Its archive is the simulator's fixed one: read again and again,
      // never failing (its hours are of another year).
      EXPECT_GE(attempts.size(), 7u);
      for (const records::Attempt& a : attempts) EXPECT_TRUE(a.ok()) << a.outcome;
      continue;
    }
    ASSERT_TRUE(st.lastGood);
    // Every hour from its first readout on is in the records: read before
    // every deadline, over the network and through the pool alike.
    const auto rows = store->Series(st.site, records::Table::Hourly, {}, last, last).rows;
    const std::string letters = records::testing::Letters(rows);
    EXPECT_EQ(letters.find('L'), std::string::npos) << letters;
  }
  // The silent site: an alert when it kept failing, one when it came back.
  std::vector<std::string> events;
  std::istringstream lines(ReadFile(alerts));
  for (std::string line; std::getline(lines, line);) {
    const auto j = nlohmann::json::parse(line);
    if (j["site"] == "Молчун") events.push_back(j["event"]);
  }
  EXPECT_EQ(events, (std::vector<std::string>{"failing", "recovered"})) << ReadFile(alerts) << ReadFile(out);
  int status = -1;
  Status(&status);
  EXPECT_EQ(status, 52) << "the clock of the records' sites is a week behind this machine's";
}

}  // namespace
}  // namespace kvarol
