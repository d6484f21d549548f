// The current-values poll against a line that holds bytes up: the frames
// keep their boundaries when a reply is cut for longer than the read
// time-out and its rest comes late, behind the replies to the repeated
// requests. Time is virtual: a read moves the clock on to the byte it
// takes or to the end of its time-out.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <vector>

#include "exchange/direct_jobs.h"
#include "exchange/protocol.h"
#include "kit/fake_instrument.h"
#include "kit/test_clocks.h"

namespace kvarol {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// One byte at 2400 bit/s, start and stop bits included (rounded).
constexpr milliseconds kByteTime{4};

// A line in virtual time: bytes arrive one after another, each at its
// moment, never before the one sent ahead of it; a read waits for the next
// byte up to the port's time-out.
class TimedLine : public Port {
 public:
  explicit TimedLine(ManualClock& clock) : clock_(clock) {}

  bool SetReadTimeout(int ms) override {
    timeoutMs_ = ms;
    return true;
  }
  int ReadTimeoutMs() const override { return timeoutMs_; }
  IoStatus ReadByte(uint8_t& byte) override {
    const auto limit = clock_.Now() + milliseconds(timeoutMs_);
    if (incoming_.empty() || incoming_.front().at > limit) {
      MoveTo(limit);
      return IoStatus::Timeout;
    }
    MoveTo(incoming_.front().at);
    byte = incoming_.front().byte;
    incoming_.pop_front();
    return IoStatus::Done;
  }
  IoStatus WriteByte(uint8_t byte) override {
    written.push_back(byte);
    if (respond) respond(byte);
    return IoStatus::Done;
  }
  bool WriteAll(std::string_view data) override {
    for (char c : data) WriteByte(uint8_t(c));
    return true;
  }
  bool Purge(Direction direction) override {
    if (direction == Direction::Output) return true;
    while (!incoming_.empty() && incoming_.front().at <= clock_.Now()) incoming_.pop_front();
    return true;
  }
  bool CarrierDetected() override { return true; }

  // Bytes that start to arrive at `from`, behind whatever the line still
  // carries.
  void Send(const uint8_t* bytes, size_t count, LineClock::TimePoint from) {
    for (size_t i = 0; i < count; ++i) {
      last_ = std::max(from, last_ + kByteTime);
      incoming_.push_back({last_, bytes[i]});
    }
  }

  std::function<void(uint8_t)> respond;
  std::vector<uint8_t> written;

 private:
  struct Arrival {
    LineClock::TimePoint at;
    uint8_t byte;
  };
  void MoveTo(LineClock::TimePoint t) {
    if (t > clock_.Now()) clock_.Advance(std::chrono::duration_cast<milliseconds>(t - clock_.Now()));
  }

  ManualClock& clock_;
  int timeoutMs_ = 3000;
  std::deque<Arrival> incoming_;
  LineClock::TimePoint last_{};
};

// The instrument at the far end: 33 is answered with its identification,
// each 31 with value frame n (first value n, counted from 1). The reply
// to the request numbered `cutRequest` loses its last four bytes in the
// line for `hold`.
struct Instrument {
  Instrument(TimedLine& line, ManualClock& clock) : line(line), clock(clock) {
    line.respond = [this](uint8_t b) { Answer(b); };
  }
  void Answer(uint8_t request) {
    const auto from = clock.Now() + 10ms;
    if (request == kRequestIdent) {
      const Frame7 ident = ValueFrame(4.0f, 200.0f);
      line.Send(ident.data() + 1, 7, from);
      return;
    }
    if (request != kRequestValues) return;
    ++valueRequests;
    const Frame7 f = ValueFrame(float(valueRequests), 0.5f);
    if (valueRequests == cutRequest) {
      line.Send(f.data() + 1, 3, from);
      line.Send(f.data() + 4, 4, from + hold);
    } else {
      line.Send(f.data() + 1, 7, from);
    }
  }

  TimedLine& line;
  ManualClock& clock;
  int cutRequest = 0;
  milliseconds hold{0};
  int valueRequests = 0;
};

// The values shown, by their frame number; the poll is stopped once
// `enough` have been shown.
struct ShownValues : JobEvents {
  explicit ShownValues(CancelToken& cancel, size_t enough) : cancel(cancel), enough(enough) {}
  bool Ask(Question) override { return false; }
  void Values(float a, float b) override {
    frames.push_back(a);
    EXPECT_FLOAT_EQ(b, 0.5f) << "a frame put together from two replies";
    if (frames.size() == enough) cancel.Cancel();
  }
  CancelToken& cancel;
  size_t enough;
  std::vector<float> frames;
};

TEST(ValuesPollTest, AReplyCutForLongerThanTheReadTimeoutDoesNotEndTheReception) {
  struct Case {
    const char* name;
    bool overModem;
    int readTimeoutMs;
    milliseconds hold;
  };
  // The rest of the second reply comes when the read that waited for it
  // has given up: directly with the 3000 ms time-out of an opened port
  // (the read begins a period after the request), over modems with the
  // call's 200 ms.
  const Case cases[] = {
      {"direct", false, 3000, 4500ms},
      {"over modems", true, 200, 3500ms},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    TimedLine line(clock);
    line.SetReadTimeout(c.readTimeoutMs);
    Instrument instrument(line, clock);
    instrument.cutRequest = 2;
    instrument.hold = c.hold;
    CancelToken cancel;
    ShownValues shown(cancel, 4);

    line.WriteByte(c.overModem ? kRequestIdent : kRequestValues);
    const PollEnd end = PollValues(line, 3, c.overModem, clock, cancel, shown);

    EXPECT_EQ(end.outcome.status, Status::Cancelled) << "the poll ended by itself";
    ASSERT_FALSE(shown.frames.empty());
    EXPECT_FLOAT_EQ(shown.frames.front(), 1.0f);
    for (size_t i = 1; i < shown.frames.size(); ++i) {
      EXPECT_GT(shown.frames[i], shown.frames[i - 1]);
      EXPECT_NE(shown.frames[i], 2.0f) << "the cut frame was shown";
    }
    EXPECT_EQ(line.ReadTimeoutMs(), c.readTimeoutMs);
  }
}

// A line that never falls silent (a wrong device chattering) still ends
// the poll with the count of damaged frames: the wait for silence before
// a repeated request is bounded.
TEST(ValuesPollTest, ALineThatKeepsSendingEndsThePollAsCorrupt) {
  ManualClock clock;
  TimedLine line(clock);
  const auto start = clock.Now();
  std::vector<uint8_t> chatter(6000, 0x55);
  for (size_t i = 0; i < chatter.size(); ++i) line.Send(&chatter[i], 1, start + milliseconds(100 * i));
  CancelToken cancel;
  ShownValues shown(cancel, 1);

  line.WriteByte(kRequestValues);
  const PollEnd end = PollValues(line, 3, false, clock, cancel, shown);

  EXPECT_EQ(end.outcome.status, Status::Corrupt);
  EXPECT_TRUE(shown.frames.empty());
  EXPECT_EQ(line.written, (std::vector<uint8_t>{31, 31, 31}));
  EXPECT_LT(clock.Now() - start, 60s) << "the poll waited for the line to fall silent";
}

}  // namespace
}  // namespace kvarol
