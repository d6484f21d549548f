// A serial line behind a network serial server: "tcp://HOST:PORT" is a raw
// byte stream (the line settings are the server's), "rfc2217://HOST:PORT"
// the Telnet COM port option, through which the line is set as a local
// port is. Both behave as the termios port does: the same read time-outs,
// the same cancel token, a dropped connection is a failed read or write.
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

// Resolves and connects (at most `connectTimeoutMs`), then, for RFC 2217,
// sets the line at `baud` 8N1 and waits for the server to confirm the
// speed within what is left of that time. Read time-out 3000 ms; both
// directions purged. Blocks the calling thread: it runs on the line's.
OpenResult OpenNetworkPort(const std::string& target, uint32_t baud, int connectTimeoutMs = kConnectTimeoutMs);

class NetworkPort : public Port {
 public:
  ~NetworkPort() override;
  NetworkPort(const NetworkPort&) = delete;
  NetworkPort& operator=(const NetworkPort&) = delete;

  bool SetReadTimeout(int ms) override;
  int ReadTimeoutMs() const override { return timeoutMs_; }
  IoStatus ReadByte(uint8_t& byte) override;
  IoStatus WriteByte(uint8_t byte) override;
  bool WriteAll(std::string_view data) override;
  bool Purge(Direction direction) override;
  // RFC 2217: the server's carrier, except that a server whose modem state
  // has shown none of carrier, DSR and CTS since the connection began is a
  // line without modem lines (carrier present). Raw TCP: present.
  bool CarrierDetected() override;
  void SetCancel(const CancelToken* cancel) override { cancel_ = cancel; }
  std::string LastError() const override { return lastError_; }
  std::string Target() const override { return target_; }

 private:
  friend OpenResult OpenNetworkPort(const std::string&, uint32_t, int);
  NetworkPort(int fd, std::string target, bool rfc2217);

  enum class Pumped { Some, Nothing, Closed, Failed, Cancelled };
  // Waits up to `waitMs` (0: only what is there) for bytes from the server
  // and takes in what came.
  Pumped Pump(int waitMs);
  bool SendRaw(std::string_view bytes);
  bool CancelFired() const;

  int fd_;
  std::string target_;
  bool rfc2217_;
  int timeoutMs_ = 3000;
  std::vector<uint8_t> rx_;
  size_t rxPos_ = 0;
  rfc2217::Decoder decoder_;
  std::string lastError_;
  const CancelToken* cancel_ = nullptr;
};

}  // namespace kvarol
