#include "serial/tcp_port.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files/file_io.h"
#include "serial/line_gather.h"

namespace kvarol {

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kTcpScheme = "tcp://";
constexpr const char* kRfc2217Scheme = "rfc2217://";
// Without a descriptor of the cancel token waits are cut into slices of
// this length to look at it.
constexpr int kCancelSliceMs = 20;
// One read from the server.
constexpr size_t kReadChunk = 4096;
// The shortest wait for a server to take a write, even with a read
// time-out of 0 (a read that only takes what is there).
constexpr int kMinSendWaitMs = 100;

// rfind with position 0 can match only at the start, so a long name is not searched through.
bool StartsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Rounded up, so that 0.4 ms left gives a poll of 1 ms; rounded down it would give 0 and the
// waiting loops would spin through the last millisecond. The result must fit an int: a deadline of
// time_point::max() has to be cut with std::min before it comes here, as SendRaw does.
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// What the server wrote before it closed, as a cause: printable text only.
std::string ServerText(const std::vector<uint8_t>& data) {
  std::string text;
  for (const uint8_t b : data) {
    // A run of line ends becomes one space, and none is put at the start: "\r\nPort busy\r\n"
    // gives "Port busy" once the trailing space is removed below. Other unprintable bytes are left
    // out.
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

// Sorts the errno of a failed connect into the causes an operator can tell apart. The time-out is
// given in whole seconds, so 2500 ms is reported as 2.
Cause ConnectError(const std::string& where, int err, int timeoutMs) {
  switch (err) {
    case ECONNREFUSED: return Cause::Of(CauseKind::ServerRefused, where, err);
    case ETIMEDOUT: return Cause::Of(CauseKind::ServerTimeout, where, err).WithNumber(timeoutMs / 1000);
    case ENETUNREACH:
    case EHOSTUNREACH: return Cause::Of(CauseKind::ServerUnreachable, where, err);
    default: return Cause::Of(CauseKind::ServerError, where, err);
  }
}

// Connects one address without blocking past `deadline` or `cancel`;
// the descriptor (non-blocking) or -1 with errno set (ECANCELED when
// cancelled).
int ConnectOne(const addrinfo& a, Clock::time_point deadline, const CancelToken* cancel) {
  const int fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
  if (fd < 0) return -1;
  if (::connect(fd, a.ai_addr, a.ai_addrlen) == 0) return fd;
  // errno is set after close, which may itself change it; the caller reads errno to learn why this
  // address failed.
  auto fail = [fd](int err) {
    ::close(fd);
    errno = err;
    return -1;
  };
  if (errno != EINPROGRESS) return fail(errno);
  // A descriptor of -1 means the token cannot wake the poll. The poll is then given one entry
  // instead of two and sleeps at most one slice before the token is looked at again.
  const int cancelFd = cancel ? cancel->fd() : -1;
  for (;;) {
    if (cancel && cancel->Cancelled()) return fail(ECANCELED);
    int left = MsLeft(deadline);
    if (cancel && cancelFd < 0 && left > kCancelSliceMs) left = kCancelSliceMs;
    pollfd p[2] = {{fd, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
    const int r = ::poll(p, cancelFd >= 0 ? 2 : 1, left);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(errno);
    // The socket has nothing to report: a slice ran out, the deadline came or the token's
    // descriptor woke the poll. A cancel is picked up at the top of the loop.
    if (p[0].revents == 0) {
      if (Clock::now() >= deadline) return fail(ETIMEDOUT);
      continue;
    }
    // A connect that failed wakes the poll just as one that succeeded; SO_ERROR tells which it
    // was.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) return fail(err);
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
  // At most five characters, so the sum below cannot pass 99999 before its range is checked.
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

// On every failure but a wrong speed `result.port` stays empty, and the local port closes the
// socket as it goes out of scope. One deadline covers the name lookup, all the addresses, the
// negotiation and the purge, so a slow step leaves less time for the next.
OpenResult OpenNetworkPort(const std::string& target, uint32_t baud, int connectTimeoutMs,
                           const CancelToken* cancel) {
  OpenResult result;
  result.status = OpenStatus::NoHandle;
  const auto t = ParseNetworkTarget(target);
  if (!t) {
    result.error = Cause::Of(CauseKind::AddressUnclear, target);
    return result;
  }
  const std::string where = t->host + ":" + t->service;
  const auto deadline = Clock::now() + std::chrono::milliseconds(connectTimeoutMs);
  auto cancelled = [&] {
    result.error = Cause::Of(CauseKind::ServerInterrupted, where);
    return std::move(result);
  };
  if (cancel && cancel->Cancelled()) return cancelled();

  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_ADDRCONFIG;
  addrinfo* list = nullptr;
  const int gai = ::getaddrinfo(t->host.c_str(), t->service.c_str(), &hints, &list);
  if (gai != 0) {
    result.error = gai == EAI_SYSTEM ? Cause::Of(CauseKind::ServerError, where, errno)
                                     : Cause::Of(CauseKind::HostUnknown, t->host).WithDetail(::gai_strerror(gai));
    return result;
  }
  int fd = -1;
  // Stands when the lookup has used up the time and no address is tried at all.
  int err = ETIMEDOUT;
  for (const addrinfo* a = list; a && fd < 0 && err != ECANCELED && Clock::now() < deadline; a = a->ai_next) {
    fd = ConnectOne(*a, deadline, cancel);
    if (fd < 0) err = errno;
  }
  ::freeaddrinfo(list);
  if (fd < 0) {
    if (err == ECANCELED) return cancelled();
    result.error = ConnectError(where, err, connectTimeoutMs);
    return result;
  }
  // Without TCP_NODELAY a short command could be held back until the server has acknowledged the
  // one before it. Keep-alive lets a vanished server be noticed on a connection where nothing is
  // sent.
  const int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);

  std::unique_ptr<NetworkPort> port(new NetworkPort(fd, target, t->rfc2217, baud));
  // The opening's waits end with the job's cancel; a server that takes
  // nothing fails a write after the whole connect time-out, not the read
  // time-out. Both are the caller's business afterwards.
  const int readTimeoutMs = port->timeoutMs_;
  port->cancel_ = cancel;
  port->timeoutMs_ = connectTimeoutMs;
  if (t->rfc2217) {
    port->decoder_.AssumeOpeningRequests();
    // Until the speed is confirmed, the data kept serve only as the server's message should it
    // close the connection.
    port->rxLimit_ = kNetworkOpeningKeep;
    if (!port->SendRaw(rfc2217::OpeningRequests(baud), deadline)) {
      if (port->CancelFired()) return cancelled();
      result.error = port->lastError_;
      return result;
    }
    // Open once the server has confirmed the speed. A server that cannot
    // have the device writes a line of text and closes instead.
    while (!port->decoder_.baudReply()) {
      if (Clock::now() >= deadline) {
        result.error = Cause::Of(CauseKind::ServerNoSpeed, where).WithNumber(connectTimeoutMs / 1000);
        return result;
      }
      const auto r = port->Pump(deadline, deadline);
      // A cancel can also show as Failed, when it broke off an answer Pump was sending, so the
      // token is asked as well.
      if (r == NetworkPort::Pumped::Cancelled || port->CancelFired()) return cancelled();
      if (r == NetworkPort::Pumped::Closed || r == NetworkPort::Pumped::Failed) {
        const std::string text = ServerText(port->rx_);
        result.error = text.empty() ? port->lastError_ : Cause::Of(CauseKind::ServerSaid, where).WithDetail(text);
        return result;
      }
    }
    port->rxLimit_ = kNetworkReceiveBuffer;
    // The server runs the line at another speed. The port is handed over all the same, its token
    // and time-out put back, because OpenResult promises a port for every status but NoHandle.
    if (*port->decoder_.baudReply() != baud) {
      result.status = OpenStatus::SetStateFailed;
      result.error = Cause::Of(CauseKind::ServerSpeed, where).WithNumber(*port->decoder_.baudReply(), baud);
      port->cancel_ = nullptr;
      port->timeoutMs_ = readTimeoutMs;
      result.port = std::move(port);
      return result;
    }
  }
  port->PurgeBy(Direction::Both, deadline);
  if (port->CancelFired()) return cancelled();
  port->cancel_ = nullptr;
  port->timeoutMs_ = readTimeoutMs;
  result.status = OpenStatus::Ok;
  result.port = std::move(port);
  return result;
}

NetworkPort::NetworkPort(int fd, std::string target, bool rfc2217, uint32_t baud)
    : fd_(fd), target_(std::move(target)), rfc2217_(rfc2217), baud_(baud) {}

NetworkPort::~NetworkPort() {
  if (fd_ >= 0) ::close(fd_);
}

bool NetworkPort::CancelFired() const { return cancel_ && cancel_->Cancelled(); }

bool NetworkPort::SetReadTimeout(int ms) {
  if (ms < 0) return false;
  timeoutMs_ = ms;
  return true;
}

// Waits until `waitUntil` for the socket to become readable and does one receive; `sendBy` limits
// only the answers to the server. A `waitUntil` of now makes it a single look without waiting.
// Some means bytes came, not that data did: they may all have been Telnet commands, so callers
// check rx_ themselves.
NetworkPort::Pumped NetworkPort::Pump(Clock::time_point waitUntil, Clock::time_point sendBy) {
  uint8_t buf[kReadChunk];
  const int cancelFd = cancel_ ? cancel_->fd() : -1;
  for (;;) {
    int left = MsLeft(waitUntil);
    if (cancel_ && cancelFd < 0 && left > kCancelSliceMs) left = kCancelSliceMs;
    pollfd p[2] = {{fd_, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    const int r = ::poll(p, cancelFd >= 0 ? 2 : 1, left);
    if (r < 0) {
      if (errno == EINTR) continue;
      lastError_ = Cause::Of(CauseKind::ServerError, target_, errno);
      return Pumped::Failed;
    }
    // Looked at before receiving, so that bytes which came together with the cancel stay in the
    // socket.
    if (CancelFired()) return Pumped::Cancelled;
    if (r == 0 || p[0].revents == 0) {
      if (Clock::now() >= waitUntil) return Pumped::Nothing;
      continue;
    }
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n == 0) {
      lastError_ = Cause::Of(CauseKind::ConnectionDropped, target_);
      return Pumped::Closed;
    }
    if (n < 0) {
      // A poll may report bytes that are gone by the time of the receive; the wait then simply
      // goes on.
      if (errno == EINTR || errno == EAGAIN) continue;
      lastError_ = Cause::Of(CauseKind::ServerError, target_, errno);
      return Pumped::Failed;
    }
    if (!rfc2217_) {
      Keep(buf, size_t(n));
      return Pumped::Some;
    }
    std::string reply;
    decoded_.clear();
    decoder_.Feed(buf, size_t(n), decoded_, reply);
    Keep(decoded_.data(), decoded_.size());
    if (!reply.empty() && !SendRaw(reply, sendBy)) return Pumped::Failed;
    return Pumped::Some;
  }
}

// The unread data are rx_ from rxPos_ to the end, never more than rxLimit_; what does not fit is
// dropped, and the older bytes stay. Consumed bytes are moved out only when room is needed. With a
// limit of 100, 90 bytes held, 60 of them read, and 30 arriving, 120 would be too many: the 60 go,
// and 60 unread remain.
void NetworkPort::Keep(const uint8_t* bytes, size_t size) {
  if (rxPos_ == rx_.size()) {
    rx_.clear();
    rxPos_ = 0;
  }
  const size_t unread = rx_.size() - rxPos_;
  if (unread >= rxLimit_) return;
  size = std::min(size, rxLimit_ - unread);
  if (rxPos_ > 0 && rx_.size() + size > rxLimit_) {
    rx_.erase(rx_.begin(), rx_.begin() + std::ptrdiff_t(rxPos_));
    rxPos_ = 0;
  }
  rx_.insert(rx_.end(), bytes, bytes + size);
}

bool NetworkPort::Drain(Clock::time_point sendBy) {
  // A server that never stops sending must not hold the caller: at most
  // as many reads as fill the receive buffer.
  sendBy = std::min(sendBy, Clock::now() + std::chrono::milliseconds(std::max(timeoutMs_, kMinSendWaitMs)));
  for (size_t taken = 0; taken < kNetworkReceiveBuffer; taken += kReadChunk) {
    const auto r = Pump(Clock::now(), sendBy);
    if (r == Pumped::Closed || r == Pumped::Failed) return false;
    // Nothing and Cancelled both end the draining without counting as a failure; a caller that
    // cares about the cancel asks the token.
    if (r != Pumped::Some) break;
  }
  return true;
}

// A byte already in rx_ is given without touching the socket. The deadline is fixed at the call,
// so Telnet commands that arrive meanwhile do not lengthen the wait.
IoStatus NetworkPort::ReadByte(uint8_t& byte) {
  if (CancelFired()) return IoStatus::Cancelled;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
  while (rxPos_ == rx_.size()) {
    switch (Pump(deadline, deadline)) {
      case Pumped::Some:  // perhaps only Telnet commands
      case Pumped::Nothing:
        if (rxPos_ == rx_.size() && Clock::now() >= deadline) return IoStatus::Timeout;
        break;
      case Pumped::Cancelled:
        return IoStatus::Cancelled;
      case Pumped::Closed:
      case Pumped::Failed:
        return CancelFired() ? IoStatus::Cancelled : IoStatus::Failure;
    }
  }
  byte = rx_[rxPos_++];
  return IoStatus::Done;
}

// Gathers by raising the socket's low-water mark, so that the poll wakes once for many bytes. Say
// the time-out is 3000 ms and GatherFor asks for 64 bytes with 80 ms to settle: if fewer have come
// after 80 ms, Pump gives Nothing, gathering is switched off, and the next Pump takes the waiting
// bytes at once or waits until 3000 ms after the last data.
IoStatus NetworkPort::ReadBytes(uint8_t* dst, size_t n, size_t& got) {
  got = 0;
  if (CancelFired()) return IoStatus::Cancelled;
  // The time-out runs from the last data byte seen. After a gathering
  // that ended short (a pause), the next wait is for any byte.
  auto seen = Clock::now();
  bool gathering = true;
  IoStatus status = IoStatus::Done;
  for (;;) {
    const size_t take = std::min(rx_.size() - rxPos_, n - got);
    std::copy_n(rx_.begin() + std::ptrdiff_t(rxPos_), take, dst + got);
    rxPos_ += take;
    got += take;
    if (got == n) break;
    const auto deadline = seen + std::chrono::milliseconds(timeoutMs_);
    const Gather g = gathering ? GatherFor(baud_, timeoutMs_, n - got, kReadChunk) : Gather{};
    SetLowWater(g.bytes);
    const Pumped r = Pump(g.bytes > 1 ? std::min(seen + g.settle, deadline) : deadline, deadline);
    if (r == Pumped::Some) {
      // The copy above emptied rx_, or the block would be complete, so anything unread here is
      // new. Telnet commands alone leave `seen` as it was and do not extend the time-out.
      if (rxPos_ < rx_.size()) {  // data, not only Telnet commands
        seen = Clock::now();
        gathering = true;
      }
      continue;
    }
    if (r == Pumped::Nothing) {
      if (g.bytes > 1) {
        gathering = false;
        continue;
      }
      if (Clock::now() >= deadline) {
        status = IoStatus::Timeout;
        break;
      }
      continue;
    }
    status = r == Pumped::Cancelled || CancelFired() ? IoStatus::Cancelled : IoStatus::Failure;
    break;
  }
  // Put back on every way out of the loop: with a higher mark left on the socket, ReadByte and
  // Drain would not be woken by a few waiting bytes.
  SetLowWater(1);
  return status;
}

void NetworkPort::SetLowWater(size_t bytes) {
  const int mark = static_cast<int>(std::max<size_t>(bytes, 1));
  if (mark == lowWater_) return;
  // A socket that refuses keeps waking for every byte, which costs time only.
  if (::setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &mark, sizeof mark) == 0) lowWater_ = mark;
}

// Two limits apply: the idle limit starts again whenever the socket takes something, `sendBy` does
// not move. With a read time-out of 0 the idle limit is 100 ms. False may leave part of the bytes
// sent, and after a cancel lastError_ is not set. A token that has fired stops even the first
// send, which is why a job shields the line before its escape and hang-up.
bool NetworkPort::SendRaw(std::string_view bytes, Clock::time_point sendBy) {
  const int idleMs = std::max(timeoutMs_, kMinSendWaitMs);
  const auto idleLimit = std::chrono::milliseconds(idleMs);
  const int cancelFd = cancel_ ? cancel_->fd() : -1;
  auto idleUntil = Clock::now() + idleLimit;
  size_t done = 0;
  while (done < bytes.size()) {
    if (CancelFired()) return false;
    // MSG_NOSIGNAL turns a write to a closed connection into EPIPE; otherwise SIGPIPE would by
    // default end the program.
    const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n > 0) {
      done += size_t(n);
      idleUntil = Clock::now() + idleLimit;
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      lastError_ = errno == EPIPE || errno == ECONNRESET ? Cause::Of(CauseKind::ConnectionDropped, target_, errno)
                                                         : Cause::Of(CauseKind::ServerError, target_, errno);
      return false;
    }
    // No room: the server has not taken what came before. Wait for room,
    // the job's cancel, or the end of the patience.
    const auto until = std::min(idleUntil, sendBy);
    int left = MsLeft(until);
    if (left == 0) {
      lastError_ = Cause::Of(CauseKind::ServerNotTaking, target_).WithNumber(idleMs);
      return false;
    }
    if (cancel_ && cancelFd < 0 && left > kCancelSliceMs) left = kCancelSliceMs;
    pollfd p[2] = {{fd_, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
    if (::poll(p, cancelFd >= 0 ? 2 : 1, left) < 0 && errno != EINTR) {
      lastError_ = Cause::Of(CauseKind::ServerError, target_, errno);
      return false;
    }
    if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      lastError_ = Cause::Of(CauseKind::ConnectionDropped, target_);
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

// True means that the socket took every byte, not that the serial line has carried them yet.
bool NetworkPort::WriteAll(std::string_view data) {
  return rfc2217_ ? SendRaw(rfc2217::EscapeData(data)) : SendRaw(data);
}

// No overall limit is set here; SendRaw's idle limit and the one Drain sets for itself still end
// the waits.
bool NetworkPort::Purge(Direction direction) { return PurgeBy(direction, Clock::time_point::max()); }

bool NetworkPort::PurgeBy(Direction direction, Clock::time_point sendBy) {
  bool ok = true;
  if (rfc2217_) {
    const uint8_t what = direction == Direction::Input    ? rfc2217::kPurgeReceive
                         : direction == Direction::Output ? rfc2217::kPurgeTransmit
                                                          : rfc2217::kPurgeBoth;
    // For both directions this sends 255 250 44 12 3 255 240.
    ok = SendRaw(rfc2217::Subnegotiation(rfc2217::kPurgeData, std::string(1, char(what))), sendBy);
  }
  if (direction == Direction::Output) return ok;
  // Take in what has arrived (the server's answers among it), then drop
  // the data, also when the connection has failed meanwhile: what came
  // before the purge is never read after it.
  ok = ok && Drain(sendBy);
  rx_.clear();
  rxPos_ = 0;
  return ok;
}

// The carrier counts as present until the server has shown some modem line on. After that bit 0x80
// decides: a state of 0xA0 has carrier, 0x30 (DSR and CTS only) has none. If the draining fails,
// the last state reported stands.
bool NetworkPort::CarrierDetected() {
  if (!rfc2217_) return true;
  // Take in the notifications that have arrived; data wait in the buffer.
  Drain(Clock::time_point::max());
  if (!decoder_.modemLinesSeen()) return true;
  return (decoder_.modemState() & rfc2217::kModemCarrier) != 0;
}

}  // namespace kvarol
