// A TCP port on 127.0.0.1 that the test holds for as long as the object
// lives, so that no other test can take it in between: bound and not
// listening, every connection to it is refused; listening, a program told
// to bind it fails.
//
//   HeldLoopbackPort closed;  // "rfc2217://127.0.0.1:" + closed.port() refuses
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kvarol {

class HeldLoopbackPort {
 public:
  explicit HeldLoopbackPort(bool listening = false) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        (!listening || ::listen(fd_, 1) == 0) && ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0)
      port_ = ntohs(a.sin_port);
  }
  ~HeldLoopbackPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  HeldLoopbackPort(const HeldLoopbackPort&) = delete;
  HeldLoopbackPort& operator=(const HeldLoopbackPort&) = delete;

  // 0 when no port could be had.
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

}  // namespace kvarol
