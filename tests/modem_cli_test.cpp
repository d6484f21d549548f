// kvarol232-cli read and values with --modem, run as processes against
// kvarol-sim in its modem mode: line parameters from "prm" and options,
// questions answered by --redial, exit statuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <iostream>

#include "app/settings.h"
#include "support/cli_run.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;

class ModemCli : public ::testing::Test {
 protected:
  CliRun Run(const std::vector<std::string>& args) { return RunCli(args, dir.path()); }
  bool StartSim(std::vector<std::string> args, int kind = 1) {
    args.insert(args.begin(), {"--kind", std::to_string(kind), "--modem", "--result-delay-ms", "50"});
    sim = std::make_unique<SimProcess>(args);
    return sim->ok();
  }
  // A settings file with the number, as the window would have saved it.
  void WritePrm(const std::string& phone) {
    SettingsRecord r;
    r.ApplyDefaults();
    r.SetPhoneNumber(phone);
    std::ofstream(dir.file("prm"), std::ios::binary)
        .write(reinterpret_cast<const char*>(r.Bytes().data()), std::streamsize(kSettingsSize));
  }

  TempDir dir;
  std::unique_ptr<SimProcess> sim;
};

// The number comes from "prm"; a busy line is redialled without a question.
TEST_F(ModemCli, ReadTakesTheNumberFromPrmAndRedialsWhenBusy) {
  ASSERT_TRUE(StartSim({"--busy", "2"})) << sim->error();
  WritePrm("1234567");
  const CliRun r = Run({"read", "--kind", "1", "--port", sim->path(), "--modem", "-o", "a.dat", "--report", "a.txt"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(fs::file_size(dir.file("a.dat")), 1035u);
  EXPECT_GT(fs::file_size(dir.file("a.txt")), 0u);
  EXPECT_NE(r.err.find("ожидание соединения"), std::string::npos);
  // "prm" is only read.
  EXPECT_EQ(fs::file_size(dir.file("prm")), 48u);
}

TEST_F(ModemCli, RedialAnswersQuestionsThenGivesUp) {
  struct Case { const char* dial; const char* redial; int status; };
  for (const Case& c : {Case{"no-answer,connect", "1", 0}, Case{"no-answer", "0", 28},
                        Case{"no-dialtone,no-dialtone,connect", "1", 28}}) {
    SCOPED_TRACE(c.dial);
    ASSERT_TRUE(StartSim({"--dial", c.dial})) << sim->error();
    const CliRun r = Run({"read", "--kind", "1", "--port", sim->path(), "--modem", "--phone", "555", "--redial",
                              c.redial, "-o", "a.dat"});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(fs::exists(dir.file("a.dat")), c.status == 0);
    if (c.status == 28) {
      EXPECT_NE(r.err.find("Повторить") , std::string::npos) << r.err;
      EXPECT_NE(r.err.find("— нет"), std::string::npos) << r.err;
      EXPECT_NE(r.err.find("Вызов прекращен"), std::string::npos) << r.err;
    }
    fs::remove(dir.file("a.dat"));
  }
}

TEST_F(ModemCli, FailureStatuses) {
  struct Case { std::vector<std::string> sim, tool; int status; const char* message; };
  const Case cases[] = {
      {{}, {}, 23, "Не указан номер телефона"},
      {{}, {"--phone", "555", "--trunk"}, 24, "Не указан код города"},
      {{"--no-leased"}, {"--leased"}, 22, "Модем не работает на выделенной линии"},
      {{"--instrument-away"}, {"--phone", "555"}, 25, "Прибор не отвечает"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    ASSERT_TRUE(StartSim(c.sim)) << sim->error();
    std::vector<std::string> args = {"read", "--kind", "1", "--port", sim->path(), "--modem", "-o", "a.dat"};
    args.insert(args.end(), c.tool.begin(), c.tool.end());
    const CliRun r = Run(args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.file("a.dat")));
  }
  // Kinds 2 and 4 are not read through modems.
  EXPECT_EQ(Run({"read", "--kind", "4", "--port", "/dev/null", "--modem", "-o", "a.dat"}).status, 1);
}

TEST_F(ModemCli, CurrentValuesOverALeasedLine) {
  ASSERT_TRUE(StartSim({})) << sim->error();
  const CliRun r = Run({"values", "--kind", "1", "--port", sim->path(), "--modem", "--leased", "--count", "2"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
  EXPECT_NE(r.out.find(" куб.м/ч\t"), std::string::npos) << r.out;
}

TEST_F(ModemCli, CurrentValuesFromAnIncomingCall) {
  ASSERT_TRUE(StartSim({"--ring-after-ms", "1500"}, 5)) << sim->error();
  const CliRun r = Run({"values", "--kind", "5", "--port", sim->path(), "--modem", "--answer", "--count", "1"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("ожидание соединения в режиме автоответа"), std::string::npos) << r.err;
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
}

}  // namespace
}  // namespace kvarol

namespace kvarol {
namespace {

// Ctrl+C (SIGINT) and SIGTERM stop `read --modem` and `values --modem` in
// every phase of the call: the job is cancelled at once and makes the
// orderly end of a released modem button (the escape with its guard times
// and "AT H0 S0=0"), the tool says so and exits with status 20, and no
// data file is left. The time from the signal to the exit is printed; its
// bulk is the escape's two guard times of 1.1 s. A direct readout stops at
// once, without waiting for its read time-out.
TEST_F(ModemCli, InterruptStopsTheCallInEveryPhase) {
  struct Case {
    const char* phase;
    std::vector<std::string> sim;
    std::vector<std::string> tool;
    const char* waitFor;  // what the tool has printed once the phase is reached
    int signal;
  };
  const std::vector<std::string> read = {"read", "--kind", "1", "--port", "", "-o", "a.dat", "--modem",
                                         "--phone", "123"};
  const std::vector<std::string> values = {"values", "--kind", "1", "--port", "", "--modem", "--phone", "123"};
  const std::vector<std::string> direct = {"read", "--kind", "4", "--port", "", "-o", "a.dat"};
  const Case cases[] = {
      {"dialling", {"--modem", "--result-delay-ms", "60000"}, read, "ожидание соединения", SIGINT},
      {"adapter polls", {"--modem", "--adapter-silent"}, read, "ожидание готовности адаптера", SIGINT},
      {"archive transfer", {"--modem", "--paced"}, read, "прием данных от удаленного модема", SIGTERM},
      {"current values", {"--modem"}, values, "\t", SIGINT},
      // 32 KB at 9600 Bd: half a minute of reception, stopped after 1 s.
      {"direct archive reception", {"--kind", "4", "--paced"}, direct, "", SIGINT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phase);
    std::vector<std::string> simArgs = c.sim;
    if (simArgs[0] != "--kind") simArgs.insert(simArgs.begin(), {"--kind", "1"});
    sim = std::make_unique<SimProcess>(simArgs);
    ASSERT_TRUE(sim->ok()) << sim->error();
    std::vector<std::string> args = c.tool;
    args[4] = sim->path();
    std::vector<char*> argv;
    const std::string tool = KVAROL_BINARY_DIR "/tools/kvarol232-cli";
    argv.push_back(const_cast<char*>(tool.c_str()));
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const std::string out = dir.file("out.log"), err = dir.file("err.log");
    std::cout.flush();
    const pid_t pid = ::fork();
    if (pid == 0) {
      if (::chdir(dir.path().c_str()) != 0) ::_exit(127);
      std::freopen(out.c_str(), "w", stdout);
      std::freopen(err.c_str(), "w", stderr);
      ::execv(tool.c_str(), argv.data());
      ::_exit(127);
    }
    auto printed = [&] { return ReadFile(out) + ReadFile(err); };
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (printed().find(c.waitFor) == std::string::npos && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_NE(printed().find(c.waitFor), std::string::npos) << printed();
    if (!*c.waitFor) std::this_thread::sleep_for(std::chrono::seconds(1));
    const auto sent = std::chrono::steady_clock::now();
    ::kill(pid, c.signal);
    int status = 0;
    ::waitpid(pid, &status, 0);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - sent);
    std::cout << "[ MEASURED ] " << c.phase << ": signal to exit " << took.count() << " ms\n";
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 20) << printed();
    // The escape and the hang-up with auto-answer off went out (the
    // simulated modem hung up); a sanity bound, not a speed check.
    EXPECT_LT(took, std::chrono::seconds(10));
    EXPECT_FALSE(fs::exists(dir.file("a.dat")));
    for (auto& f : fs::directory_iterator(dir.path()))
      EXPECT_EQ(f.path().filename().string().find("a.dat"), std::string::npos) << f.path();
    if (c.tool[0] == std::string("read")) {
      EXPECT_NE(printed().find(c.tool == direct ? "Прием прерван" : "Вызов прерван"), std::string::npos) << printed();
    }
    fs::remove(out);
    fs::remove(err);
    sim.reset();
  }
}

}  // namespace
}  // namespace kvarol
