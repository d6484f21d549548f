// Block reads (Port::ReadBytes) on a real pseudo-terminal and a real TCP
// connection: the read time-out between two bytes whatever the gathering
// of bytes does, purge and cancel with bytes held in the port, the trace
// of a block, and the archive block loop that reads through them.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/messages.h"
#include "exchange/archive_readout.h"
#include "kit/loopback_server.h"
#include "serial/com_port.h"
#include "serial/line_trace.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace kvarol {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// What the far end sends: each step after a pause (ms) from the one before.
struct Step {
  int afterMs;
  std::string bytes;
};
using Plan = std::vector<Step>;

void Play(const Plan& plan, const std::function<bool(const std::string&)>& send) {
  for (const Step& s : plan) {
    std::this_thread::sleep_for(std::chrono::milliseconds(s.afterMs));
    if (!send(s.bytes)) return;
  }
}

// A line at 9600 Bd whose far end plays a plan from its opening on: a
// pseudo-terminal, or a raw TCP server.
class PlayedLine {
 public:
  PlayedLine(bool network, int timeoutMs, Plan plan) {
    if (network) {
      // The plan starts when the port says it is open: the opening's
      // purge must not race the first bytes (a slow, sanitized build
      // loses that race).
      server_ = std::make_unique<LoopbackServer>([plan](ServerConnection& c) {
        if (c.Receive(5000).empty()) return;
        Play(plan, [&c](const std::string& b) { return c.Send(b); });
        c.Hold();
      });
      OpenResult r = OpenDevice(server_->Url(false), 9600);
      if (r.status != OpenStatus::Ok) {
        error = CauseText(r.error);
        return;
      }
      port = std::move(r.port);
      port->WriteByte(0);
    } else {
      pty_ = std::make_unique<PtyPort>(9600);
      if (!pty_->port) {
        error = pty_->error;
        return;
      }
      port = std::move(pty_->port);
      player_ = std::thread([this, plan] {
        Play(plan, [this](const std::string& b) {
          pty_->pty.Write(b);
          return true;
        });
      });
    }
    port->SetReadTimeout(timeoutMs);
  }
  ~PlayedLine() {
    if (player_.joinable()) player_.join();
    port.reset();
  }

  std::unique_ptr<Port> port;
  std::string error;

 private:
  std::unique_ptr<LoopbackServer> server_;
  std::unique_ptr<PtyPort> pty_;
  std::thread player_;
};

std::string Bytes(size_t n, char first = 'a') {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += char(first + i % 26);
  return s;
}

std::string Read(Port& port, size_t n, IoStatus& status) {
  std::string got(n, '\0');
  size_t count = 0;
  status = port.ReadBytes(reinterpret_cast<uint8_t*>(got.data()), n, count);
  got.resize(count);
  return got;
}

// A pause between two bytes ends the block only when it is longer than the
// time-out, wherever it falls: after a gathering that was complete, inside
// one that was not, before the first byte; the bytes got before it are
// handed out, and those after it are there for the next read.
TEST(BlockRead, GapShorterOrLongerThanTheTimeOut) {
  struct Case {
    const char* what;
    Plan plan;
    size_t want;
    size_t got;  // before the block ended; == want: Done
  };
  const std::string head = Bytes(20), tail = Bytes(20, 'A');
  Plan paced;
  for (char c : Bytes(40)) paced.push_back({1, std::string(1, c)});
  const Case cases[] = {
      {"shorter gap after many bytes", {{0, head}, {120, tail}}, 40, 40},
      {"longer gap after many bytes", {{0, head}, {350, tail}}, 40, 20},
      {"shorter gap after a few bytes", {{0, "abc"}, {120, tail}}, 23, 23},
      {"longer gap after a few bytes", {{0, "abc"}, {350, tail}}, 23, 3},
      {"first byte late, within the time-out", {{120, head}}, 20, 20},
      {"nothing at all", {}, 10, 0},
      {"paced byte by byte", paced, 40, 40},
  };
  for (const bool network : {false, true}) {
    for (const int timeoutMs : {200, 190}) {  // the driver's tenths and poll's
      for (const Case& c : cases) {
        SCOPED_TRACE(std::string(network ? "tcp, " : "pty, ") + std::to_string(timeoutMs) + " ms, " + c.what);
        PlayedLine line(network, timeoutMs, c.plan);
        ASSERT_TRUE(line.port) << line.error;
        std::string sent;
        for (const Step& s : c.plan) sent += s.bytes;
        IoStatus status{};
        const auto t0 = Clock::now();
        const std::string got = Read(*line.port, c.want, status);
        const auto took = Clock::now() - t0;
        EXPECT_EQ(status, c.got == c.want ? IoStatus::Done : IoStatus::Timeout);
        EXPECT_EQ(got, sent.substr(0, c.got));
        if (c.got < c.want) {
          EXPECT_GE(took, std::chrono::milliseconds(timeoutMs));
          // What came after the pause is read next.
          const std::string rest = sent.substr(c.got);
          if (!rest.empty()) {
            line.port->SetReadTimeout(1000);
            EXPECT_EQ(Read(*line.port, rest.size(), status), rest);
            EXPECT_EQ(status, IoStatus::Done);
          }
        }
      }
    }
  }
}

// Bytes the port took in beyond those asked for are gone after a purge of
// the input, and only those.
TEST(BlockRead, PurgeDropsBytesHeldInThePort) {
  for (const bool network : {false, true}) {
    SCOPED_TRACE(network ? "tcp" : "pty");
    PlayedLine line(network, 1000, {{0, "stale-bytes-0123456789"}, {300, "new"}});
    ASSERT_TRUE(line.port) << line.error;
    std::this_thread::sleep_for(50ms);
    IoStatus status{};
    EXPECT_EQ(Read(*line.port, 5, status), "stale");
    ASSERT_TRUE(line.port->Purge(Direction::Input));
    EXPECT_EQ(Read(*line.port, 3, status), "new");
    EXPECT_EQ(status, IoStatus::Done);
  }
}

// A cancel ends a block read that waits for the rest at once, whatever
// the time-out; the bytes got before it are handed out.
TEST(BlockRead, CancelEndsTheWaitForTheRest) {
  for (const bool network : {false, true}) {
    for (const int timeoutMs : {3000, 2999}) {
      SCOPED_TRACE(std::string(network ? "tcp, " : "pty, ") + std::to_string(timeoutMs));
      PlayedLine line(network, timeoutMs, {{0, "0123456789"}});
      ASSERT_TRUE(line.port) << line.error;
      CancelToken cancel;
      line.port->SetCancel(&cancel);
      std::thread canceller([&] {
        std::this_thread::sleep_for(150ms);
        cancel.Cancel();
      });
      IoStatus status{};
      const auto t0 = Clock::now();
      EXPECT_EQ(Read(*line.port, 100, status), "0123456789");
      const auto took = Clock::now() - t0;
      canceller.join();
      EXPECT_EQ(status, IoStatus::Cancelled);
      EXPECT_LT(took, 1000ms) << "woken by the cancel, not the time-out";
      line.port->SetCancel(nullptr);
    }
  }
}

// The trace of a block read holds the same bytes in the same order, lines
// of at most 32 bytes, and the same events as reading byte by byte.
TEST(BlockRead, TraceHoldsWhatByteByByteReadingWrites) {
  const std::string sent = Bytes(72);
  struct Traced {
    std::string received;  // the bytes of the "<" lines, as written
    std::vector<std::string> events;
  };
  auto traceOf = [&](bool block) {
    Traced t;
    TempDir dir;
    PlayedLine line(false, 200, {{0, sent}});
    EXPECT_TRUE(line.port) << line.error;
    if (!line.port) return t;
    auto trace = LineTrace::Create(dir.file("line.log"), CauseText, nullptr);
    trace->Opened("pty", 9600);
    TracedPort port(std::move(line.port), trace);
    std::this_thread::sleep_for(50ms);
    IoStatus status{};
    if (block) {
      EXPECT_EQ(Read(port, 70, status), sent.substr(0, 70));
      EXPECT_EQ(Read(port, 5, status), sent.substr(70));
      EXPECT_EQ(status, IoStatus::Timeout);
    } else {
      uint8_t byte = 0;
      for (int i = 0; i < 72; ++i) EXPECT_EQ(port.ReadByte(byte), IoStatus::Done);
      EXPECT_EQ(port.ReadByte(byte), IoStatus::Timeout);
    }
    trace->Stop();
    std::istringstream in(ReadFile(dir.file("line.log")));
    std::string l;
    while (std::getline(in, l)) {
      const std::string text = l.substr(11);  // after the time stamp
      if (text.rfind("< ", 0) == 0) {
        EXPECT_LE(text.size(), 1 + 3 * LineTrace::kLineBytes) << l;
        t.received += text.substr(1);
      } else {
        t.events.push_back(text);
      }
    }
    return t;
  };
  std::string hex;
  for (const char c : sent) {
    char b[4];
    std::snprintf(b, sizeof b, " %02X", uint8_t(c));
    hex += b;
  }
  const Traced bytewise = traceOf(false), blockwise = traceOf(true);
  EXPECT_EQ(bytewise.received, hex);
  EXPECT_EQ(blockwise.received, hex);
  EXPECT_EQ(blockwise.events, bytewise.events);
  EXPECT_EQ(blockwise.events, (std::vector<std::string>{"open pty 9600 8N1", "timeout 200 ms"}));
}

// The archive block loop over a block read: every byte stored in order,
// progress at the same fiftieths as byte by byte, and the same end when
// the block stops coming.
TEST(ArchiveBlockRead, ProgressAndEndAsByteByByte) {
  struct Case {
    uint16_t size;
    uint32_t from;      // 2: the modem's, whose first byte came before
    size_t pauseAfter;  // bytes sent before a pause longer than the time-out; 0: none
  };
  const Case cases[] = {
      {1026, 1, 0}, {1026, 2, 0}, {40, 1, 0}, {1026, 1, 500}, {3000, 1, 1300}, {60000, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.size) + " from " + std::to_string(c.from) + " pause after " +
                 std::to_string(c.pauseAfter));
    std::string block;
    for (uint32_t k = c.from; k <= c.size; ++k) block += char(k * 7 + 3);
    Plan plan{{0, block}};
    if (c.pauseAfter) plan = {{0, block.substr(0, c.pauseAfter)}, {400, block.substr(c.pauseAfter)}};
    PlayedLine line(false, 200, plan);
    ASSERT_TRUE(line.port) << line.error;
    std::string stored;
    std::vector<uint32_t> told;
    BlockSoFar so;
    const BlockEnd end = ReadArchiveBlock(
        *line.port, c.from, c.size, so, [&](uint8_t b) { return stored += char(b), true; },
        [&](uint32_t done, uint32_t total) {
          EXPECT_EQ(total, c.size);
          told.push_back(done);
        },
        nullptr);
    const uint32_t read = c.pauseAfter ? uint32_t(c.from - 1 + c.pauseAfter) : c.size;
    EXPECT_EQ(end, c.pauseAfter ? BlockEnd::Timeout : BlockEnd::Complete);
    EXPECT_EQ(so.bytesRead, read);
    EXPECT_EQ(stored, block.substr(0, std::min<uint32_t>(read, c.size - 1) - (c.from - 1)));
    EXPECT_EQ(so.last, uint8_t(block[read - c.from]));
    uint8_t sum = 0;
    for (const char b : stored) sum = uint8_t(sum + uint8_t(b));
    EXPECT_EQ(so.sum, sum);
    std::vector<uint32_t> want;
    const uint32_t divisor = ProgressDivisor(c.size);
    for (uint32_t k = c.from; divisor && k <= read; ++k)
      if (k % divisor == 0) want.push_back(k);
    EXPECT_EQ(told, want);
  }
}

}  // namespace
}  // namespace kvarol
