// The POSIX serial port on real pseudo-terminals: opening and its statuses,
// exclusive use, line settings, read time-outs, purge and modem lines.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "serial/com_port.h"
#include "app/messages.h"
#include "serial/line_clock.h"
#include "support/pty_pair.h"

namespace kvarol {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::unique_ptr<Port> OpenOk(const std::string& path, uint32_t baud = 2400) {
  OpenResult r = OpenDevice(path, baud);
  EXPECT_EQ(r.status, OpenStatus::Ok) << CauseText(r.error);
  return std::move(r.port);
}

// Runs `body` in a child process under the unprivileged user "nobody" and
// returns its exit code (the child reports failures by its exit code).
int RunAsNobody(const std::function<int()>& body) {
  const passwd* pw = ::getpwnam("nobody");
  if (!pw) return -2;
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::setgroups(0, nullptr) != 0 || ::setgid(pw->pw_gid) != 0 || ::setuid(pw->pw_uid) != 0) ::_exit(100);
    ::_exit(body());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(SerialPortOpen, SetsARawLineAtTheAskedSpeed) {
  for (const auto& [baud, speed] : {std::pair{2400u, B2400}, std::pair{9600u, B9600}}) {
    SCOPED_TRACE(baud);
    PtyPair pty;
    ASSERT_TRUE(pty.ok());
    auto port = OpenOk(pty.slavePath(), baud);
    ASSERT_TRUE(port);
    termios tio{};
    ASSERT_EQ(::tcgetattr(static_cast<PosixPort&>(*port).fd(), &tio), 0);
    EXPECT_EQ(::cfgetospeed(&tio), speed);
    EXPECT_EQ(::cfgetispeed(&tio), speed);
    EXPECT_EQ(tio.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(tio.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_NE(tio.c_cflag & CLOCAL, 0u);
    EXPECT_NE(tio.c_cflag & CREAD, 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP), 0u);
    EXPECT_EQ(tio.c_oflag & OPOST, 0u);
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
    EXPECT_EQ(port->ReadTimeoutMs(), 3000);
  }
}

TEST(SerialPortOpen, EveryByteValuePassesUnchangedBothWays) {
  // XON/XOFF (17, 19), CR/LF, NUL and 255 occur in archives.
  PtyPort line;
  ASSERT_TRUE(line.port) << line.error;
  PtyPair& pty = line.pty;
  auto& port = line.port;
  ASSERT_TRUE(port->SetReadTimeout(500));
  std::string all;
  for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));

  pty.Write(all);
  std::string got;
  uint8_t byte = 0;
  while (got.size() < all.size() && port->ReadByte(byte) == IoStatus::Done) got.push_back(static_cast<char>(byte));
  EXPECT_EQ(got, all);
  EXPECT_EQ(port->ReadByte(byte), IoStatus::Timeout) << "nothing echoed or added";

  ASSERT_TRUE(port->WriteAll(all));
  EXPECT_EQ(pty.Read(1000ms), all);
  EXPECT_EQ(port->WriteByte(19), IoStatus::Done);
  EXPECT_EQ(pty.Read(1000ms), "\x13");
}

TEST(SerialPortOpen, RefusesAPortThatIsAlreadyHeld) {
  // The advisory lock refuses a second open even to root, for whom the
  // terminal's exclusive flag does not count.
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  auto first = OpenOk(pty.slavePath());
  ASSERT_TRUE(first);
  OpenResult second = OpenDevice(pty.slavePath(), 2400);
  EXPECT_EQ(second.status, OpenStatus::NoHandle);
  EXPECT_EQ(second.port, nullptr);
  EXPECT_EQ(CauseText(second.error), "порт " + pty.slavePath() + " занят другой программой");

  first.reset();
  EXPECT_TRUE(OpenOk(pty.slavePath())) << "free again once closed";
}

TEST(SerialPortOpen, RefusesAPortLockedByAnotherProgram) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const int other = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(other, 0);
  ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(OpenDevice(pty.slavePath(), 2400).status, OpenStatus::NoHandle);
  ::close(other);
  EXPECT_TRUE(OpenOk(pty.slavePath()));
}

TEST(SerialPortOpen, ExclusiveFlagKeepsOtherUsersOutAndIsClearedOnClose) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  // The line outlives the port (as with the simulator holding it), so a
  // flag left behind would lock every later open out.
  PtyPair pty(/*holdSlave=*/true);
  ASSERT_TRUE(pty.ok());
  ASSERT_EQ(::chmod(pty.slavePath().c_str(), 0666), 0);
  const std::string path = pty.slavePath();
  auto tryOpen = [&] { return OpenDevice(path, 2400).status == OpenStatus::Ok ? 0 : 1; };
  {
    auto port = OpenOk(path);
    ASSERT_TRUE(port);
    EXPECT_EQ(RunAsNobody(tryOpen), 1) << "refused while held";
  }
  EXPECT_EQ(RunAsNobody(tryOpen), 0) << "open again after the close";
}

TEST(SerialPortOpen, PermissionErrorNamesTheDialoutGroup) {
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  const std::string path = pty.slavePath();
  const std::string expected = "нет прав на " + path + ": пользователь должен входить в группу dialout";
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(path.c_str(), 0600), 0);
    EXPECT_EQ(RunAsNobody([&] {
                OpenResult r = OpenDevice(path, 2400);
                return r.status == OpenStatus::NoHandle && !r.port && CauseText(r.error) == expected ? 0 : 1;
              }),
              0);
  } else {
    ASSERT_EQ(::chmod(path.c_str(), 0), 0);
    OpenResult r = OpenDevice(path, 2400);
    EXPECT_EQ(r.status, OpenStatus::NoHandle);
    EXPECT_EQ(CauseText(r.error), expected);
  }
}

TEST(SerialPortOpen, StatusesAndHandleState) {
  // Status 1 leaves no handle; 2 and 3 return the port open for the
  // caller to close.
  struct Case {
    const char* name;
    std::string device;
    uint32_t baud;
    OpenStatus status;
    bool handle;
  };
  const Case cases[] = {
      {"no such device", "/dev/kvarol-no-such-tty", 2400, OpenStatus::NoHandle, false},
      {"not a terminal", "/dev/null", 2400, OpenStatus::GetStateFailed, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OpenResult r = OpenDevice(c.device, c.baud);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.port != nullptr, c.handle);
    EXPECT_FALSE(r.error.empty());
  }
  PtyPair pty;
  ASSERT_TRUE(pty.ok());
  OpenResult odd = OpenDevice(pty.slavePath(), 1234);
  EXPECT_EQ(odd.status, OpenStatus::SetStateFailed);
  EXPECT_NE(odd.port, nullptr);
  odd.port.reset();
  EXPECT_TRUE(OpenOk(pty.slavePath())) << "the refused speed released the port";
}

TEST(SerialPortOpen, PortNumbersOutsideTheRangeAreRefused) {
  PosixPortOpener opener("/nonexistent-start-dir");
  for (const int n : {0, -1, 256}) {
    OpenResult r = opener.Open(n, 2400);
    EXPECT_EQ(r.status, OpenStatus::NoHandle) << n;
    EXPECT_EQ(r.port, nullptr);
  }
}

TEST(SerialPortRead, TimeOutOnlyWhenNothingComes) {
  // Whole tenths of a second are timed by the driver, other values in
  // poll: both must behave alike.
  for (const auto& [shortMs, longMs] : {std::pair{200, 3000}, std::pair{150, 2950}}) {
    SCOPED_TRACE(shortMs);
    PtyPort line;
    ASSERT_TRUE(line.port) << line.error;
    PtyPair& pty = line.pty;
    auto& port = line.port;
    ASSERT_TRUE(port->SetReadTimeout(shortMs));

    uint8_t byte = 42;
    auto t0 = Clock::now();
    EXPECT_EQ(port->ReadByte(byte), IoStatus::Timeout);
    auto waited = Clock::now() - t0;
    EXPECT_GE(waited, std::chrono::milliseconds(shortMs));
    EXPECT_LT(waited, 2000ms);
    EXPECT_EQ(byte, 42) << "destination unchanged";

    // A byte already waiting: no wait for the time-out.
    ASSERT_TRUE(port->SetReadTimeout(longMs));
    pty.Write("A");
    t0 = Clock::now();
    EXPECT_EQ(port->ReadByte(byte), IoStatus::Done);
    EXPECT_EQ(byte, 'A');
    EXPECT_LT(Clock::now() - t0, 1500ms);

    // A byte arriving during the wait ends it.
    std::thread sender([&] {
      std::this_thread::sleep_for(150ms);
      pty.Write("B");
    });
    t0 = Clock::now();
    EXPECT_EQ(port->ReadByte(byte), IoStatus::Done);
    waited = Clock::now() - t0;
    sender.join();
    EXPECT_EQ(byte, 'B');
    EXPECT_GE(waited, 140ms);
    EXPECT_LT(waited, 2000ms);
  }
}

TEST(SerialPortRead, ReadRightAfterOpenWaitsTheOpenTimeOut) {
  PtyPort line;
  ASSERT_TRUE(line.port) << line.error;
  auto& port = line.port;
  uint8_t byte = 0;
  const auto t0 = Clock::now();
  EXPECT_EQ(port->ReadByte(byte), IoStatus::Timeout);
  const auto waited = Clock::now() - t0;
  EXPECT_GE(waited, 3000ms);
  EXPECT_LT(waited, 6000ms);
}

TEST(SerialPortRead, PurgeDiscardsWaitingInput) {
  PtyPort line;
  ASSERT_TRUE(line.port) << line.error;
  PtyPair& pty = line.pty;
  auto& port = line.port;
  ASSERT_TRUE(port->SetReadTimeout(100));
  pty.Write("stale");
  std::this_thread::sleep_for(50ms);
  ASSERT_TRUE(port->Purge(Direction::Input));
  uint8_t byte = 0;
  EXPECT_EQ(port->ReadByte(byte), IoStatus::Timeout);
  // Bytes that came in together with one already read are discarded too.
  pty.Write("xyz");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(port->ReadByte(byte), IoStatus::Done);
  EXPECT_EQ(byte, 'x');
  ASSERT_TRUE(port->Purge(Direction::Input));
  EXPECT_EQ(port->ReadByte(byte), IoStatus::Timeout);
  // A purge of the output only keeps them.
  pty.Write("pq");
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(port->ReadByte(byte), IoStatus::Done);
  ASSERT_TRUE(port->Purge(Direction::Output));
  EXPECT_EQ(port->ReadByte(byte), IoStatus::Done);
  EXPECT_EQ(byte, 'q');
}

TEST(SerialPortLines, PseudoTerminalReportsCarrierPresent) {
  PtyPort line;
  ASSERT_TRUE(line.port) << line.error;
  auto& port = line.port;
  EXPECT_TRUE(port->CarrierDetected());
}

TEST(SerialPortLines, HungUpLineIsAFailureNotATimeOut) {
  for (const int timeoutMs : {2000, 1999}) {
    SCOPED_TRACE(timeoutMs);
    PtyPort line;
    ASSERT_TRUE(line.port) << line.error;
    auto& port = line.port;
    ASSERT_TRUE(port->SetReadTimeout(timeoutMs));
    line.pty.HangUp();
    uint8_t byte = 0;
    const auto t0 = Clock::now();
    EXPECT_EQ(port->ReadByte(byte), IoStatus::Failure);
    EXPECT_LT(Clock::now() - t0, 1500ms) << "no wait for the time-out";
    EXPECT_FALSE(port->LastError().empty());
    EXPECT_EQ(port->WriteByte(33), IoStatus::Failure);
    EXPECT_FALSE(port->WriteAll("AT\r"));
  }
}

}  // namespace
}  // namespace kvarol

namespace kvarol {
namespace {

// A cancel wakes a read, a write and a sleep within the 50 ms a job is
// allowed, whatever time-out is in force; a cancelled job is handed no
// more bytes even from a line that keeps sending.
TEST(SerialPortCancel, WakesEveryWaitOfAJob) {
  using namespace std::chrono_literals;
  for (const int timeoutMs : {3000, 2999}) {  // the driver's time-out and poll's
    SCOPED_TRACE(timeoutMs);
    PtyPort line(2400, timeoutMs);
    ASSERT_TRUE(line.port) << line.error;
    CancelToken cancel;
    line.port->SetCancel(&cancel);
    std::thread canceller([&] {
      std::this_thread::sleep_for(100ms);
      cancel.Cancel();
    });
    const auto t0 = std::chrono::steady_clock::now();
    uint8_t byte = 0;
    EXPECT_EQ(line.port->ReadByte(byte), IoStatus::Cancelled);
    const auto took = std::chrono::steady_clock::now() - t0;
    canceller.join();
    EXPECT_LT(took, 150ms);
    line.pty.Write("abc");
    std::this_thread::sleep_for(30ms);
    EXPECT_EQ(line.port->ReadByte(byte), IoStatus::Cancelled);
    EXPECT_EQ(line.port->WriteByte(1), IoStatus::Cancelled);
    // Shielded again (the orderly end of a job), the line is as it was.
    line.port->SetCancel(nullptr);
    EXPECT_EQ(line.port->ReadByte(byte), IoStatus::Done);
    EXPECT_EQ(byte, 'a');
    EXPECT_EQ(line.port->WriteByte(1), IoStatus::Done);
  }
}

TEST(SteadyLineClockCancel, ASleepEndsAtTheCancel) {
  using namespace std::chrono_literals;
  SteadyLineClock clock;
  CancelToken cancel;
  std::thread canceller([&] {
    std::this_thread::sleep_for(50ms);
    cancel.Cancel();
  });
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_FALSE(clock.WaitFor(10s, &cancel));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 100ms + 50ms);
  canceller.join();
  cancel.Reset();
  EXPECT_TRUE(clock.WaitFor(1ms, &cancel));
}

}  // namespace
}  // namespace kvarol
