// Modem replies and modem strings over a real pseudo-terminal: decoding
// numeric result codes, and the order of silence and bytes in the escape
// sequence (the waits recorded instead of slept).
#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include "serial/com_port.h"
#include "serial/modem_io.h"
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
    uint8_t status;
    uint8_t code;  // 99: left as it was
  };
  const Case cases[] = {
      {"0\r", kIoDone, 0},
      {"0", kIoDone, 0},
      {"3\r", kIoDone, 3},
      {"7\r\n", kIoDone, 7},
      {"10\r", kIoDone, 10},
      {"12", kIoTimeout, 120},  // a two-digit code needs its carriage return
      {"OK\r", kIoDone, 161},   // text replies do not decode to 0
      {"123\r", kIoDone, 123},
      {"123", kIoTimeout, 123},
      {"300\r", kIoDone, 44},   // kept to 8 bits
      {"1234\r", kIoTimeout, 123},
      {"1234567", kIoTimeout, 99},  // seven characters: too long
      {"0\r0\r0\r0", kIoTimeout, 99},
      {"", kIoTimeout, 99},
  };
  ModemLine line;
  ASSERT_TRUE(line.port);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.reply));
    line.port->Purge(kPurgeInput);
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
  EXPECT_EQ(ReadModemReply(*line.port, code), kIoFailure);
  EXPECT_EQ(code, 99);
}

// Records each wait together with what the far end had received by then.
class RecordingSleeper : public Sleeper {
 public:
  explicit RecordingSleeper(PtyPair& pty) : pty_(pty) {}
  void SleepFor(std::chrono::milliseconds d) override {
    log.push_back("[" + pty_.Read(100ms, 20ms) + "]");
    log.push_back("wait " + std::to_string(d.count()));
  }
  std::vector<std::string> log;

 private:
  PtyPair& pty_;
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
    struct : Sleeper {
      std::vector<std::chrono::milliseconds>* waits;
      void SleepFor(std::chrono::milliseconds d) override { waits->push_back(d); }
    } sleeper;
    sleeper.waits = &waits;
    EXPECT_FALSE(SendModemString(*line.port, s, sleeper));
    // The escape stops at the failed write: the silence after it is not kept.
    EXPECT_EQ(waits.size(), s.empty() ? 1u : 0u);
  }
}

TEST(SteadySleeper, SleepsAtLeastTheAskedTime) {
  SteadySleeper sleeper;
  const auto t0 = std::chrono::steady_clock::now();
  sleeper.SleepFor(30ms);
  EXPECT_GE(std::chrono::steady_clock::now() - t0, 30ms);
}

}  // namespace
}  // namespace kvarol
