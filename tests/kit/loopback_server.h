// A network serial server of the tests' own making: it listens on a free
// loopback port and plays a script on each connection it accepts, one
// after the other, on a thread of its own. The script is what a hostile
// or broken server does (floods, option storms, never reading); it ends
// when the client goes, when the server object goes, or at the latest
// after the server's lifetime, so that a client that hangs cannot keep a
// test or a fuzz run going for ever.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace kvarol {

class ServerConnection {
 public:
  // Sends all of `bytes`; false once the client has gone or the server
  // stops.
  bool Send(std::string_view bytes);
  // What arrives within `waitMs` (at least one read when something came);
  // empty on silence, when the client has gone or the server stops.
  std::string Receive(int waitMs);
  // Keeps the connection, reading nothing, until the client goes or the
  // server stops.
  void Hold();
  bool Stopping() const;

 private:
  friend class LoopbackServer;
  ServerConnection(int fd, const std::atomic<bool>& stop, std::chrono::steady_clock::time_point end)
      : fd_(fd), stop_(stop), end_(end) {}
  int fd_;
  const std::atomic<bool>& stop_;
  std::chrono::steady_clock::time_point end_;
};

class LoopbackServer {
 public:
  using Script = std::function<void(ServerConnection&)>;
  struct Options {
    // SO_RCVBUF of the connections (0: the system's): a small one makes a
    // server that never reads fill up at once.
    int receiveBuffer = 0;
    // The script's time, counted from the server's start.
    std::chrono::milliseconds lifetime{20000};
    // Connections the backlog may hold (-1: none accepted at all, so the
    // backlog fills and connecting hangs once it is full).
    int backlog = 4;
  };
  LoopbackServer(Script script, Options options);
  explicit LoopbackServer(Script script) : LoopbackServer(std::move(script), Options{}) {}
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  // "rfc2217://127.0.0.1:PORT" or "tcp://127.0.0.1:PORT".
  std::string Url(bool rfc2217) const;
  // Connections accepted so far.
  int accepted() const { return accepted_.load(); }

 private:
  void Serve(Script script, std::chrono::steady_clock::time_point end);

  int listenFd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// The RFC 2217 answer that confirms the line speed `baud`.
std::string SpeedConfirmation(uint32_t baud);

}  // namespace kvarol
