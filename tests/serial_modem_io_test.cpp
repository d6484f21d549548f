// Modem replies and modem strings over a real pseudo-terminal: decoding
// numeric result codes, and the order of silence and bytes in the escape
// sequence (the waits recorded instead of slept).
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "serial/com_port.h"
#include "exchange/line_drain.h"
#include "modem/modem_commands.h"
#include "serial/modem_io.h"
#include "kit/test_clocks.h"
#include "support/pty_pair.h"

namespace kvarol {
namespace {

using namespace std::chrono_literals;

// A port on a pseudo-terminal with a short time-out: every reply ends with
// one.
struct ModemLine : PtyPort {
  ModemLine() : PtyPort(2400, 100) {}
};

TEST(ReadModemReply, DecodesNumericResultCodes) {
  struct Case {
    std::string reply;
    IoStatus status;
    uint8_t code;  // 99: left as it was
  };
  const Case cases[] = {
      {"0\r", IoStatus::Done, 0},
      {"0", IoStatus::Done, 0},
      {"3\r", IoStatus::Done, 3},
      {"7\r\n", IoStatus::Done, 7},
      {"10\r", IoStatus::Done, 10},
      {"12", IoStatus::Timeout, 120},  // a two-digit code needs its carriage return
      {"OK\r", IoStatus::Done, 161},   // text replies do not decode to 0
      {"123\r", IoStatus::Done, 123},
      {"123", IoStatus::Timeout, 123},
      {"300\r", IoStatus::Done, 44},   // kept to 8 bits
      {"1234\r", IoStatus::Timeout, 123},
      {"1234567", IoStatus::Timeout, 99},  // seven characters: too long
      {"0\r0\r0\r0", IoStatus::Timeout, 99},
      {"", IoStatus::Timeout, 99},
  };
  ModemLine line;
  ASSERT_TRUE(line.port);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.reply));
    line.port->Purge(Direction::Input);
    line.pty.Write(c.reply);
    uint8_t code = 99;
    EXPECT_EQ(ReadModemReply(*line.port, code), c.status);
    EXPECT_EQ(code, c.code);
  }
}

TEST(ReadModemReply, FailureOfTheFirstReadIsReported) {
  ModemLine line;
  ASSERT_TRUE(line.port);
  line.pty.HangUp();
  uint8_t code = 99;
  EXPECT_EQ(ReadModemReply(*line.port, code), IoStatus::Failure);
  EXPECT_EQ(code, 99);
}

// Records each wait together with what the far end had received by then.
class RecordingSleeper : public ManualClock {
 public:
  explicit RecordingSleeper(PtyPair& pty) {
    onWait = [this, &pty](std::chrono::milliseconds d) {
      log.push_back("[" + pty.Read(100ms, 20ms) + "]");
      log.push_back("wait " + std::to_string(d.count()));
    };
  }
  std::vector<std::string> log;
};

TEST(SendModemString, EscapeSequenceIsThreePlusBackToBackBetweenSilences) {
  for (const std::string s : {"", "\r", "A"}) {
    SCOPED_TRACE(testing::PrintToString(s));
    ModemLine line;
    ASSERT_TRUE(line.port);
    RecordingSleeper sleeper(line.pty);
    EXPECT_TRUE(SendModemString(*line.port, s, sleeper));
    sleeper.log.push_back("[" + line.pty.Read(50ms) + "]");
    EXPECT_EQ(sleeper.log, (std::vector<std::string>{"[]", "wait 1100", "[+++]", "wait 1100", "[]"}));
  }
}

TEST(SendModemString, CommandIsWrittenWholeWithoutWaits) {
  ModemLine line;
  ASSERT_TRUE(line.port);
  RecordingSleeper sleeper(line.pty);
  EXPECT_TRUE(SendModemString(*line.port, "AT E0 Q0 V0 X4\r", sleeper));
  EXPECT_TRUE(sleeper.log.empty());
  EXPECT_EQ(line.pty.Read(1000ms), "AT E0 Q0 V0 X4\r");
}

TEST(SendModemString, WriteFailureIsFalse) {
  for (const std::string s : {"", "AT H0\r"}) {
    SCOPED_TRACE(testing::PrintToString(s));
    ModemLine line;
    ASSERT_TRUE(line.port);
    line.pty.HangUp();
    std::vector<std::chrono::milliseconds> waits;
    ManualClock sleeper;
    sleeper.onWait = [&waits](std::chrono::milliseconds d) { waits.push_back(d); };
    EXPECT_FALSE(SendModemString(*line.port, s, sleeper));
    // The escape stops at the failed write: the silence after it is not kept.
    EXPECT_EQ(waits.size(), s.empty() ? 1u : 0u);
  }
}

TEST(SteadyLineClock, SleepsAtLeastTheAskedTime) {
  SteadyLineClock clock;
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_TRUE(clock.WaitFor(30ms, nullptr));
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);
}

}  // namespace
}  // namespace kvarol

namespace kvarol {
namespace {

// The reply to the initialisation is drained until the line is silent; a
// line that never is (bytes every 100 ms, 1000 ms read time-out) still ends
// the drain at its bound of 256 bytes or 2 s.
TEST(DrainReplies, ABusyLineEndsTheDrainAtItsBounds) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    std::chrono::milliseconds every;
    size_t burst;
    std::chrono::milliseconds atMost;
  };
  const Case cases[] = {
      {"a byte every 100 ms", 100ms, 1, kDrainLimitTime + 300ms},
      {"bursts of 64 bytes", 50ms, 64, 1000ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PtyPort line(2400, 1000);
    ASSERT_TRUE(line.port) << line.error;
    std::atomic<bool> stop{false};
    std::thread chatter([&] {
      while (!stop) {
        line.pty.Write(std::string(c.burst, 'x'));
        std::this_thread::sleep_for(c.every);
      }
    });
    SteadyLineClock clock;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(DrainReplies(*line.port, clock), IoStatus::Done);
    const auto took = std::chrono::steady_clock::now() - t0;
    stop = true;
    chatter.join();
    EXPECT_LT(took, c.atMost);
  }
}

}  // namespace
}  // namespace kvarol
