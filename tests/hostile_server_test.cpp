// Network serial servers that misbehave on purpose, on loopback: floods of
// data or of Telnet commands, option storms from a server that never
// reads, a server that never confirms the speed, a listener that never
// accepts. Whatever they do, the network port keeps its deadlines and its
// buffer, a cancel ends every wait, and kvarol232-cli stops at Ctrl+C
// within a second and in little memory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "kit/loopback_server.h"
#include "app/messages.h"
#include "serial/rfc2217.h"
#include "serial/tcp_port.h"
#include "support/temp_dir.h"

namespace kvarol {
namespace {

using namespace std::chrono_literals;
using namespace rfc2217;
using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

std::string Repeat(std::initializer_list<int> unit, size_t times) {
  std::string one;
  for (int b : unit) one += char(b);
  std::string out;
  for (size_t i = 0; i < times; ++i) out += one;
  return out;
}

// Telnet no-operations only.
const std::string kNops = Repeat({kIac, 241}, 65536);
// Requests that are refused every time they come: each costs an answer.
const std::string kOptionStorm = Repeat({kIac, kDo, kOptEcho, kIac, kWill, 24, kIac, kDont, kOptEcho}, 1024);

// What a server does after the opening.
using Script = LoopbackServer::Script;

// `unit` over and over until the client goes.
Script Flood(const std::string& unit) {
  return [unit](ServerConnection& c) {
    while (c.Send(unit)) {
    }
  };
}

// Data as fast as the line takes it, some 60 MB/s at most: enough to
// overrun anything unbounded, not enough to swamp the test machine when
// the client is not bounded.
Script DataFlood() {
  return [](ServerConnection& c) {
    const std::string chunk(64 * 1024, 'x');
    while (c.Send(chunk)) std::this_thread::sleep_for(1ms);
  };
}

// Takes in the client's opening, confirms 2400 Bd, then goes on with `then`.
Script ConfirmThen(Script then) {
  return [then](ServerConnection& c) {
    c.Receive(500);
    if (c.Send(SpeedConfirmation(2400))) then(c);
  };
}

// Answers the client's answers: reads all there is, then storms again.
Script StormAndRead() {
  return [](ServerConnection& c) {
    while (c.Send(kOptionStorm))
      while (!c.Receive(0).empty()) {
      }
  };
}

Script HoldAfterOpening() {
  return [](ServerConnection& c) {
    c.Receive(500);
    c.Hold();
  };
}

// Small enough that a server that never reads is full at once.
constexpr int kTinyBuffer = 4096;

// A server of the tables below.
struct Hostile {
  const char* name;
  Script script;  // null: a listener that accepts nothing
  int receiveBuffer = 0;
};

// The server running for `lifetime`. A listener that accepts nothing
// takes one connection into its backlog and leaves the next one without
// an answer: that first connection is made here.
class HostileRun {
 public:
  HostileRun(const Hostile& h, std::chrono::milliseconds lifetime)
      : server_(h.script, {.receiveBuffer = h.receiveBuffer, .lifetime = lifetime, .backlog = h.script ? 4 : -1}) {
    if (h.script) return;
    filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(server_.port()));
    EXPECT_EQ(::connect(filler_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  }
  ~HostileRun() {
    if (filler_ >= 0) ::close(filler_);
  }
  bool ok() const { return server_.ok(); }
  std::string url() const { return server_.Url(true); }

 private:
  LoopbackServer server_;
  int filler_ = -1;
};

// Each wait of the opening, made as long as a server can make it.
std::vector<Hostile> OpeningWaits() {
  return {
      {"connecting to a listener whose backlog is full", nullptr},
      {"waiting for the speed", HoldAfterOpening()},
      {"data before the speed", DataFlood()},
      {"NOPs before the speed", Flood(kNops)},
      {"an option storm to a server that reads nothing", Flood(kOptionStorm), kTinyBuffer},
  };
}

// ------------------------------------------------------------ the opening

TEST(HostileServer, TheOpeningEndsByItsDeadlineWhateverTheServerSends) {
  struct Case {
    Hostile server;
    const char* cause;
    const char* orCause = nullptr;  // another ending as good
  };
  const std::vector<Case> cases = {
      {{"a listener that accepts nothing", nullptr}, "не ответил за 1 с"},
      {{"NOPs without end", Flood(kNops)}, "не подтвердил скорость линии за 1 с"},
      {{"data without end", DataFlood()}, "не подтвердил скорость линии"},
      {{"option storm, answers read", StormAndRead()}, "не подтвердил скорость линии"},
      // The unread answers fill the buffers of both ends only after a
      // while: on a busy machine the deadline may come first.
      {{"option storm, nothing read", Flood(kOptionStorm), kTinyBuffer}, "не принимает данные",
       "не подтвердил скорость линии за 1 с"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.server.name);
    HostileRun server(c.server, 10s);
    ASSERT_TRUE(server.ok());
    const auto t0 = Clock::now();
    const OpenResult r = OpenNetworkPort(server.url(), 2400, 1000);
    // A 1 s deadline; far less than the server's 10 s (the margin allows
    // a machine busy with other tests).
    EXPECT_LT(SecondsSince(t0), 5.0);
    EXPECT_EQ(r.status, OpenStatus::NoHandle);
    EXPECT_FALSE(r.port);
    const std::string cause = CauseText(r.error);
    EXPECT_TRUE(cause.find(c.cause) != std::string::npos ||
                (c.orCause && cause.find(c.orCause) != std::string::npos))
        << cause;
  }
}

// A cancel ends the opening at once in each of its waits.
TEST(HostileServer, ACancelEndsTheOpeningAtOnce) {
  for (const Hostile& h : OpeningWaits()) {
    SCOPED_TRACE(h.name);
    HostileRun server(h, 10s);
    ASSERT_TRUE(server.ok());
    CancelToken cancel;
    Clock::time_point cancelledAt;
    std::thread stopper([&] {
      std::this_thread::sleep_for(300ms);
      cancelledAt = Clock::now();
      cancel.Cancel();
    });
    const OpenResult r = OpenNetworkPort(server.url(), 2400, 5000, &cancel);
    const auto returned = Clock::now();
    stopper.join();
    EXPECT_LT(std::chrono::duration<double>(returned - cancelledAt).count(), 1.0);
    EXPECT_EQ(r.status, OpenStatus::NoHandle);
    EXPECT_FALSE(r.port);
    EXPECT_NE(CauseText(r.error).find("прервано"), std::string::npos) << CauseText(r.error);
  }
}

// ----------------------------------------------------------- an open port

TEST(HostileServer, AnOpenPortKeepsItsTimeOutsWhateverTheServerSends) {
  enum class Call { Read, Write, Carrier, Purge };
  struct Case {
    const char* name;
    Script after;  // what the server does once it has confirmed the speed
    int receiveBuffer;
    Call call;
    const char* cause;  // of the failure; null when the call succeeds
  };
  const std::vector<Case> cases = {
      {"a read among NOPs times out", Flood(kNops), 0, Call::Read, nullptr},
      {"a read whose answers are not taken fails", Flood(kOptionStorm), kTinyBuffer, Call::Read,
       "не принимает данные за 300 мс"},
      {"a write that is not taken fails", [](ServerConnection& c) { c.Hold(); }, kTinyBuffer, Call::Write,
       "не принимает данные за 300 мс"},
      {"a carrier check in a flood returns", DataFlood(), 0, Call::Carrier, nullptr},
      {"a purge in a flood returns", DataFlood(), 0, Call::Purge, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackServer server(ConfirmThen(c.after), {.receiveBuffer = c.receiveBuffer, .lifetime = 10s});
    ASSERT_TRUE(server.ok());
    OpenResult r = OpenNetworkPort(server.Url(true), 2400, 2000);
    ASSERT_EQ(r.status, OpenStatus::Ok) << CauseText(r.error);
    Port& port = *r.port;
    ASSERT_TRUE(port.SetReadTimeout(300));
    auto t0 = Clock::now();
    bool ok = true;
    uint8_t b = 0;
    switch (c.call) {
      case Call::Read: {
        // The answers fill the buffers of both ends only after a while:
        // until then reads time out. The last read is the one timed.
        const auto first = t0;
        IoStatus s;
        do {
          t0 = Clock::now();
          s = port.ReadByte(b);
        } while (c.cause && s == IoStatus::Timeout && SecondsSince(first) < 5);
        EXPECT_EQ(s, c.cause ? IoStatus::Failure : IoStatus::Timeout);
        ok = s != IoStatus::Failure;
        break;
      }
      case Call::Write:
        // Far more than the buffers of both ends hold.
        ok = port.WriteAll(std::string(16 << 20, 'w'));
        break;
      case Call::Carrier:
        EXPECT_TRUE(port.CarrierDetected());
        break;
      case Call::Purge:
        ok = port.Purge(Direction::Input);
        break;
    }
    EXPECT_LT(SecondsSince(t0), 3.0);
    EXPECT_EQ(ok, c.cause == nullptr) << CauseText(port.LastError());
    if (c.cause) {
      EXPECT_NE(CauseText(port.LastError()).find(c.cause), std::string::npos) << CauseText(port.LastError());
    }
  }
}

// ------------------------------------------------------ the tool, Ctrl+C

struct ChildRun {
  int status = -1;          // exit status; -1 when it did not exit by itself
  double afterSignal = -1;  // seconds from SIGINT to the end
  long maxRssKb = 0;
};

// Runs kvarol232-cli with `args` in `cwd`, sends it SIGINT after
// `interruptAfter`, and waits at most 10 s more for it to end (then kills
// it).
ChildRun RunAndInterrupt(const std::vector<std::string>& args, const std::string& cwd,
                         std::chrono::milliseconds interruptAfter) {
  const std::string tool = KVAROL_BINARY_DIR "/tools/kvarol232-cli";
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(tool.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(cwd.c_str()) != 0) ::_exit(127);
    const int out = ::open("out.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open("err.log", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = ::open("/dev/null", O_RDONLY);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::execv(tool.c_str(), argv.data());
    ::_exit(127);
  }
  ChildRun run;
  if (pid < 0) return run;
  std::this_thread::sleep_for(interruptAfter);
  ::kill(pid, SIGINT);
  const auto t0 = Clock::now();
  int st = 0;
  rusage ru{};
  for (;;) {
    const pid_t w = ::wait4(pid, &st, WNOHANG, &ru);
    if (w == pid) {
      run.afterSignal = SecondsSince(t0);
      if (WIFEXITED(st)) run.status = WEXITSTATUS(st);
      break;
    }
    if (SecondsSince(t0) > 10) {
      ::kill(pid, SIGKILL);
      ::wait4(pid, &st, 0, &ru);
      break;
    }
    std::this_thread::sleep_for(10ms);
  }
  run.maxRssKb = ru.ru_maxrss;
  return run;
}

// The tool's resident memory against any server: 20 MB. A sanitizer's
// runtime and shadow memory come on top of what the program holds, so a
// sanitized build is only held to not growing with what the server sends.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr long kToolRssBoundKb = 256 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
constexpr long kToolRssBoundKb = 256 * 1024;
#else
constexpr long kToolRssBoundKb = 20 * 1024;
#endif
#else
constexpr long kToolRssBoundKb = 20 * 1024;
#endif

TEST(HostileServerTool, CtrlCEndsValuesAtOnceInEveryPhaseInLittleMemory) {
  std::vector<Hostile> cases = OpeningWaits();
  cases.push_back({"NOPs after the speed", ConfirmThen(Flood(kNops))});
  for (const Hostile& h : cases) {
    SCOPED_TRACE(h.name);
    HostileRun server(h, 4s);
    ASSERT_TRUE(server.ok());
    TempDir dir;
    const ChildRun run = RunAndInterrupt({"values", "--port", server.url(), "--kind", "3"}, dir.path(), 1000ms);
    // Stopped as the operator asked: no error to report.
    const std::string err = ReadFile(dir.file("err.log"));
    EXPECT_EQ(run.status, 20) << err;
    EXPECT_EQ(err.find("Ошибка"), std::string::npos) << err;
    EXPECT_GE(run.afterSignal, 0.0);
    EXPECT_LT(run.afterSignal, 1.0);
    EXPECT_LT(run.maxRssKb, kToolRssBoundKb);
  }
}

}  // namespace
}  // namespace kvarol
