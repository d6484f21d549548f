// The direct archive exchange: identification, identifier code, archive
// block with its checksum, and the trailer that turns it into a data file.
// Runs without any window; the caller shows messages and menus.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "exchange/wall_clock.h"
#include "exchange/protocol.h"
#include "serial/cancel_token.h"
#include "serial/port.h"
#include "serial/status.h"

namespace kvarol {


// What the reception came to, as the job's outcome: SendFailed,
// ReceiveFailed (with the port's cause), NoData (the identification or
// the archive stopped coming), Corrupt (either failed its checksum),
// FileError (the data file could not be made or written), Cancelled; Ok
// with the data file in place (the cause a warning, or empty).
struct ArchiveTransferResult {
  Outcome outcome;
  Frame7 identFrame{};
  uint8_t instrumentIdCode = 0;
  bool fullScaleKnown = false;  // set for kinds 1, 3, 5 from ident byte 6
  bool fullScaleKnownSet = false;
  uint32_t archiveBytes = 0;    // archive bytes received, checksum included
};

struct ArchiveTransferRequest {
  Port* port = nullptr;
  int kind = 3;
  uint16_t archiveSize = 1026;
  // The finished data file goes here. It is received into a temporary file
  // beside it and renamed only when it is complete, so a failed or
  // cancelled reception never leaves a partial file and never destroys the
  // data file of an earlier readout.
  std::string dataFilePath;
  WallClock* clock = nullptr;
  // Called with the bytes received so far and the block's size, at every
  // fiftieth of the block.
  std::function<void(uint32_t done, uint32_t total)> progress;
  const CancelToken* cancel = nullptr;
};

// Progress divisor: ArchiveSize / 50 rounded toward zero.
inline uint32_t ProgressDivisor(uint16_t archiveSize) { return archiveSize / 50u; }
// The bar's position after `done` bytes of a block of `total`: two points
// at every whole divisor, as the bar has always moved (it may pass 100,
// which the bar shows as full).
inline int ProgressPosition(uint32_t done, uint32_t total) {
  const uint32_t divisor = ProgressDivisor(static_cast<uint16_t>(total));
  return divisor ? static_cast<int>(2 * (done / divisor)) : 0;
}

// Reads bytes 1..7 of an identification or value frame, each with the
// port's time-out; stops at the first read that is not Done and returns
// its status.
IoStatus ReadFrame(Port& port, Frame7& frame);

// How the reading of an archive block ended.
enum class BlockEnd : uint8_t {
  Complete,   // every byte came, the checksum byte last
  Timeout,    // the block stopped coming
  Failure,    // a read failed
  Cancelled,  // the job was cancelled
  NotStored,  // the store refused a byte (a file that could not be written)
};

// The block read so far: bytes read (the checksum byte included), the
// 8-bit sum of the stored ones, and the last byte read.
struct BlockSoFar {
  uint32_t bytesRead = 0;
  uint8_t sum = 0;
  uint8_t last = 0;
};

// Reads bytes `from`..`size` of an archive block that has been asked for,
// each with the port's time-out (a block read of the port); byte `size`
// is the checksum, every other one is added to the sum and handed to
// `store`. A cancel is looked at before each read of the port. `progress`
// (may be empty) hears of every fiftieth of the block, right after its
// last byte.
BlockEnd ReadArchiveBlock(Port& port, uint32_t from, uint16_t size, BlockSoFar& block,
                          const std::function<bool(uint8_t)>& store,
                          const std::function<void(uint32_t done, uint32_t total)>& progress,
                          const CancelToken* cancel);

// The trailer a direct readout appends after the archive bytes.
std::vector<uint8_t> DirectTrailer(int kind, const LocalTime& now, const Frame7& ident, uint8_t idCode);

// Steps 1 to 15 of the direct exchange (send 33 .. trailer appended).
ArchiveTransferResult ReceiveArchiveDirect(const ArchiveTransferRequest& request);

}  // namespace kvarol
