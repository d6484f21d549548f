/*
 * Listens on a loopback port and runs the script on one thread, one connection at a time. Waits
 * are polls of at most 20 ms, after which the stop flag and the shared end time are looked at
 * again, so the destructor's join depends on the script returning soon once Stopping() is true.
 * Serve owns each accepted descriptor and closes it after the script; ServerConnection only
 * borrows it.
 */
#include "kit/loopback_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "serial/rfc2217.h"

namespace kvarol {

namespace {

using Clock = std::chrono::steady_clock;

// Waits of the server are cut into slices of this length to look at its
// stop and its lifetime.
constexpr int kSliceMs = 20;

}  // namespace

bool ServerConnection::Stopping() const { return stop_.load() || Clock::now() >= end_; }

bool ServerConnection::Send(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (Stopping()) return false;
    // Without MSG_NOSIGNAL a client that has gone would end the process with SIGPIPE; MSG_DONTWAIT
    // keeps a full buffer from blocking past the stop.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    pollfd p{fd_, POLLOUT, 0};
    ::poll(&p, 1, kSliceMs);
    if (p.revents & (POLLERR | POLLHUP)) return false;
  }
  return true;
}

std::string ServerConnection::Receive(int waitMs) {
  const auto until = Clock::now() + std::chrono::milliseconds(waitMs);
  while (!Stopping()) {
    pollfd p{fd_, POLLIN, 0};
    // Rounded up, so a remainder below 1 ms still waits instead of spinning; 50 ms passes as
    // slices of about 20, 20 and 10.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    ::poll(&p, 1, int(std::clamp<long long>(left, 0, kSliceMs)));
    if (p.revents) {
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
      return n > 0 ? std::string(buf, size_t(n)) : std::string();
    }
    if (left <= 0) break;
  }
  return {};
}

void ServerConnection::Hold() {
  while (!Stopping()) {
    // POLLIN would wake on unread data; POLLRDHUP wakes only when the client closes or the
    // connection fails.
    pollfd p{fd_, POLLRDHUP, 0};
    if (::poll(&p, 1, kSliceMs) > 0) return;
  }
}

LoopbackServer::LoopbackServer(Script script, Options options) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return;
  // Accepted connections inherit the buffer size, set before the
  // handshake as the window scale needs it.
  if (options.receiveBuffer > 0)
    ::setsockopt(listenFd_, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer);
  // The zeroed port lets the kernel choose a free one, which getsockname then reports.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listenFd_, options.backlog < 0 ? 0 : options.backlog) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  port_ = ntohs(a.sin_port);
  if (options.backlog < 0) return;  // nothing is ever accepted
  const auto end = Clock::now() + options.lifetime;
  thread_ = std::thread([this, script = std::move(script), end] { Serve(script, end); });
}

LoopbackServer::~LoopbackServer() {
  // The thread polls listenFd_, so it must be joined before the close.
  stop_ = true;
  if (thread_.joinable()) thread_.join();
  if (listenFd_ >= 0) ::close(listenFd_);
}

std::string LoopbackServer::Url(bool rfc2217) const {
  return std::string(rfc2217 ? "rfc2217://" : "tcp://") + "127.0.0.1:" + std::to_string(port_);
}

void LoopbackServer::Serve(Script script, Clock::time_point end) {
  while (!stop_.load() && Clock::now() < end) {
    pollfd p{listenFd_, POLLIN, 0};
    if (::poll(&p, 1, kSliceMs) <= 0) continue;
    const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++accepted_;
    ServerConnection c(fd, stop_, end);
    script(c);
    ::close(fd);
  }
}

std::string SpeedConfirmation(uint32_t baud) {
  // Most significant byte first: 2400 gives 00 00 09 60, zeros kept.
  const std::string speed{char(baud >> 24), char(baud >> 16), char(baud >> 8), char(baud)};
  return rfc2217::Subnegotiation(rfc2217::kServerOffset + rfc2217::kSetBaudRate, speed);
}

}  // namespace kvarol
