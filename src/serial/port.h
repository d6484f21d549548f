// The one interface through which the program talks to a serial line.
// The POSIX implementation lives in com_port.*; tests and the fuzzers use
// doubles. Expected failures are status codes, never exceptions.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace kvarol {

// Result of a byte transfer.
enum : uint8_t { kIoDone = 0, kIoFailure = 6, kIoTimeout = 7 };

// Result of OpenPort (stored in the same variable as IoStatus).
enum : uint8_t {
  kOpenOk = 0,
  kOpenFailed = 1,        // no handle
  kOpenGetStateFailed = 2,
  kOpenSetStateFailed = 3,
  kOpenTimeoutsFailed = 4,
  kOpenPurgeFailed = 5,
};

// Purge flags, as the callers pass them.
enum : uint32_t {
  kPurgeTxAbort = 0x01,
  kPurgeRxAbort = 0x02,
  kPurgeTxClear = 0x04,
  kPurgeRxClear = 0x08,
  kPurgeInput = kPurgeRxAbort | kPurgeRxClear,  // 0x0A
  kPurgeAll = 0x0F,
};

// Carrier-detect bit of the modem status word.
inline constexpr uint32_t kCarrierDetect = 0x80;

// An open serial line.
class Port {
 public:
  virtual ~Port() = default;

  // A read returns at once when a byte waits, else as soon as one arrives,
  // else after `ms` milliseconds with no byte. Writes have no time-out.
  virtual bool SetReadTimeout(int ms) = 0;
  // kIoDone with the byte, kIoTimeout (destination unchanged), kIoFailure.
  virtual uint8_t ReadByte(uint8_t& byte) = 0;
  virtual uint8_t WriteByte(uint8_t byte) = 0;
  // Writes all of `data` in one call; true only when every byte was written.
  virtual bool WriteAll(std::string_view data) = 0;
  // Discards pending data in the directions named by the flags.
  virtual bool Purge(uint32_t flags) = 0;
  // Modem status word; only kCarrierDetect is used. A line without modem
  // lines reports the carrier as present.
  virtual uint32_t ModemStatus() = 0;
  // Human-readable cause of the last failure, for diagnostics (may be empty).
  virtual std::string LastError() const { return {}; }
};

// Result of opening a port. `port` is set for every status but kOpenFailed;
// the caller closes it (by destroying it) when the status is not kOpenOk.
struct OpenResult {
  std::unique_ptr<Port> port;
  uint8_t status = kOpenFailed;
  std::string error;  // why the open failed, for an operator (may be empty)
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
