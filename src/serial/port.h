// The one interface through which the program talks to a serial line.
// The POSIX implementation lives in com_port.*; tests use doubles from the
// test kit. Expected failures are status values, never exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "serial/cancel_token.h"

#include "files/cause.h"

namespace kvarol {

// Result of one byte transfer; a job turns it into its Outcome.
enum class IoStatus : uint8_t {
  Done,
  Failure,    // the line failed (a pulled adapter, a hung-up device)
  Timeout,    // nothing within the read time-out
  Cancelled,  // the job's cancel token fired during the wait
};

// Which step of opening a port failed (the cause says why).
enum class OpenStatus : uint8_t {
  Ok,
  NoHandle,  // the device could not be opened at all
  GetStateFailed,
  SetStateFailed,
  TimeoutsFailed,
  PurgeFailed,
};

enum class Direction { Input, Output, Both };

// An open serial line.
class Port {
 public:
  virtual ~Port() = default;

  // A read returns at once when a byte waits, else as soon as one arrives,
  // else after `ms` milliseconds with no byte. Writes have no time-out.
  virtual bool SetReadTimeout(int ms) = 0;
  // The read time-out set last; -1 when the port does not say.
  virtual int ReadTimeoutMs() const { return -1; }
  // Done with the byte, Timeout (destination unchanged), Failure, or
  // Cancelled when the cancel token fired while the read waited.
  virtual IoStatus ReadByte(uint8_t& byte) = 0;
  // Reads `n` bytes into `dst` where the caller knows how many will come:
  // each byte within the read time-out of the one before it (the first
  // within the time-out of the call), as `n` calls of ReadByte would.
  // Done when all came; else the status that ended the block, with the
  // bytes got before it in `dst[0..got)`. A port may gather bytes before
  // it looks at them: it then sees a pause at most a few byte times of the
  // line late (never early), so a gap longer than the time-out ends the
  // block and a shorter one never does.
  virtual IoStatus ReadBytes(uint8_t* dst, size_t n, size_t& got) {
    got = 0;
    while (got < n) {
      const IoStatus status = ReadByte(dst[got]);
      if (status != IoStatus::Done) return status;
      ++got;
    }
    return IoStatus::Done;
  }
  virtual IoStatus WriteByte(uint8_t byte) = 0;
  // Writes all of `data` in one call; true only when every byte was written.
  virtual bool WriteAll(std::string_view data) = 0;
  // Discards data not yet read (Input), not yet sent (Output), or both.
  virtual bool Purge(Direction direction) = 0;
  // Carrier detect. A line without modem lines reports the carrier as
  // present.
  virtual bool CarrierDetected() = 0;
  // Every later wait of a read or write also ends when `cancel` fires;
  // null for none.
  virtual void SetCancel(const CancelToken* cancel) { (void)cancel; }
  // The cause of the last failure (may be empty).
  virtual Cause LastError() const { return {}; }
  // What the port was opened as (a device path, a network address).
  virtual std::string Target() const { return {}; }
};

// Result of opening a port. `port` is set for every status but NoHandle;
// the caller closes it (by destroying it) when the status is not Ok.
struct OpenResult {
  std::unique_ptr<Port> port;
  OpenStatus status = OpenStatus::NoHandle;
  Cause error;  // why the open failed (may be empty)
};

// Opens ports by their number (COM1..COM8 and beyond) or device path.
class PortOpener {
 public:
  virtual ~PortOpener() = default;
  // 8 data bits, no parity, one stop bit at `baud`; read time-out 3000 ms;
  // both directions purged.
  virtual OpenResult Open(int portNumber, uint32_t baud) = 0;
};

}  // namespace kvarol
