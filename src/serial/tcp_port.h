// A serial line behind a network serial server: "tcp://HOST:PORT" is a raw
// byte stream (the line settings are the server's), "rfc2217://HOST:PORT"
// the Telnet COM port option, through which the line is set as a local
// port is. Both behave as the termios port does: the same read time-outs,
// the same cancel token, a dropped connection is a failed read or write.
// Whatever a server sends, the port holds at most a serial driver's worth
// of it, and no wait of the port outlasts its time-out.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "serial/port.h"
#include "serial/rfc2217.h"

namespace kvarol {

inline constexpr int kConnectTimeoutMs = 5000;
// Data not yet read that the port keeps; more is dropped, as a serial
// driver drops what overflows its buffer. Above the largest archive.
inline constexpr size_t kNetworkReceiveBuffer = 64 * 1024;
// Before the server has confirmed the speed only its first words are
// kept: enough to quote a server that refuses and closes.
inline constexpr size_t kNetworkOpeningKeep = 512;

struct NetworkTarget {
  bool rfc2217 = false;
  std::string host;  // a name or an address; IPv6 without its brackets
  std::string service;
};

// Whether `name` asks for a network port at all (its scheme).
bool IsNetworkTarget(const std::string& name);
// "tcp://HOST:PORT" or "rfc2217://HOST:PORT" ("[::1]:7001" for IPv6);
// nullopt when malformed.
std::optional<NetworkTarget> ParseNetworkTarget(const std::string& name);

// Resolves and connects, then, for RFC 2217, sets the line at `baud` 8N1
// and waits for the server to confirm the speed; all of it within
// `connectTimeoutMs`, whatever the server sends meanwhile. Read time-out
// 3000 ms; both directions purged. Blocks the calling thread (it runs on
// the line's) until then, or until `cancel` fires (NoHandle, no port);
// by default the token of the job opening the port (OpeningCancelScope).
// A name lookup that hangs is not cut short.
OpenResult OpenNetworkPort(const std::string& target, uint32_t baud, int connectTimeoutMs = kConnectTimeoutMs,
                           const CancelToken* cancel = OpeningCancelScope::Current());

class NetworkPort : public Port {
 public:
  ~NetworkPort() override;
  NetworkPort(const NetworkPort&) = delete;
  NetworkPort& operator=(const NetworkPort&) = delete;

  bool SetReadTimeout(int ms) override;
  int ReadTimeoutMs() const override { return timeoutMs_; }
  // The read time-out holds whatever arrives meanwhile (Telnet commands
  // only, answers that cannot be sent).
  IoStatus ReadByte(uint8_t& byte) override;
  // Lets a few bytes gather in the socket (SO_RCVLOWAT) before it wakes,
  // as the termios port does in the driver (line_gather.h).
  IoStatus ReadBytes(uint8_t* dst, size_t n, size_t& got) override;
  // A write waits for the server to take its bytes: a server that takes
  // none for the read time-out fails it.
  IoStatus WriteByte(uint8_t byte) override;
  bool WriteAll(std::string_view data) override;
  // Takes in at most a receive buffer's worth of what has arrived.
  bool Purge(Direction direction) override;
  // RFC 2217: the server's carrier, except that a server whose modem state
  // has shown none of carrier, DSR and CTS since the connection began is a
  // line without modem lines (carrier present). Raw TCP: present.
  bool CarrierDetected() override;
  void SetCancel(const CancelToken* cancel) override { cancel_ = cancel; }
  Cause LastError() const override { return lastError_; }
  std::string Target() const override { return target_; }

 private:
  using Clock = std::chrono::steady_clock;
  friend OpenResult OpenNetworkPort(const std::string&, uint32_t, int, const CancelToken*);
  NetworkPort(int fd, std::string target, bool rfc2217, uint32_t baud);

  enum class Pumped { Some, Nothing, Closed, Failed, Cancelled };
  // Waits until `waitUntil` (a time past: only what is there) for bytes
  // from the server and takes in one read of them; the answers they call
  // for must be sent by `sendBy`.
  Pumped Pump(Clock::time_point waitUntil, Clock::time_point sendBy);
  // Takes in what has arrived, at most a receive buffer's worth, the
  // answers it calls for sent by `sendBy`; false when the connection
  // failed.
  bool Drain(Clock::time_point sendBy);
  bool PurgeBy(Direction direction, Clock::time_point sendBy);
  // Sends all of `bytes`, each wait for room at most the read time-out and
  // none past `sendBy`.
  bool SendRaw(std::string_view bytes, Clock::time_point sendBy = Clock::time_point::max());
  // Appends data to what is kept unread, as far as `rxLimit_` allows.
  void Keep(const uint8_t* bytes, size_t size);
  bool CancelFired() const;
  // The socket's low-water mark for reads, set only when it changes.
  void SetLowWater(size_t bytes);

  int fd_;
  std::string target_;
  bool rfc2217_;
  uint32_t baud_;  // the speed the line was opened at (the server's own for raw TCP)
  int lowWater_ = 1;
  int timeoutMs_ = 3000;
  std::vector<uint8_t> rx_;
  size_t rxPos_ = 0;
  size_t rxLimit_ = kNetworkReceiveBuffer;  // unread bytes kept at most
  std::vector<uint8_t> decoded_;             // the data of one read from the server
  rfc2217::Decoder decoder_;
  Cause lastError_;
  const CancelToken* cancel_ = nullptr;
};

}  // namespace kvarol
