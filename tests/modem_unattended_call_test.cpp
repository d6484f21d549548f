// The call as the poller runs it, with nobody at the modem: the redials of
// a busy number are bounded, and a line that drops once the transfer began
// is told from an adapter that never answered. The job runs alone on the
// line worker over the scripted modem and adapter, on virtual time; the
// same scripts without the bounds behave as the window's call always did.
#include "modem_fixture.h"

namespace kvarol {
namespace {

using namespace std::chrono_literals;

class UnattendedCallTest : public ModemFixture {
 protected:
  // Every question answered "no", as the poller's lines answer.
  struct NoOperator : JobEvents {
    bool Ask(Question) override { return false; }
  };

  // Runs the archive call with the poller's bounds (or, with none, as the
  // window asks for it) and waits for its end.
  CallResult Call(std::optional<int> busyRedials, bool tellDrops) {
    CallRequest req;
    req.kind = 1;
    req.archiveSize = state().ArchiveSize;
    req.portNumber = 1;
    req.line.phoneNumber = "1234567";
    req.pendingRequest = kRequestIdCode;
    req.dataFilePath = dir.file("call.dat");
    req.busyRedials = busyRedials;
    req.tellDrops = tellDrops;
    auto done = std::make_shared<std::promise<CallResult>>();
    std::future<CallResult> result = done->get_future();
    NoOperator op;
    std::atomic<CallEnd> end{CallEnd::Stop};
    EXPECT_TRUE(rig->worker.Start([&, done](Line& l) { done->set_value(RunModemCall(l, req, end, op, clock, wallClock)); }));
    const CallResult r = result.get();
    rig->worker.WaitIdle();
    return r;
  }

  // The line drops once the adapter has taken `request` (85 the identifier
  // code, 30 the archive): what it sent for it still comes, then nothing;
  // the carrier goes with it unless the port has no carrier line.
  void DropAfter(uint8_t request, bool carrierGoes) {
    auto inner = line->respond;
    line->respond = [this, inner, request, carrierGoes](uint8_t b, std::deque<int>& rx) {
      const bool taken = modem.dataMode && adapter.requestMode && b == request;
      inner(b, rx);
      if (!taken) return;
      adapter.silent = true;
      if (carrierGoes) line->carrier = false;
    };
  }
};

TEST_F(UnattendedCallTest, ABusyNumberIsRedialledAsOftenAsTheBoundAllows) {
  // `n` busy results, then `then` (nothing: silence).
  auto busy = [](int n, std::string then = {}) {
    std::vector<std::string> r(size_t(n), "7\r");
    if (!then.empty()) r.push_back(then);
    return r;
  };
  struct Case {
    const char* name;
    std::vector<std::string> results;  // one per dial; none left: silence
    std::optional<int> bound;
    Status status;
    int dials;
  } cases[] = {
      {"always busy, three redials", busy(10), 3, Status::Busy, 4},
      {"always busy, no redial", busy(10), 0, Status::Busy, 1},
      {"busy twice, then connected", busy(2, "1\r"), 2, Status::Ok, 3},
      // The window's rule: a busy number is redialled without end.
      {"busy twenty times, no bound", busy(20, "1\r"), std::nullopt, Status::Ok, 21},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    modem.dialResults.assign(c.results.begin(), c.results.end());
    const CallResult r = Call(c.bound, true);
    EXPECT_EQ(r.outcome.status, c.status);
    EXPECT_EQ(modem.dials, c.dials);
    EXPECT_EQ(line->open, 0) << "the modem is let go (DTR dropped with the port)";
    if (c.status == Status::Busy) {
      EXPECT_FALSE(Contains("+++")) << "no connection to leave";
      EXPECT_FALSE(std::filesystem::exists(dir.file("call.dat")));
    }
  }
}

// Where the line falls silent, and what the call ends as: for the poller
// (drops told) and for the window (as it always was).
TEST_F(UnattendedCallTest, ALineThatDropsMidTransferIsNoSilentAdapter) {
  struct Case {
    const char* name;
    int request;         // the request after which the line drops; -1: the adapter never answers
    int archiveBytes;    // of the block sent before the drop (request 30)
    bool carrierGoes;    // false: no carrier line, or one that stays
    Status poller, window;
  } cases[] = {
      {"adapter never answers", -1, -1, false, Status::AdapterSilent, Status::AdapterSilent},
      {"after 100 archive bytes, no carrier line", kRequestArchiveAlt, 100, false, Status::Dropped,
       Status::AdapterSilent},
      {"after 100 archive bytes, carrier gone", kRequestArchiveAlt, 100, true, Status::CarrierLost,
       Status::CarrierLost},
      {"after the archive request, nothing of it came", kRequestArchiveAlt, 0, false, Status::Dropped,
       Status::AdapterSilent},
      {"after the identifier code, no carrier line", kRequestIdCode, -1, false, Status::Dropped,
       Status::AdapterSilent},
      {"after the identifier code, carrier gone", kRequestIdCode, -1, true, Status::CarrierLost,
       Status::AdapterSilent},
  };
  for (const Case& c : cases) {
    for (const bool tellDrops : {true, false}) {
      SCOPED_TRACE(std::string(c.name) + (tellDrops ? ", poller" : ", window"));
      Reset();
      modem.dialResults = {"1\r"};
      if (c.request < 0)
        adapter.silent = true;
      else
        DropAfter(uint8_t(c.request), c.carrierGoes);
      adapter.archiveStopAfter = c.archiveBytes;
      const CallResult r = Call(std::nullopt, tellDrops);
      EXPECT_EQ(r.outcome.status, tellDrops ? c.poller : c.window);
      EXPECT_FALSE(r.archiveStored);
      EXPECT_FALSE(std::filesystem::exists(dir.file("call.dat")));
      EXPECT_EQ(line->open, 0);
      // A connection still held is left with the escape; a carrier gone
      // while the adapter was polled leaves nothing to escape from.
      if (r.outcome.status != Status::CarrierLost) EXPECT_TRUE(Contains("+++"));
      if (c.request == kRequestIdCode && c.carrierGoes && tellDrops) {
        EXPECT_FALSE(Contains("+++"));
        EXPECT_LT(std::count(events.begin(), events.end(), "sleep 300"), 10) << "ended at the first silent tick";
      }
    }
  }
}

}  // namespace
}  // namespace kvarol
