#include "serial/tcp_port.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "files/file_io.h"

namespace kvarol {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTcpScheme = "tcp://";
constexpr const char* kRfc2217Scheme = "rfc2217://";

bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// What the server wrote before it closed, as a cause: printable text only.
std::string ServerText(const std::vector<uint8_t>& data) {
  std::string text;
  for (const uint8_t b : data) {
    if (b == '\r' || b == '\n') {
      if (!text.empty() && text.back() != ' ') text += ' ';
    } else if (b >= 0x20 && b < 0x7f) {
      text += char(b);
    }
    if (text.size() >= 200) break;
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string ConnectErrorText(const std::string& where, int err) {
  switch (err) {
    case ECONNREFUSED:
      return "сервер " + where + " отказал в соединении";
    case ETIMEDOUT:
      return "сервер " + where + " не ответил за " + std::to_string(kConnectTimeoutMs / 1000) + " с";
    case ENETUNREACH:
    case EHOSTUNREACH:
      return "сервер " + where + " недоступен";
    default:
      return where + ": " + SystemErrorText(err);
  }
}

// Connects one address without blocking longer than `deadline`; the
// descriptor (non-blocking) or -1 with errno set.
int ConnectOne(const addrinfo& a, Clock::time_point deadline) {
  const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
  if (fd < 0) return -1;
  if (::connect(fd, a.ai_addr, a.ai_addrlen) == 0) return fd;
  if (errno != EINPROGRESS) {
    const int err = errno;
    ::close(fd);
    errno = err;
    return -1;
  }
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    const int left = MsLeft(deadline);
    const int r = ::poll(&p, 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      ::close(fd);
      errno = r == 0 ? ETIMEDOUT : errno;
      return -1;
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
      ::close(fd);
      errno = err;
      return -1;
    }
    return fd;
  }
}

}  // namespace

bool IsNetworkTarget(const std::string& name) {
  return StartsWith(name, kTcpScheme) || StartsWith(name, kRfc2217Scheme);
}

std::optional<NetworkTarget> ParseNetworkTarget(const std::string& name) {
  NetworkTarget t;
  std::string rest;
  if (StartsWith(name, kTcpScheme)) {
    rest = name.substr(std::strlen(kTcpScheme));
  } else if (StartsWith(name, kRfc2217Scheme)) {
    t.rfc2217 = true;
    rest = name.substr(std::strlen(kRfc2217Scheme));
  } else {
    return std::nullopt;
  }
  if (!rest.empty() && rest.back() == '/') rest.pop_back();
  size_t colon;
  if (!rest.empty() && rest[0] == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos || close + 1 >= rest.size() || rest[close + 1] != ':') return std::nullopt;
    t.host = rest.substr(1, close - 1);
    colon = close + 1;
  } else {
    colon = rest.rfind(':');
    if (colon == std::string::npos) return std::nullopt;
    t.host = rest.substr(0, colon);
    if (t.host.find(':') != std::string::npos) return std::nullopt;  // IPv6 needs brackets
  }
  t.service = rest.substr(colon + 1);
  if (t.host.empty() || t.service.empty() || t.service.size() > 5) return std::nullopt;
  for (const char c : t.host)
    if (c <= ' ' || c == '/' || c == '@' || c > '~') return std::nullopt;
  long port = 0;
  for (const char c : t.service) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + (c - '0');
  }
  if (port < 1 || port > 65535) return std::nullopt;
  return t;
}

OpenResult OpenNetworkPort(const std::string& target, uint32_t baud, int connectTimeoutMs) {
  OpenResult result;
  result.status = OpenStatus::NoHandle;
  const auto t = ParseNetworkTarget(target);
  if (!t) {
    result.error = "адрес «" + target + "» не понят: ожидается tcp://УЗЕЛ:ПОРТ или rfc2217://УЗЕЛ:ПОРТ";
    return result;
  }
  const std::string where = t->host + ":" + t->service;
  const auto deadline = Clock::now() + std::chrono::milliseconds(connectTimeoutMs);

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  const int gai = ::getaddrinfo(t->host.c_str(), t->service.c_str(), &hints, &list);
  if (gai != 0) {
    result.error = gai == EAI_SYSTEM ? where + ": " + SystemErrorText(errno)
                                     : "узел " + t->host + " не найден в сети (" + ::gai_strerror(gai) + ")";
    return result;
  }
  int fd = -1;
  int err = ETIMEDOUT;
  for (const addrinfo* a = list; a && fd < 0 && Clock::now() < deadline; a = a->ai_next) {
    fd = ConnectOne(*a, deadline);
    if (fd < 0) err = errno;
  }
  ::freeaddrinfo(list);
  if (fd < 0) {
    result.error = ConnectErrorText(where, err);
    return result;
  }
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);

  std::unique_ptr<NetworkPort> port(new NetworkPort(fd, target, t->rfc2217));
  if (t->rfc2217) {
    port->decoder_.AssumeOpeningRequests();
    if (!port->SendRaw(rfc2217::OpeningRequests(baud))) {
      result.error = port->lastError_;
      return result;
    }
    // Open once the server has confirmed the speed. A server that cannot
    // have the device writes a line of text and closes instead.
    while (!port->decoder_.baudReply()) {
      const auto r = port->Pump(MsLeft(deadline));
      if (r == NetworkPort::Pumped::Nothing && Clock::now() >= deadline) {
        result.error = "сервер " + where + " не подтвердил скорость линии за " +
                       std::to_string(connectTimeoutMs / 1000) + " с";
        return result;
      }
      if (r == NetworkPort::Pumped::Closed || r == NetworkPort::Pumped::Failed) {
        const std::string text = ServerText(port->rx_);
        result.error = text.empty() ? port->lastError_ : "сервер " + where + ": " + text;
        return result;
      }
    }
    if (*port->decoder_.baudReply() != baud) {
      result.status = OpenStatus::SetStateFailed;
      result.error = "сервер " + where + " установил скорость " + std::to_string(*port->decoder_.baudReply()) +
                     " вместо " + std::to_string(baud);
      result.port = std::move(port);
      return result;
    }
  }
  port->Purge(Direction::Both);
  result.status = OpenStatus::Ok;
  result.port = std::move(port);
  return result;
}

NetworkPort::NetworkPort(int fd, std::string target, bool rfc2217)
    : fd_(fd), target_(std::move(target)), rfc2217_(rfc2217) {}

NetworkPort::~NetworkPort() {
  if (fd_ >= 0) ::close(fd_);
}

bool NetworkPort::CancelFired() const { return cancel_ && cancel_->Cancelled(); }

bool NetworkPort::SetReadTimeout(int ms) {
  if (ms < 0) return false;
  timeoutMs_ = ms;
  return true;
}

NetworkPort::Pumped NetworkPort::Pump(int waitMs) {
  uint8_t buf[4096];
  const int cancelFd = cancel_ ? cancel_->fd() : -1;
  const auto deadline = Clock::now() + std::chrono::milliseconds(waitMs);
  for (;;) {
    int left = MsLeft(deadline);
    if (cancel_ && cancelFd < 0 && left > 20) left = 20;
    pollfd p[2] = {{fd_, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    const int r = ::poll(p, cancelFd >= 0 ? 2 : 1, left);
    if (r < 0) {
      if (errno == EINTR) continue;
      lastError_ = target_ + ": " + SystemErrorText(errno);
      return Pumped::Failed;
    }
    if (CancelFired()) return Pumped::Cancelled;
    if (r == 0 || p[0].revents == 0) {
      if (Clock::now() >= deadline) return Pumped::Nothing;
      continue;
    }
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0) {
      lastError_ = target_ + ": соединение разорвано";
      return Pumped::Closed;
    }
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      lastError_ = target_ + ": " + SystemErrorText(errno);
      return Pumped::Failed;
    }
    if (rxPos_ == rx_.size()) {
      rx_.clear();
      rxPos_ = 0;
    }
    if (!rfc2217_) {
      rx_.insert(rx_.end(), buf, buf + n);
      return Pumped::Some;
    }
    std::string reply;
    decoder_.Feed(buf, size_t(n), rx_, reply);
    if (!reply.empty() && !SendRaw(reply)) return Pumped::Failed;
    return Pumped::Some;
  }
}

IoStatus NetworkPort::ReadByte(uint8_t& byte) {
  if (CancelFired()) return IoStatus::Cancelled;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
  while (rxPos_ == rx_.size()) {
    switch (Pump(MsLeft(deadline))) {
      case Pumped::Some:
        break;  // perhaps only Telnet commands: wait on
      case Pumped::Nothing:
        if (Clock::now() >= deadline) return IoStatus::Timeout;
        break;
      case Pumped::Cancelled:
        return IoStatus::Cancelled;
      case Pumped::Closed:
      case Pumped::Failed:
        return IoStatus::Failure;
    }
  }
  byte = rx_[rxPos_++];
  return IoStatus::Done;
}

bool NetworkPort::SendRaw(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (CancelFired()) return false;
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      lastError_ = errno == EPIPE || errno == ECONNRESET ? target_ + ": соединение разорвано"
                                                         : target_ + ": " + SystemErrorText(errno);
      return false;
    }
    // Writes have no time-out: wait for room or the job's cancel.
    const int cancelFd = cancel_ ? cancel_->fd() : -1;
    pollfd p[2] = {{fd_, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
    if (::poll(p, cancelFd >= 0 ? 2 : 1, cancel_ && cancelFd < 0 ? 20 : -1) < 0 && errno != EINTR) {
      lastError_ = target_ + ": " + SystemErrorText(errno);
      return false;
    }
    if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      lastError_ = target_ + ": соединение разорвано";
      return false;
    }
  }
  return true;
}

IoStatus NetworkPort::WriteByte(uint8_t byte) {
  const char c = char(byte);
  if (WriteAll(std::string_view(&c, 1))) return IoStatus::Done;
  return CancelFired() ? IoStatus::Cancelled : IoStatus::Failure;
}

bool NetworkPort::WriteAll(std::string_view data) {
  return rfc2217_ ? SendRaw(rfc2217::EscapeData(data)) : SendRaw(data);
}

bool NetworkPort::Purge(Direction direction) {
  if (rfc2217_) {
    const uint8_t what = direction == Direction::Input    ? rfc2217::kPurgeReceive
                         : direction == Direction::Output ? rfc2217::kPurgeTransmit
                                                          : rfc2217::kPurgeBoth;
    if (!SendRaw(rfc2217::Subnegotiation(rfc2217::kPurgeData, std::string(1, char(what))))) return false;
  }
  if (direction == Direction::Output) return true;
  // Take in what has arrived (the server's answers among it), then drop
  // the data.
  for (;;) {
    const auto r = Pump(0);
    if (r == Pumped::Closed || r == Pumped::Failed) return false;
    if (r != Pumped::Some) break;
  }
  rx_.clear();
  rxPos_ = 0;
  return true;
}

bool NetworkPort::CarrierDetected() {
  if (!rfc2217_) return true;
  // Take in the notifications that have arrived; data wait in the buffer.
  while (Pump(0) == Pumped::Some) {
  }
  if (!decoder_.modemLinesSeen()) return true;
  return (decoder_.modemState() & rfc2217::kModemCarrier) != 0;
}

}  // namespace kvarol
