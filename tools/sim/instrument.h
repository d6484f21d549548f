// The instrument end of the protocol, bytes in -> bytes out, with the faults
// a test can ask for. No terminal or timing here: the pseudo-terminal loop
// (pty_server.h) carries the bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/instrument_kind.h"
#include "sim/line_device.h"

namespace kvarol::sim {

struct InstrumentFaults {
  bool silent = false;              // answers nothing at all
  bool noIdent = false;             // no answer to 33
  bool badIdentChecksum = false;    // identification frame with a wrong 7th byte
  bool noIdCode = false;            // no answer to 85
  bool badArchiveChecksum = false;  // archive checksum byte off by one
  // Goes quiet after sending this many bytes of the archive reply.
  std::optional<size_t> stopAfter{};
  // Byte number (1 = first, ArchiveSize = the checksum) of the archive
  // reply that is sent altered (XOR 0x5A); the checksum stays that of the
  // true archive.
  std::optional<size_t> corruptByte{};
  // Byte number (1..7) of the identification frame that is sent altered
  // (XOR 0x5A); its checksum stays that of the true frame.
  std::optional<size_t> corruptIdentByte{};
  // Sends this many bytes of the archive reply, then closes the line: the
  // other side sees its port hung up, as when an adapter is unplugged.
  std::optional<size_t> hangupAfter{};
  // The first N requests for values go unanswered.
  int valueTimeouts = 0;
  // The first N value frames that are answered carry a wrong checksum.
  int badValueChecksums = 0;
};

struct InstrumentConfig {
  int kind = 1;  // 1, 3, 4 or 5
  // The stored archive: ArchiveSize - 1 bytes; the checksum is computed.
  std::vector<uint8_t> archive;
  // When set, the stored archive is asked for at each request instead:
  // an instrument whose archive grows as its clock runs.
  std::function<std::vector<uint8_t>()> archiveNow;
  // The two full-scale values of the identification frame.
  float fullScaleFirst = 0;
  float fullScaleSecond = 0;
  uint8_t idCode = 0;
  InstrumentFaults faults;
};

// Defaults of a kind: identification values, identifier code, speed.
struct KindDefaults {
  float fullScaleFirst;
  float fullScaleSecond;
  uint8_t idCode;
};
// nullopt for a kind the simulator does not play (anything but 1, 3, 4, 5).
std::optional<KindDefaults> DefaultsForKind(int kind);

// A configuration of a kind the simulator plays, with its defaults and
// `faults`, the archive left empty.
InstrumentConfig ConfigForKind(int kind, const InstrumentFaults& faults);

// The archive reply size of a kind, checksum byte included (ArchiveSize).
size_t ArchiveReplySize(int kind);

// Builds a 7-byte identification or value frame from two values.
std::vector<uint8_t> MakeFrame(float first, float second, bool goodChecksum = true);

class Instrument : public LineDevice {
 public:
  explicit Instrument(InstrumentConfig config);

  std::vector<uint8_t> Receive(std::span<const uint8_t> bytes, SimClock::time_point now) override;
  uint32_t DefaultBaud() const override { return KindInfo(config_.kind).readoutBaud; }
  bool HangUpRequested() const override { return hangUp_; }

  // The answer to one request byte (empty when the instrument stays
  // silent or does not know the byte). Kinds 1, 3 and 5 send the archive
  // on 29, kind 4 on 30.
  std::vector<uint8_t> Answer(uint8_t request);

  const InstrumentConfig& config() const { return config_; }
  // The values of the n-th answered value frame (n from 0): plausible
  // readings that drift slowly around half of the full scale.
  std::pair<float, float> ValuesAt(int n) const;
  int valueRequests() const { return valueRequests_; }

 private:
  std::vector<uint8_t> ArchiveReply();
  std::vector<uint8_t> ValueReply();

  InstrumentConfig config_;
  int valueRequests_ = 0;
  int valueFrames_ = 0;
  bool hangUp_ = false;
};

}  // namespace kvarol::sim
