#include "sim/site_pool.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kvarol::sim {

SitePool::~SitePool() {
  for (auto& s : sites_) {
    if (s->connection >= 0) ::close(s->connection);
    if (s->listener >= 0) ::close(s->listener);
  }
}

Instrument& SitePool::AddSite(InstrumentConfig config) {
  sites_.push_back(std::make_unique<Site>(std::move(config), options_));
  return sites_.back()->instrument;
}

bool SitePool::Listen(size_t i, uint16_t port, std::string* error) {
  Site& s = *sites_[i];
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + " (порт " + std::to_string(port) + "): " + std::strerror(errno);
    return false;
  };
  s.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (s.listener < 0) return fail("socket");
  const int one = 1;
  ::setsockopt(s.listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(s.listener, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return fail("bind");
  // Callers beyond the one served wait in the backlog until it leaves.
  if (::listen(s.listener, 8) != 0) return fail("listen");
  socklen_t len = sizeof a;
  if (::getsockname(s.listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) return fail("getsockname");
  s.port = ntohs(a.sin_port);
  return true;
}

std::string SitePool::AddModem(Directory directory, const ModemScript& script, std::string* error) {
  modems_.push_back(std::make_unique<Modem>(options_, std::move(directory), script));
  if (!modems_.back()->pty.Open(error)) {
    modems_.pop_back();
    return {};
  }
  return modems_.back()->pty.slavePath();
}

bool SitePool::LinkModem(size_t j, const std::string& path, std::string* error) {
  return modems_[j]->pty.MakeLink(path, error);
}

void SitePool::Accept(size_t i) {
  Site& s = *sites_[i];
  const int c = ::accept4(s.listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (c < 0) return;  // gone before it was taken, or EAGAIN
  const int one = 1;
  ::setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  s.connection = c;
  if (options_.verbose) std::fprintf(stderr, "kvarol-sim: объект %zu: соединение\n", i);
}

void SitePool::CloseConnection(Site& s) {
  ::close(s.connection);
  s.connection = -1;
  s.out.Clear();
}

void SitePool::ReadConnection(Site& s) {
  uint8_t buf[4096];
  for (;;) {
    const ssize_t n = ::recv(s.connection, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {  // the caller left
      CloseConnection(s);
      return;
    }
    const auto now = SimClock::now();
    const auto reply = s.instrument.Receive(std::span<const uint8_t>(buf, static_cast<size_t>(n)), now);
    // Raw TCP carries no line speed: the instrument's own one paces it.
    s.out.Queue(reply, now, s.instrument.DefaultBaud());
  }
}

void SitePool::Run(const volatile std::sig_atomic_t& stop) {
  sigset_t waitMask;
  sigemptyset(&waitMask);
  std::vector<pollfd> fds;
  // Which site or modem each descriptor polled belongs to.
  std::vector<size_t> owner;
  while (!stop) {
    fds.clear();
    owner.clear();
    std::optional<SimClock::time_point> wake;
    const auto now = SimClock::now();
    for (size_t i = 0; i < sites_.size(); ++i) {
      Site& s = *sites_[i];
      const uint32_t baud = s.instrument.DefaultBaud();
      if (s.connection >= 0 && !s.out.empty()) s.out.WriteDue(s.connection, now, baud);
      if (s.connection >= 0 && s.instrument.HangUpRequested() && s.out.empty()) CloseConnection(s);
      if (s.connection >= 0) {
        short events = POLLIN;
        if (s.out.Due(now, baud))
          events |= POLLOUT;  // the socket is full
        else if (!s.out.empty() && (!wake || s.out.NextBurstDue(baud) < *wake))
          wake = s.out.NextBurstDue(baud);
        fds.push_back({s.connection, events, 0});
      } else if (s.listener >= 0) {
        fds.push_back({s.listener, POLLIN, 0});
      } else {
        continue;
      }
      owner.push_back(i);
    }
    for (size_t j = 0; j < modems_.size(); ++j) {
      Modem& m = *modems_[j];
      if (!m.open) continue;
      pollfd p{};
      if (!m.pty.Prepare(m.device, p, wake, stop)) {
        m.open = false;
        continue;
      }
      fds.push_back(p);
      owner.push_back(sites_.size() + j);
    }
    timespec ts{};
    const int r = ::ppoll(fds.data(), fds.size(), PollTimeout(wake, ts), &waitMask);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::perror("kvarol-sim: ppoll");
      return;
    }
    for (size_t k = 0; k < fds.size(); ++k) {
      if (owner[k] >= sites_.size()) {
        Modem& m = *modems_[owner[k] - sites_.size()];
        m.pty.Handle(m.device, fds[k].revents);
        continue;
      }
      if (fds[k].revents == 0) continue;
      Site& s = *sites_[owner[k]];
      if (fds[k].fd == s.listener)
        Accept(owner[k]);
      else if (fds[k].revents & (POLLIN | POLLHUP | POLLERR))
        ReadConnection(s);
    }
  }
}

}  // namespace kvarol::sim
