// The simulator's instrument: its answers to every request and every fault
// it can be asked to show, bytes in and bytes out.
#include <algorithm>
#include <cmath>
#include <functional>

#include <gtest/gtest.h>

#include "app/run_state.h"
#include "simkit/archive_builder.h"
#include "exchange/protocol.h"
#include "sim/instrument.h"
#include "support/sim_process.h"

namespace kvarol::sim {
namespace {

// Feeds request bytes straight to the simulated instrument and checks the reply bytes, with no
// terminal, port or pacing between them. ConfigFor builds the configuration from the defaults of
// the kind plus a realistic archive made with seed 7, so the expected bytes can be read back from
// inst.config(). Answer takes one request and Receive takes a run of them. Some faults are counted
// down by the requests, so the order of calls within a check matters and each fault case gets an
// instrument of its own.
InstrumentConfig ConfigFor(int kind, InstrumentFaults faults = {}) {
  const auto d = DefaultsForKind(kind);
  InstrumentConfig c;
  c.kind = kind;
  const auto archive = MakeRealisticArchive(kind, 7);
  // The stored bytes leave out the checksum, which the instrument appends when it sends: 1025
  // stored bytes become a reply of 1026 for kind 1.
  c.archive.assign(archive.Stored().begin(), archive.Stored().end());
  c.fullScaleFirst = d->fullScaleFirst;
  c.fullScaleSecond = d->fullScaleSecond;
  c.idCode = d->idCode;
  c.faults = faults;
  return c;
}

TEST(SimInstrument, AnswersEveryRequestOfEachKind) {
  for (const int kind : {1, 3, 4, 5}) {
    SCOPED_TRACE(kind);
    Instrument inst(ConfigFor(kind));
    const auto& cfg = inst.config();

    const auto ident = inst.Answer(kRequestIdent);
    ASSERT_EQ(ident.size(), 7u);
    const Frame7 f = ReplyFrame(ident);
    EXPECT_TRUE(FrameChecksumOk(f));
    EXPECT_EQ(FrameFirstValue(f), cfg.fullScaleFirst);
    EXPECT_EQ(FrameSecondValue(f), cfg.fullScaleSecond);
    EXPECT_TRUE(FrameSecondValuePlausible(f));

    EXPECT_EQ(inst.Answer(kRequestIdCode), std::vector<uint8_t>{cfg.idCode});

    const uint8_t request = ArchiveRequestForKind(kind);
    // Picks whichever archive request does not belong to the kind, so the silence check further
    // down works for all four kinds.
    const uint8_t other = request == kRequestArchive ? kRequestArchiveAlt : kRequestArchive;
    const auto archive = inst.Answer(request);
    ASSERT_EQ(archive.size(), ArchiveSizeForKind(kind));
    EXPECT_TRUE(std::equal(cfg.archive.begin(), cfg.archive.end(), archive.begin()));
    EXPECT_EQ(archive.back(), ChecksumOfFirst(archive, archive.size() - 1));
    EXPECT_TRUE(inst.Answer(other).empty()) << "the other archive request is not this kind's";

    const auto values = inst.Answer(kRequestValues);
    ASSERT_EQ(values.size(), 7u);
    EXPECT_TRUE(FrameChecksumOk(ReplyFrame(values)));
    EXPECT_TRUE(inst.Answer(0x41).empty()) << "unknown bytes are ignored";
  }
}

TEST(SimInstrument, ValuesDriftSlowlyAroundHalfTheRange) {
  Instrument inst(ConfigFor(1));
  const float rangeA = inst.config().fullScaleFirst, rangeB = inst.config().fullScaleSecond;
  float lastA = 0, lastB = 0, minA = 1e9f, maxA = -1e9f;
  for (int i = 0; i < 60; ++i) {
    const Frame7 f = ReplyFrame(inst.Answer(kRequestValues));
    ASSERT_TRUE(FrameChecksumOk(f));
    const float a = FrameFirstValue(f), b = FrameSecondValue(f);
    EXPECT_GT(a, 0.4f * rangeA);
    EXPECT_LT(a, 0.6f * rangeA);
    EXPECT_GT(b, 0.4f * rangeB);
    EXPECT_LT(b, 0.6f * rangeB);
    // With a range of 100, readings must stay between 40 and 60 and move by less than 1 per
    // request; the first has no predecessor to compare with.
    if (i > 0) {
      EXPECT_LT(std::fabs(a - lastA), 0.01f * rangeA);
      EXPECT_LT(std::fabs(b - lastB), 0.01f * rangeB);
    }
    lastA = a;
    lastB = b;
    minA = std::min(minA, a);
    maxA = std::max(maxA, a);
  }
  // A frozen value would pass the bounds and step checks, so the spread over the 60 readings must
  // also exceed 2 for a range of 100.
  EXPECT_GT(maxA - minA, 0.02f * rangeA) << "the values do move";
}

TEST(SimInstrument, ReceiveAnswersEachByteInTurn) {
  Instrument inst(ConfigFor(1));
  const std::vector<uint8_t> in{kRequestIdent, kRequestIdCode};
  const auto out = inst.Receive(in, SimClock::now());
  // Seven bytes of identification frame plus one identifier byte make 8, so the code sits at index
  // 7.
  ASSERT_EQ(out.size(), 8u);
  EXPECT_EQ(out[7], inst.config().idCode);
}

TEST(SimInstrument, Faults) {
  struct Case {
    const char* name;
    InstrumentFaults faults;
    // Checks the answers of a kind-1 instrument with those faults.
    std::function<void(Instrument&)> check;
  };
  // The checks capture this by reference, so it has to outlive the table. It sends
  // kRequestArchive, which is right only because each case runs as kind 1.
  auto archiveOf = [](Instrument& i) { return i.Answer(kRequestArchive); };
  const Case cases[] = {
      {"silent", {.silent = true},
       [&](Instrument& i) {
         for (const uint8_t r : {kRequestIdent, kRequestIdCode, kRequestArchive, kRequestValues})
           EXPECT_TRUE(i.Answer(r).empty());
       }},
      {"no ident", {.noIdent = true},
       [&](Instrument& i) {
         EXPECT_TRUE(i.Answer(kRequestIdent).empty());
         EXPECT_EQ(i.Answer(kRequestIdCode).size(), 1u);
       }},
      {"bad ident checksum", {.badIdentChecksum = true},
       [&](Instrument& i) {
         const auto f = i.Answer(kRequestIdent);
         ASSERT_EQ(f.size(), 7u);
         EXPECT_FALSE(FrameChecksumOk(ReplyFrame(f)));
       }},
      {"no id code", {.noIdCode = true},
       [&](Instrument& i) {
         EXPECT_TRUE(i.Answer(kRequestIdCode).empty());
         EXPECT_EQ(i.Answer(kRequestIdent).size(), 7u);
       }},
      {"bad archive checksum", {.badArchiveChecksum = true},
       [&](Instrument& i) {
         const auto a = archiveOf(i);
         ASSERT_EQ(a.size(), 1026u);
         EXPECT_NE(a.back(), ChecksumOfFirst(a, 1025));
         EXPECT_TRUE(std::equal(i.config().archive.begin(), i.config().archive.end(), a.begin()));
       }},
      {"stop after 500", {.stopAfter = 500},
       [&](Instrument& i) {
         const auto a = archiveOf(i);
         ASSERT_EQ(a.size(), 500u);
         EXPECT_TRUE(std::equal(a.begin(), a.end(), i.config().archive.begin()));
       }},
      {"corrupt byte 10", {.corruptByte = 10},
       [&](Instrument& i) {
         const auto a = archiveOf(i);
         ASSERT_EQ(a.size(), 1026u);
         // The option counts bytes from 1, so byte 10 is index 9. XOR with 0x5A changes any value:
         // 0x00 becomes 0x5A and 0x5A becomes 0x00.
         EXPECT_EQ(a[9], i.config().archive[9] ^ 0x5A);
         EXPECT_NE(a.back(), ChecksumOfFirst(a, 1025)) << "the checksum is that of the true archive";
       }},
      {"corrupt the checksum byte", {.corruptByte = 1026},
       [&](Instrument& i) {
         const auto a = archiveOf(i);
         // Byte 1026 is the checksum itself. The 1025 bytes before it stay intact, so the checksum
         // computed from them is the true one.
         EXPECT_EQ(a.back(), ChecksumOfFirst(a, 1025) ^ 0x5A);
       }},
      {"two value time-outs", {.valueTimeouts = 2},
       [&](Instrument& i) {
         EXPECT_TRUE(i.Answer(kRequestValues).empty());
         EXPECT_TRUE(i.Answer(kRequestValues).empty());
         EXPECT_TRUE(FrameChecksumOk(ReplyFrame(i.Answer(kRequestValues))));
       }},
      {"time-outs then bad checksums", {.valueTimeouts = 1, .badValueChecksums = 2},
       [&](Instrument& i) {
         // Time-outs are used up before bad checksums: request 1 gets silence, 2 and 3 get bad
         // frames, and 4 is answered normally.
         EXPECT_TRUE(i.Answer(kRequestValues).empty());
         EXPECT_FALSE(FrameChecksumOk(ReplyFrame(i.Answer(kRequestValues))));
         EXPECT_FALSE(FrameChecksumOk(ReplyFrame(i.Answer(kRequestValues))));
         EXPECT_TRUE(FrameChecksumOk(ReplyFrame(i.Answer(kRequestValues))));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Instrument inst(ConfigFor(1, c.faults));
    c.check(inst);
  }
}

}  // namespace
}  // namespace kvarol::sim
