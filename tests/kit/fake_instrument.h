// An in-process instrument for tests on the scripted line (ScriptedPort):
// it answers the identification 33, the identifier code 85, the archive
// requests 29 and 30 and the current values 31 as the real one does, with
// switches for every way a reply can go wrong. The modem tests put it
// behind their fake remote adapter.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "exchange/protocol.h"
#include "simkit/archive_builder.h"

namespace kvarol {

// An identification or value frame of two values with its checksum;
// `corrupt` spoils the checksum.
inline Frame7 ValueFrame(float a, float b, bool corrupt = false) {
  Frame7 f = MakeIdentFrame(a, b);
  if (corrupt) f[7] ^= 0x5A;
  return f;
}

// Queues bytes 1..count of a frame as line input.
inline void PushFrame(std::deque<int>& rx, const Frame7& f, int count = 7) {
  for (int i = 1; i <= count; ++i) rx.push_back(f[i]);
}

struct FakeInstrument {
  Frame7 ident = ValueFrame(2.0f, 0.03125f);
  bool answerIdent = true;
  int idCode = 18;                // -1: no answer
  std::vector<uint8_t> archive;   // stored bytes, without the checksum
  int archiveStopAfter = -1;      // bytes of the block sent before going quiet
  int archiveFailAt = -1;         // byte index that reads as a failure
  bool badChecksum = false;
  int archiveRequests = 0;
  // Frames for request 31, one per request; when none is queued the
  // steady frame answers, or nothing when there is none.
  std::deque<Frame7> values;
  std::optional<Frame7> steadyValues;

  // A recognisable archive of `stored` bytes.
  void Build(size_t stored) {
    archive.resize(stored);
    for (size_t i = 0; i < stored; ++i) archive[i] = uint8_t(i * 7 + 3);
  }

  void Respond(uint8_t b, std::deque<int>& rx) {
    if (b == kRequestIdent && answerIdent) PushFrame(rx, ident);
    if (b == kRequestIdCode && idCode >= 0) rx.push_back(idCode);
    if (b == kRequestArchive || b == kRequestArchiveAlt) SendArchive(rx);
    if (b == kRequestValues) {
      if (!values.empty()) {
        PushFrame(rx, values.front());
        values.pop_front();
      } else if (steadyValues) {
        PushFrame(rx, *steadyValues);
      }
    }
  }

  void SendArchive(std::deque<int>& rx) {
    ++archiveRequests;
    const uint8_t sum = Checksum8(archive);
    int n = 0;
    for (uint8_t v : archive) {
      if (n == archiveStopAfter) return;
      rx.push_back(n == archiveFailAt ? -6 : v);
      ++n;
    }
    if (n == archiveStopAfter) return;
    rx.push_back(badChecksum ? uint8_t(sum + 1) : sum);
  }
};

}  // namespace kvarol
