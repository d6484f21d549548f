// `poll` and `sites status` as an operator (or systemd) runs them: the tool
// as a process, instruments played by the simulator on pseudo-terminals.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <thread>

#include "poll/poll_clock.h"
#include "records/pg_server.h"
#include "records/records_store.h"
#include "records/model_testing.h"
#include "support/cli_run.h"
#include "support/ser2net_process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace kvarol {
namespace {

// The tool running beside the test, its standard output in a file.
class BackgroundCli {
 public:
  BackgroundCli(const std::vector<std::string>& args, const std::vector<std::string>& env, const std::string& out) {
    std::vector<std::string> all = {KVAROL_BINARY_DIR "/tools/kvarol232-cli"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> envs(env);
    for (char** e = environ; *e; ++e) envs.push_back(*e);
    std::vector<char*> envp;
    for (std::string& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    if (posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
  }
  ~BackgroundCli() {
    if (pid_ > 0) Stop(SIGKILL);
  }
  // Signals the tool and waits (at most 30 s) for its exit status; -1
  // when it did not exit by itself.
  int Stop(int sig) {
    if (pid_ <= 0) return -1;
    ::kill(pid_, sig);
    int status = 0;
    for (int i = 0; i < 300; ++i) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return -1;
  }

 private:
  pid_t pid_ = -1;
};

// Waits (at most 20 s) until `file` holds `text`.
bool WaitFor(const std::string& file, const std::string& text) {
  for (int i = 0; i < 200; ++i) {
    if (ReadFile(file).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return false;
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

  // A site whose archive ends long ago: once read, it is past its
  // deadline (status 52), and stays due however often it is read.
  ASSERT_EQ(Cli({"sites", "add", "Архивный", "--kind", "1", "--port", dir_.file("com2")}).status, 0);
  for (int k = 0; k < 2; ++k) {
    const CliRun r = Cli({"poll", "--once", "--line", dir_.file("com1"), "--line", dir_.file("com2")});
    EXPECT_NE(r.out.find("объектов к опросу 1, прочитано 1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("«Архивный»"), std::string::npos) << r.out << r.err;
  }
  const nlohmann::json late = Status(&exit);
  EXPECT_EQ(exit, 52);
  EXPECT_EQ(Site(late, "Архивный")["past_deadline"], true);
  EXPECT_EQ(Site(late, "Котельная")["past_deadline"], false);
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
}

TEST_F(PollCli, ASecondPollerOnSqliteIsRefusedAndSigtermEndsTheFirstInOrder) {
  // A portable flowmeter's 34 s readout, paced: the stop comes mid-transfer.
  SimProcess sim({"--kind", "4", "--full-memory", "--paced", "--burst", "8", "--link", dir_.file("com4")});
  ASSERT_TRUE(sim.ok()) << sim.error();
  ASSERT_EQ(Cli({"sites", "add", "Передвижной", "--kind", "4", "--port", dir_.file("com4")}).status, 0);
  const std::string out = dir_.file("poll.out");
  BackgroundCli first({"poll", "--line", dir_.file("com4"), "--poller", "первый"}, EnvList(), out);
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

TEST_F(PollCli, SitesOverTheNetworkAndAModemPoolAreReadInParallelAndRetried) {
  // Five instruments of the simulator: three on TCP ports, two (and a
  // number that never answers) behind a pool of two modems.
  WriteFile(dir_.file("book.txt"), std::string("101 3\n102 4 busy\n103 3 no-answer\n"));
  std::unique_ptr<SimProcess> sim;
  int base = 0;
  for (int attempt = 0; attempt < 5 && !(sim && sim->ok()); ++attempt) {
    base = FreeLoopbackPort();
    sim = std::make_unique<SimProcess>(std::vector<std::string>{
        "--sites", "5", "--kinds", "1,3,5", "--tcp-base", std::to_string(base), "--modems", "2",
        "--modem-link-base", dir_.file("modem"), "--phone-book", dir_.file("book.txt")});
  }
  ASSERT_TRUE(sim && sim->ok()) << (sim ? sim->error() : "");
  auto tcp = [&](int site) { return "tcp://127.0.0.1:" + std::to_string(base + site); };
  const std::pair<const char*, int> direct[] = {{"Т0", 1}, {"Т1", 3}, {"Т2", 5}};
  for (int k = 0; k < 3; ++k)
    ASSERT_EQ(Cli({"sites", "add", direct[k].first, "--kind", std::to_string(direct[k].second), "--port", tcp(k)}).status, 0);
  ASSERT_EQ(Cli({"sites", "add", "Поселок", "--kind", "1", "--modem", "--phone", "101"}).status, 0);
  ASSERT_EQ(Cli({"sites", "add", "Занято", "--kind", "3", "--modem", "--phone", "102"}).status, 0);
  ASSERT_EQ(Cli({"sites", "add", "Молчит", "--kind", "1", "--modem", "--phone", "103"}).status, 0);

  const CliRun run = RunCli({"poll", "--once", "--retries", "1", "--first-retry", "1", "--call-timeout", "10",
                             "--network-lines", "2", "--line", dir_.file("modem0"), "--modem", "--line",
                             dir_.file("modem1"), "--modem"},
                            dir_.path(), Env(), "", 180);
  EXPECT_EQ(run.status, 50) << run.out << run.err;
  EXPECT_NE(run.out.find("объектов к опросу 6, прочитано 4, не прочитано 2"), std::string::npos) << run.out;
  for (const char* site : {"Т0", "Т1", "Т2", "Поселок"})
    EXPECT_NE(run.out.find(std::string("«") + site + "»"), std::string::npos) << site;

  const nlohmann::json all = Status();
  for (const char* site : {"Т0", "Т1", "Т2", "Поселок"}) EXPECT_FALSE(Site(all, site)["last_good"].is_null()) << site;
  // A busy number is redialled until the call's limit; a silent one is
  // named by the question nobody answered.
  EXPECT_EQ(Site(all, "Занято")["last_outcome"], "call_timeout");
  EXPECT_EQ(Site(all, "Молчит")["last_outcome"], "no_answer");
  EXPECT_EQ(Site(all, "Молчит")["failures_in_row"], 2);
}

TEST(PollPostgres, ThreePollersReadEverySiteOnceAndTakeOverTheSitesOfOneKilled) {
  records::testing::PgServer& pg = records::testing::PgServer::Shared();
  ASSERT_TRUE(pg.error().empty()) << pg.error();
  const std::string uri = pg.NewDatabase();
  TempDir dir;
  // Twelve instruments on TCP ports, each readout its 4.3 s of wire time.
  std::unique_ptr<SimProcess> sim;
  int base = 0;
  for (int attempt = 0; attempt < 5 && !(sim && sim->ok()); ++attempt) {
    base = FreeLoopbackPort();
    sim = std::make_unique<SimProcess>(
        std::vector<std::string>{"--sites", "12", "--kind", "1", "--paced", "--tcp-base", std::to_string(base)});
  }
  ASSERT_TRUE(sim && sim->ok());
  const std::string env = "KVAROL_RECORDS='" + uri + "'";
  for (int k = 0; k < 12; ++k)
    ASSERT_EQ(RunCli({"sites", "add", "Объект " + std::to_string(k), "--kind", "1", "--port",
                      "tcp://127.0.0.1:" + std::to_string(base + k), "--every", "24"},
                     dir.path(), env)
                  .status,
              0);
  std::vector<std::unique_ptr<BackgroundCli>> pollers;
  for (int k = 0; k < 3; ++k) {
    const std::string name = "p" + std::to_string(k);
    pollers.push_back(std::make_unique<BackgroundCli>(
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
    for (const records::Attempt& a : store->Attempts(st.site.id)) {
      good += a.ok();
      EXPECT_NE(a.poller, "p0") << "the killed poller stored nothing of its last transfer";
    }
    EXPECT_EQ(good, 1) << "read exactly once";
    EXPECT_EQ(store->ReadoutCount(st.site.id), 1);
    byOthersAfterTheKill += st.leaseOwner.empty() ? 0 : 1;
  }
  EXPECT_EQ(byOthersAfterTheKill, 0) << "every lease given back";
  EXPECT_NE(ReadFile(dir.file("p0.out")).find("чтение начато"), std::string::npos);
}

}  // namespace
}  // namespace kvarol
