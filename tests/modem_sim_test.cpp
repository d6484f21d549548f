// The simulator's modem and remote site, bytes in and bytes out on a clock
// the test moves: commands and result codes, dial outcomes, the escape
// sequence with its guard times, hang-up, auto-answer, the leased line, the
// adapter dialogue and the line drop.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "app/run_state.h"
#include "simkit/archive_builder.h"
#include "sim/hayes_modem.h"
#include "sim/phone_book.h"
#include "support/temp_dir.h"

namespace kvarol::sim {
namespace {

using namespace std::chrono_literals;

InstrumentConfig Kind(int kind) {
  const auto d = DefaultsForKind(kind);
  InstrumentConfig c;
  c.kind = kind;
  const auto archive = MakeRealisticArchive(kind, 3);
  c.archive.assign(archive.Stored().begin(), archive.Stored().end());
  c.fullScaleFirst = d->fullScaleFirst;
  c.fullScaleSecond = d->fullScaleSecond;
  c.idCode = 42;
  return c;
}

std::string Text(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A modem on a clock that only moves when the test says so.
struct Bench {
  explicit Bench(ModemScript script = {}, int kind = 1) : instrument(Kind(kind)), modem(instrument, std::move(script)) {}
  explicit Bench(Directory directory) : instrument(Kind(1)), modem(std::move(directory), {}) {}
  std::string Send(const std::string& s) {
    return Text(modem.Receive(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()), now));
  }
  // Moves the clock by `d`, waking the modem whenever it asked to be.
  std::string Wait(SimClock::duration d) {
    const auto until = now + d;
    std::string out;
    while (auto w = modem.WakeAt()) {
      if (*w > until) break;
      now = std::max(now, *w);
      out += Text(modem.Wake(now));
    }
    now = until;
    return out;
  }
  // The program's set-up and a dial that connects.
  void Connect(const std::string& dial = "AT DP123\r") {
    Send("AT E0 Q0 V0 X4\r");
    Send(dial);
    Wait(1s);
    ASSERT_TRUE(modem.online());
  }
  SimClock::time_point now = SimClock::time_point() + 100s;
  Instrument instrument;
  HayesModem modem;
};

TEST(SimModem, EchoAndVerboseUntilTheInitialisationTurnsThemOff) {
  Bench b;
  EXPECT_EQ(b.Send("AT\r"), "AT\r\r\nOK\r\n");
  EXPECT_EQ(b.Send("AT E0 Q0 V0 X4\r"), "AT E0 Q0 V0 X4\r0\r");
  EXPECT_EQ(b.Send("AT\r"), "0\r");
  EXPECT_EQ(b.Send("AT Y7\r"), "4\r");
  EXPECT_EQ(b.Send("not a command\r"), "");
  EXPECT_EQ(b.Send("AT Q1\r"), "");
  EXPECT_EQ(b.Send("AT Q0\r"), "0\r");
}

TEST(SimModem, DialOutcomesComeInTurnAfterTheDelay) {
  ModemScript s;
  s.dialOutcomes = {DialOutcome::Busy, DialOutcome::Busy, DialOutcome::NoDialTone, DialOutcome::NoAnswer,
                    DialOutcome::NoCarrier, DialOutcome::Connect};
  s.resultDelay = 300ms;
  s.connectCode = 10;
  Bench b(s);
  b.Send("AT E0 Q0 V0 X4\r");
  for (const char* want : {"7\r", "7\r", "6\r", "8\r", "3\r", "10\r"}) {
    SCOPED_TRACE(want);
    EXPECT_EQ(b.Send("AT D 8 W4951234567\r"), "");
    EXPECT_EQ(b.Wait(299ms), "");
    EXPECT_EQ(b.Wait(1ms), want);
  }
  EXPECT_TRUE(b.modem.carrier());
  EXPECT_TRUE(b.modem.online());
  EXPECT_EQ(b.modem.dials(), 6);
}

TEST(SimModem, EscapeNeedsItsGuardTimes) {
  struct Case { const char* name; std::function<std::string(Bench&)> send; bool escapes; };
  const Case cases[] = {
      {"back to back between guard times", [](Bench& b) { b.Wait(1100ms); std::string o = b.Send("+++"); return o + b.Wait(1100ms); },
       true},
      {"no silence before", [](Bench& b) { b.Wait(100ms); std::string o = b.Send("+++"); return o + b.Wait(1100ms); },
       false},
      {"data right after", [](Bench& b) {
         b.Wait(1100ms);
         std::string o = b.Send("+++");
         o += b.Wait(500ms);
         o += b.Send("A");
         return o + b.Wait(1100ms);
       },
       false},
      {"1100 ms apart", [](Bench& b) {
         std::string o;
         for (int i = 0; i < 3; ++i) { o += b.Wait(1100ms); o += b.Send("+"); }
         return o + b.Wait(1100ms);
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ModemScript s;
    s.adapterSilent = true;
    Bench b(s);
    b.Connect();
    const std::string out = c.send(b);
    EXPECT_EQ(!b.modem.online(), c.escapes);
    EXPECT_EQ(out, c.escapes ? "0\r" : "");
    EXPECT_TRUE(b.modem.carrier());  // the connection is held either way
  }
}

TEST(SimModem, HangUpDropsTheCarrierAndPublishesIt) {
  kvarol::TempDir dir;
  ModemScript s;
  s.carrierFile = dir.file("carrier");
  Bench b(s);
  auto carrierFile = [&] {
    std::ifstream f(s.carrierFile);
    std::string v;
    f >> v;
    return v;
  };
  EXPECT_EQ(carrierFile(), "0");
  b.Connect();
  EXPECT_EQ(carrierFile(), "1");
  b.Wait(1100ms);
  b.Send("+++");
  EXPECT_EQ(b.Wait(1100ms), "0\r");
  EXPECT_EQ(b.Send("AT H0 S0=0\r"), "0\r");
  EXPECT_FALSE(b.modem.carrier());
  EXPECT_EQ(carrierFile(), "0");
  EXPECT_EQ(b.modem.hangUps(), 1);
}

TEST(SimModem, LeasedLineConnectsOrAnswersError) {
  for (bool works : {true, false}) {
    ModemScript s;
    s.leasedLine = works;
    s.resultDelay = 50ms;
    Bench b(s);
    b.Send("AT E0 Q0 V0 X4\r");
    b.Send("AT &L1 D\r");
    EXPECT_EQ(b.Wait(50ms), works ? "1\r" : "4\r");
    EXPECT_EQ(b.modem.carrier(), works);
  }
}

TEST(SimModem, AutoAnswerRingsAndAnswers) {
  ModemScript s;
  s.ringAfter = 2s;
  s.resultDelay = 100ms;
  Bench b(s);
  b.Send("AT E0 Q0 V0 X4\r");
  EXPECT_EQ(b.Send("AT S0=1\r"), "0\r");
  EXPECT_EQ(b.Wait(1999ms), "");
  EXPECT_EQ(b.Wait(1ms), "2\r");
  EXPECT_EQ(b.Wait(100ms), "1\r");
  EXPECT_TRUE(b.modem.online());
  // Switched off again before the call, nothing rings.
  Bench q(s);
  q.Send("AT E0 Q0 V0 X4\r");
  q.Send("AT S0=1\r");
  q.Send("AT H0 S0=0\r");
  EXPECT_EQ(q.Wait(5s), "");
}

TEST(SimModem, RemoteAdapterDialogue) {
  Bench b({}, 5);
  b.Connect();
  EXPECT_EQ(b.Send(std::string(1, char(30))), ".");
  EXPECT_EQ(b.Send("U"), std::string(1, char(42)));
  EXPECT_EQ(b.Send(std::string(1, char(30))), ".");
  const std::string archive = b.Send(std::string(1, char(30)));
  ASSERT_EQ(archive.size(), 1025u);
  EXPECT_TRUE(std::equal(b.instrument.config().archive.begin(), b.instrument.config().archive.end(),
                         reinterpret_cast<const uint8_t*>(archive.data())));
  // Current values: "." then 33 and 31 go to the instrument.
  EXPECT_EQ(b.Send(std::string(1, char(30))), ".");
  EXPECT_EQ(b.Send("!").size(), 7u);
  EXPECT_EQ(b.Send(std::string(1, char(31))).size(), 7u);
}

TEST(SimModem, AdapterFaults) {
  ModemScript away;
  away.instrumentAway = true;
  Bench a(away);
  a.Connect();
  EXPECT_EQ(a.Send(std::string(1, char(30))), "(");

  ModemScript silent;
  silent.adapterSilent = true;
  Bench s(silent);
  s.Connect();
  EXPECT_EQ(s.Send(std::string(1, char(30))), "");
}

// The line drops after a chosen number of bytes from the remote side: the
// rest is lost, NO CARRIER follows and the carrier goes.
TEST(SimModem, LineDropsWhereItIsTold) {
  ModemScript s;
  s.dropAfter = 1 + 1 + 1 + 500;  // ".", the identifier code, ".", 500 archive bytes
  Bench b(s);
  b.Connect();
  b.Send(std::string(1, char(30)));
  b.Send("U");
  b.Send(std::string(1, char(30)));
  const std::string out = b.Send(std::string(1, char(30)));
  ASSERT_EQ(out.size(), 502u);
  EXPECT_EQ(out.substr(500), "3\r");
  EXPECT_FALSE(b.modem.carrier());
  EXPECT_FALSE(b.modem.online());
  EXPECT_EQ(b.Send("AT\r"), "0\r");
}

// A modem of the pool: each call goes where the phone book says, the line
// of a drop-after number dropping within the archive on every call.
TEST(SimModem, CallsGoWhereThePhoneBookSays) {
  std::istringstream text("101 0\n102 0 busy\n103 0 no-answer\n104 0 drop-after=100\n");
  PhoneBook book;
  std::string error;
  ASSERT_TRUE(book.Read(text, 1, &error)) << error;
  Instrument* site = nullptr;
  Bench b([&](const std::string& number) {
    CallTarget t;
    if (const PhoneEntry* e = book.Find(number)) t = {e->outcome, site, e->dropAfterArchive};
    return t;
  });
  site = &b.instrument;
  b.Send("AT E0 Q0 V0 X4\r");
  struct Case {
    const char* dial;
    const char* result;
  };
  for (const Case& c : {Case{"AT DP 102\r", "7\r"}, Case{"AT DT103\r", "8\r"}, Case{"AT DP999\r", "3\r"}}) {
    SCOPED_TRACE(c.dial);
    b.Send(c.dial);
    EXPECT_EQ(b.Wait(1s), c.result);
  }
  for (int call = 0; call < 2; ++call) {
    SCOPED_TRACE(call);
    b.Send("AT DP104\r");
    ASSERT_EQ(b.Wait(1s), "1\r");
    EXPECT_EQ(b.Send(std::string(1, char(30))), ".");
    const std::string out = b.Send(std::string(1, char(30)));
    ASSERT_EQ(out.size(), 102u);
    EXPECT_EQ(out.substr(100), "3\r");
    EXPECT_FALSE(b.modem.carrier());
  }
  // The number compares by its digits.
  b.Send("AT DT 1-01\r");
  ASSERT_EQ(b.Wait(1s), "1\r");
  EXPECT_EQ(b.Send(std::string(1, char(30))), ".");
  EXPECT_EQ(b.Send(std::string(1, char(30))).size(), ArchiveSizeForKind(1));
}

}  // namespace
}  // namespace kvarol::sim
