/*
 * Plays the instrument's side of the protocol: each received byte is taken as a complete request,
 * and its answer is built in full and appended to the output in order. Faults are applied while an
 * answer is built, so the caller gets bytes already damaged, cut or left out. Value requests
 * advance counters kept in the object, so the same request gives different answers over time, and
 * an archive reply can raise the flag that HangUpRequested reports.
 */
#include "sim/instrument.h"

#include <cmath>
#include <utility>

#include "app/run_state.h"
#include "simkit/archive_builder.h"
#include "exchange/protocol.h"

namespace kvarol::sim {

std::optional<KindDefaults> DefaultsForKind(int kind) {
  switch (kind) {
    // Level range 4 m; flow range 0.03125 m3/s, i.e. 112.5 m3/h.
    case 1: return KindDefaults{4.0f, 0.03125f, 17};
    // Velocity range 5 m/s; flow range 100 m3/h.
    case 3: return KindDefaults{5.0f, 100.0f, 34};
    case 4: return KindDefaults{5.0f, 100.0f, 40};
    // Level range 4 m; volume range 10000 l.
    case 5: return KindDefaults{4.0f, 10000.0f, 65};
    default: return std::nullopt;
  }
}

// The kind must be one that DefaultsForKind knows, because the optional is dereferenced without a
// test; main checks this before it calls.
InstrumentConfig ConfigForKind(int kind, const InstrumentFaults& faults) {
  const auto defaults = DefaultsForKind(kind);
  InstrumentConfig config;
  config.kind = kind;
  config.fullScaleFirst = defaults->fullScaleFirst;
  config.fullScaleSecond = defaults->fullScaleSecond;
  config.idCode = defaults->idCode;
  config.faults = faults;
  return config;
}

size_t ArchiveReplySize(int kind) { return ArchiveSizeForKind(kind); }

std::vector<uint8_t> MakeFrame(float first, float second, bool goodChecksum) {
  auto frame = MakeIdentFrame(first, second);
  // Index 7 is the last byte sent, since the byte in front is dropped below; adding one makes the
  // checksum differ whatever the values are.
  if (!goodChecksum) ++frame[7];
  return {frame.begin() + 1, frame.end()};
}

Instrument::Instrument(InstrumentConfig config) : config_(std::move(config)) {}

std::vector<uint8_t> Instrument::Receive(std::span<const uint8_t> bytes, SimClock::time_point) {
  std::vector<uint8_t> out;
  for (const uint8_t b : bytes) {
    const auto answer = Answer(b);
    out.insert(out.end(), answer.begin(), answer.end());
  }
  return out;
}

std::vector<uint8_t> Instrument::Answer(uint8_t request) {
  const InstrumentFaults& f = config_.faults;
  if (f.silent) return {};
  switch (request) {
    case kRequestIdent:
      if (f.noIdent) return {};
      {
        auto frame = MakeFrame(config_.fullScaleFirst, config_.fullScaleSecond, !f.badIdentChecksum);
        // Numbers count from 1: 7 alters the checksum byte itself, while 0 or 8 leaves the frame
        // whole.
        if (f.corruptIdentByte && *f.corruptIdentByte >= 1 && *f.corruptIdentByte <= frame.size())
          frame[*f.corruptIdentByte - 1] ^= 0x5A;
        return frame;
      }
    case kRequestIdCode:
      if (f.noIdCode) return {};
      return {config_.idCode};
    case kRequestArchive:
    case kRequestArchiveAlt:
      // Each kind answers its own archive request only.
      return request == KindInfo(config_.kind).archiveRequest ? ArchiveReply() : std::vector<uint8_t>{};
    case kRequestValues:
      return ValueReply();
    default:
      return {};
  }
}

std::vector<uint8_t> Instrument::ArchiveReply() {
  const InstrumentFaults& f = config_.faults;
  std::vector<uint8_t> reply = config_.archiveNow ? config_.archiveNow() : config_.archive;
  uint8_t sum = Checksum8(reply);
  if (f.badArchiveChecksum) sum = static_cast<uint8_t>(sum + 1);
  reply.push_back(sum);
  if (f.corruptByte && *f.corruptByte >= 1 && *f.corruptByte <= reply.size()) reply[*f.corruptByte - 1] ^= 0x5A;
  // Cuts come after the checksum is appended, so the limits count it too: for a reply of N bytes,
  // N - 1 loses just the checksum and N cuts nothing.
  if (f.stopAfter && *f.stopAfter < reply.size()) reply.resize(*f.stopAfter);
  if (f.hangupAfter) {
    if (*f.hangupAfter < reply.size()) reply.resize(*f.hangupAfter);
    // Raised even when the limit was too large to cut anything, and not lowered again.
    hangUp_ = true;
  }
  return reply;
}

std::pair<float, float> Instrument::ValuesAt(int n) const {
  // Slow drift: a few per cent around half of the range over a minute or
  // so of polling at one request a second.
  const double t = n;
  // Both values stay between 45 and 55 per cent of full scale. For n = 0 and full scales of 100,
  // the sine gives 50 and the cosine 55.
  const double a = config_.fullScaleFirst * (0.5 + 0.05 * std::sin(t / 10.0));
  const double b = config_.fullScaleSecond * (0.5 + 0.05 * std::cos(t / 13.0));
  return {static_cast<float>(a), static_cast<float>(b)};
}

std::vector<uint8_t> Instrument::ValueReply() {
  const InstrumentFaults& f = config_.faults;
  // Every request that gets here is counted, but a frame number is used up only by an answer, so
  // the two faults follow one another. With 2 timeouts and 1 bad checksum, requests 0 and 1 get
  // nothing, request 2 gets frame 0 with a wrong checksum and request 3 gets frame 1 intact.
  const int request = valueRequests_++;
  if (request < f.valueTimeouts) return {};
  const int frame = valueFrames_++;
  const auto [a, b] = ValuesAt(frame);
  return MakeFrame(a, b, frame >= f.badValueChecksums);
}

}  // namespace kvarol::sim
