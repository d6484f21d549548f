// The archive block over an established modem connection: the bytes that
// follow the archive request 30, read with 5000 ms per byte into a data
// file that is published only when the call sequence has checked it and
// appended the modem trailer. Runs without any window.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "exchange/archive_readout.h"
#include "exchange/wall_clock.h"
#include "files/file_io.h"
#include "serial/cancel_token.h"
#include "serial/port.h"

namespace kvarol {

struct ModemArchiveRequest {
  Port* port = nullptr;
  uint16_t archiveSize = 1026;
  std::string dataFilePath;
  // Called once, when the first byte has arrived and the file is created.
  std::function<void()> firstByte;
  // Called with the bytes received so far and the block's size, at every
  // fiftieth of the block.
  std::function<void(uint32_t done, uint32_t total)> progress;
  const CancelToken* cancel = nullptr;
};

// How the block ended, as the receive loop says it: Complete (every byte
// came; `checksumOk` says whether they agree), Timeout or Failure (after
// the first byte when `started`, else the first byte never came),
// NotStored (the data file could not be made or written: `fileError`),
// Cancelled.
struct ModemArchiveResult {
  BlockEnd end = BlockEnd::Timeout;
  bool started = false;  // the first byte came
  bool checksumOk = false;
  // The three most recent stored bytes, oldest first; blanks (32) before
  // enough bytes arrived.
  std::array<uint8_t, 3> lastThree{32, 32, 32};
  uint32_t bytesRead = 0;  // checksum byte included
  // For Complete with a good checksum: the received file, still under its
  // temporary name, for the trailer to be appended and published.
  std::unique_ptr<PartialFile> file;
  Cause fileError;
};

// Sets the 5000 ms read time-out, reads the block and checks its 8-bit
// sum. The checksum byte is not stored. A file of any other outcome is
// deleted before returning.
ModemArchiveResult ReceiveArchiveModem(const ModemArchiveRequest& request);

// The trailer of a modem readout: date and time, 0, then the second
// identification value taken from the end of the archive when its
// second-last stored byte lies in 51..67 (0, third-last, second-last),
// else 128, 192, 66; kind 5 adds 0, 0, 64.
std::vector<uint8_t> ModemTrailer(int kind, const LocalTime& now, const std::array<uint8_t, 3>& lastThree);

}  // namespace kvarol
