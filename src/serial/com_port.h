// Serial ports on POSIX termios: the port map that turns "COMn" into a
// device, exclusive opening, raw 8N1 line settings, poll-based read
// time-outs, and the list of serial devices present on the machine.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <sys/types.h>

#include "serial/line_gather.h"
#include "serial/port.h"

namespace kvarol {

inline constexpr const char* kPortMapFileName = "ports";
inline constexpr int kMaxPortNumber = 255;
// The longest port map read; a longer file is refused.
inline constexpr size_t kPortMapLimit = 64 * 1024;
inline constexpr int kOpenReadTimeoutMs = 3000;

// The port map: a text file "ports" in the start directory with lines such
// as "COM3=/dev/ttyUSB0". Blank lines and lines whose first non-blank
// character is "#" are comments; " #" after an entry starts a comment too.
// A port without an entry is /dev/ttyS(n-1).
class PortMap {
 public:
  struct LoadResult;

  // Reads the map. A missing file is an empty map; one that cannot be read
  // (or is no regular file, or is too long) gives an empty map and the
  // cause in `error`. Lines that are not understood are skipped and each
  // gives a warning in `warnings` naming it.
  static LoadResult Load(const std::string& path);
  static PortMap Parse(const std::string& text, std::vector<Cause>* warnings = nullptr);

  // The device for port n (1..255): the entry, else /dev/ttyS(n-1); empty
  // for a number outside 1..255.
  std::string DeviceFor(int portNumber) const;
  const std::map<int, std::string>& Entries() const { return entries_; }

  void Assign(int portNumber, const std::string& device);
  void Remove(int portNumber);

  // The file text: the lines read (comments and all) with the entries
  // changed in place, removed entries dropped, new entries appended.
  std::string Format() const;
  // Writes Format() through a temporary file and a rename, so a failed
  // save leaves the previous file as it was. Empty, or why it could not be
  // written (PortsUnwritable).
  Cause Save(const std::string& path) const;

 private:
  std::map<int, std::string> entries_;
  std::vector<std::string> lines_;  // the text as read, for Format()
  bool bom_ = false;                // the text began with a UTF-8 byte-order mark
};

struct PortMap::LoadResult {
  PortMap map;
  std::vector<Cause> warnings;
  Cause error;
};

// "COM3" (any letter case, Cyrillic look-alikes of C, O and M in UTF-8
// included) -> 3; nullopt for anything else.
std::optional<int> ParseComName(const std::string& name);

// What a port name given by an operator stands for: "COMn" through the map
// in `startDirectory`, anything else is taken as a device path. Empty device
// and the cause in `error` when the name cannot be a port.
struct ResolvedPort {
  std::string device;
  Cause error;
  std::vector<Cause> warnings;  // lines of the port map not understood
};
ResolvedPort ResolvePortName(const std::string& name, const std::string& startDirectory);

// An open serial line on a termios device.
class PosixPort : public Port {
 public:
  ~PosixPort() override;
  PosixPort(const PosixPort&) = delete;
  PosixPort& operator=(const PosixPort&) = delete;

  bool SetReadTimeout(int ms) override;
  int ReadTimeoutMs() const override { return timeoutMs_; }
  IoStatus ReadByte(uint8_t& byte) override;
  // Waits for a few bytes at a time: it sleeps for the time they take on
  // the line, then waits in poll for the driver to hold them all (VMIN,
  // which poll honours), so that a line paced at its speed wakes the
  // reader about every 16 ms rather than for every byte (line_gather.h).
  IoStatus ReadBytes(uint8_t* dst, size_t n, size_t& got) override;
  IoStatus WriteByte(uint8_t byte) override;
  bool WriteAll(std::string_view data) override;
  bool Purge(Direction direction) override;
  bool CarrierDetected() override;
  void SetCancel(const CancelToken* cancel) override { cancel_ = cancel; }
  Cause LastError() const override { return lastError_; }
  std::string Target() const override { return device_; }

  int fd() const { return fd_; }

 private:
  friend OpenResult OpenDevice(const std::string& device, uint32_t baud);
  using Clock = std::chrono::steady_clock;
  PosixPort(int fd, std::string device, uint32_t baud) : fd_(fd), device_(std::move(device)), baud_(baud) {}
  void SetError(CauseKind what, int err);
  bool CancelFired() const;
  // The driver's VMIN and VTIME, set only when they change.
  bool SetLineWait(uint8_t vmin, uint8_t vtime);
  uint8_t DriverTenths() const { return driverTimeout_ ? static_cast<uint8_t>(timeoutMs_ / 100) : 0; }
  // Waits in poll until `deadline` and reads what has arrived into the
  // empty receive buffer: Done, Timeout, Failure or Cancelled. With
  // `gather` (line_gather.h), counted from `seen`, it first sleeps for the
  // time the bytes take (a poll of the line would be woken by each of
  // them), then waits for them until their settle time, after it for any
  // byte.
  IoStatus Fill(Clock::time_point deadline, const Gather& gather, Clock::time_point seen);
  // Sleeps until `until` unless the cancel token fires first (Cancelled).
  IoStatus Sleep(Clock::time_point until);
  // Reads what the poll found into the receive buffer.
  IoStatus Take();
  // One write, waiting for room as long as it takes; bytes written, or -1.
  ssize_t WriteSome(const void* data, size_t size);

  int fd_;
  std::string device_;
  uint32_t baud_;
  int timeoutMs_ = kOpenReadTimeoutMs;
  bool driverTimeout_ = false;  // the driver times reads out (VTIME)
  // VMIN and VTIME as last set; unknown until the first SetLineWait.
  bool lineWaitKnown_ = false;
  uint8_t vmin_ = 0;
  uint8_t vtime_ = 0;
  // Bytes read from the line but not yet handed out: one system read takes
  // whatever has arrived.
  std::array<uint8_t, 512> rx_{};
  size_t rxPos_ = 0;
  size_t rxLen_ = 0;
  Cause lastError_;
  const CancelToken* cancel_ = nullptr;
};

// Opens a device path exclusively (TIOCEXCL and an advisory flock, so a
// port held by another program is refused even for root) without waiting
// for a carrier, and sets raw 8N1 at `baud` with CLOCAL, no flow control,
// no echo and no CR/LF translation, DTR and RTS raised; then the read
// time-out of 3000 ms and a purge of both directions. Statuses as the
// port.h constants; for every status but OpenStatus::NoHandle the port is returned
// open and the caller destroys it. A network address (tcp://, rfc2217://)
// opens a network port instead (tcp_port.h).
OpenResult OpenDevice(const std::string& device, uint32_t baud);

// Opens one device path (or network address) whatever port number is
// asked for; a read time-out above zero replaces the usual 3000 ms (for
// tests and slow links).
class DeviceOpener : public PortOpener {
 public:
  DeviceOpener(std::string device, int readTimeoutMs) : device_(std::move(device)), timeoutMs_(readTimeoutMs) {}
  OpenResult Open(int portNumber, uint32_t baud) override;
  // Another device for the openings to come (not while a job may open).
  void SetDevice(std::string device) { device_ = std::move(device); }

 private:
  std::string device_;
  int timeoutMs_;
};

// Opens what `base` opens, or for a while another device in place of the
// COM number's: the device of a site read from the sites window. Safe
// from any thread (the line worker opens, the window switches).
class SwitchableOpener : public PortOpener {
 public:
  explicit SwitchableOpener(PortOpener& base) : base_(base) {}
  OpenResult Open(int portNumber, uint32_t baud) override;
  // Every opening until UseBase opens `device` (a path or network address).
  void UseDevice(std::string device);
  void UseBase() { UseDevice({}); }

 private:
  PortOpener& base_;
  std::mutex mutex_;
  std::string device_;
};

// Opens COMn through the port map in its start directory; the map is read
// again on every open, so an edit takes effect at the next exchange.
class PosixPortOpener : public PortOpener {
 public:
  explicit PosixPortOpener(std::string startDirectory) : startDirectory_(std::move(startDirectory)) {}
  OpenResult Open(int portNumber, uint32_t baud) override;

 private:
  std::string startDirectory_;
};

// Whether `baud` is a speed the line can be set to.
bool IsSupportedBaud(uint32_t baud);

// A serial device present on the machine.
struct SerialDevice {
  std::string path;    // /dev/ttyUSB0, /dev/serial/by-id/usb-..., ...
  std::string target;  // for a by-id link, the device it points to; else empty
};

// The serial devices present: the stable names under /dev/serial/by-id
// first, then ttyUSB*, ttyACM* and those ttyS* behind which the kernel
// found a port, each group in natural order (ttyS2 before ttyS10).
// The roots are parameters so that tests can use a directory of their own.
std::vector<SerialDevice> ListSerialDevices(const std::string& devRoot = "/dev",
                                            const std::string& sysTtyRoot = "/sys/class/tty");

}  // namespace kvarol
