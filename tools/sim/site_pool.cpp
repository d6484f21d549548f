/*
 * Serves TCP callers and modem terminals from one thread, with no call that blocks on a single
 * peer. Bytes from a caller go through ReadConnection to the site's instrument, and the reply is
 * queued in the site's output; the next pass of Run writes what is due by then. A site is in one
 * of two states, listener watched or connection watched, and Accept and CloseConnection switch
 * between them. Sites and modems are to be added before Run, which does not return until it is
 * stopped or polling fails.
 */
#include "sim/site_pool.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace kvarol::sim {

namespace {

// What an epoll event is about: site i's listener or its connection.
uint64_t Tag(size_t i, bool connection) { return static_cast<uint64_t>(i) * 2 + (connection ? 1 : 0); }

void Watch(int epoll, int op, int fd, uint32_t events, uint64_t tag) {
  epoll_event e{};
  e.events = events;
  e.data.u64 = tag;
  ::epoll_ctl(epoll, op, fd, &e);
}

}  // namespace

SitePool::~SitePool() {
  for (auto& s : sites_) {
    if (s->connection >= 0) ::close(s->connection);
    if (s->listener >= 0) ::close(s->listener);
  }
  if (epoll_ >= 0) ::close(epoll_);
}

Instrument& SitePool::AddSite(InstrumentConfig config) {
  // Sites are held by pointer, so the reference returned here stays good when the vector grows.
  sites_.push_back(std::make_unique<Site>(std::move(config), options_));
  return sites_.back()->instrument;
}

bool SitePool::Listen(size_t i, uint16_t port, std::string* error) {
  Site& s = *sites_[i];
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + " (порт " + std::to_string(port) + "): " + std::strerror(errno);
    return false;
  };
  // The descriptor is stored at once, so that after a failure further down the destructor still
  // closes it.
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
  // With port 0 the system has picked one by now; reading the address back gives the real number.
  socklen_t len = sizeof a;
  if (::getsockname(s.listener, reinterpret_cast<sockaddr*>(&a), &len) != 0) return fail("getsockname");
  s.port = ntohs(a.sin_port);
  if (epoll_ < 0 && (epoll_ = ::epoll_create1(EPOLL_CLOEXEC)) < 0) return fail("epoll");
  WatchListener(i, true);
  return true;
}

// The set is level-triggered: a listener left in it while a second caller waits would be reported
// on every pass, and the loop would spin until the first caller left.
void SitePool::WatchListener(size_t i, bool watch) {
  Watch(epoll_, watch ? EPOLL_CTL_ADD : EPOLL_CTL_DEL, sites_[i]->listener, EPOLLIN, Tag(i, false));
}

std::string SitePool::AddModem(Directory directory, const ModemScript& script, std::string* error) {
  modems_.push_back(std::make_unique<Modem>(options_, std::move(directory), script));
  // A modem whose terminal did not open is taken out again, so the indices of the others match the
  // successful calls.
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
  // Must equal what is registered just below: Run changes the registration only when its own
  // choice differs from this value.
  s.waitingFor = EPOLLIN;
  Watch(epoll_, EPOLL_CTL_ADD, c, s.waitingFor, Tag(i, true));
  WatchListener(i, false);
  connected_.push_back(i);
  if (options_.verbose) std::fprintf(stderr, "kvarol-sim: объект %zu: соединение\n", i);
}

void SitePool::CloseConnection(size_t i) {
  Site& s = *sites_[i];
  ::close(s.connection);  // leaves the epoll set with it
  s.connection = -1;
  // Bytes still queued for this caller must not reach the next one.
  s.out.Clear();
  WatchListener(i, true);
  connected_.erase(std::find(connected_.begin(), connected_.end(), i));
}

void SitePool::ReadConnection(size_t i) {
  Site& s = *sites_[i];
  uint8_t buf[4096];
  for (;;) {
    const ssize_t n = ::recv(s.connection, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {  // the caller left
      // The connection is -1 after this, so the loop must not go round again.
      CloseConnection(i);
      return;
    }
    const auto now = SimClock::now();
    const auto reply = s.instrument.Receive(std::span<const uint8_t>(buf, static_cast<size_t>(n)), now);
    // Raw TCP carries no line speed: the instrument's own one paces it.
    s.out.Queue(reply, now, s.instrument.DefaultBaud());
  }
}

void SitePool::Run(const volatile std::sig_atomic_t& stop) {
  // Without any listening site no epoll set exists yet, but the poll list below puts it first
  // regardless.
  if (epoll_ < 0) epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
  sigset_t waitMask;
  sigemptyset(&waitMask);
  // The epoll set of the sites first, then the modems' terminals.
  std::vector<pollfd> fds;
  std::vector<size_t> modemOf;
  std::vector<epoll_event> ready(256);
  while (!stop) {
    std::optional<SimClock::time_point> wake;
    const auto now = SimClock::now();
    // A copy: a site whose caller hung up leaves the list.
    const std::vector<size_t> connected = connected_;
    for (const size_t i : connected) {
      Site& s = *sites_[i];
      const uint32_t baud = s.instrument.DefaultBaud();
      // Write before testing for the hang-up: the last bytes of a reply may go out here and let
      // the connection close in this same pass.
      if (!s.out.empty()) s.out.WriteDue(s.connection, now, baud);
      if (s.instrument.HangUpRequested() && s.out.empty()) {
        CloseConnection(i);
        continue;
      }
      // Room to write is asked for only when bytes already due are left over. A socket is nearly
      // always writable, so asking while they are merely queued for later would end the wait at
      // once; their due time bounds the wait instead.
      uint32_t events = EPOLLIN;
      if (s.out.Due(now, baud))
        events |= EPOLLOUT;  // the socket is full
      else if (!s.out.empty() && (!wake || s.out.NextBurstDue(baud) < *wake))
        wake = s.out.NextBurstDue(baud);
      if (events != s.waitingFor) Watch(epoll_, EPOLL_CTL_MOD, s.connection, events, Tag(i, true));
      s.waitingFor = events;
    }
    // An epoll descriptor polls as readable when something in its set is ready, so one ppoll
    // covers all the sockets and the terminals.
    fds.assign(1, pollfd{epoll_, POLLIN, 0});
    // Closed modems are left out of the list, so positions and modem numbers differ: with modems 0
    // and 2 open, fds[2] belongs to modemOf[1], which is 2.
    modemOf.clear();
    for (size_t j = 0; j < modems_.size(); ++j) {
      Modem& m = *modems_[j];
      if (!m.open) continue;
      pollfd p{};
      // False means the terminal is already closed; the modem is skipped from then on.
      if (!m.pty.Prepare(m.device, p, wake, stop)) {
        m.open = false;
        continue;
      }
      fds.push_back(p);
      modemOf.push_back(j);
    }
    timespec ts{};
    const int r = ::ppoll(fds.data(), fds.size(), PollTimeout(wake, ts), &waitMask);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::perror("kvarol-sim: ppoll");
      return;
    }
    for (size_t k = 1; k < fds.size(); ++k) {
      Modem& m = *modems_[modemOf[k - 1]];
      m.pty.Handle(m.device, fds[k].revents);
    }
    if (fds[0].revents == 0) continue;
    // Zero timeout, since the waiting was done above. If more than 256 events are ready, the rest
    // are reported on the next pass.
    const int n = ::epoll_wait(epoll_, ready.data(), static_cast<int>(ready.size()), 0);
    for (int k = 0; k < n; ++k) {
      // Undoes Tag: 7 is the connection of site 3, 6 its listener.
      const size_t i = static_cast<size_t>(ready[static_cast<size_t>(k)].data.u64 / 2);
      const bool connection = ready[static_cast<size_t>(k)].data.u64 % 2 == 1;
      Site& s = *sites_[i];
      // Tested against the site's present state, as an earlier event of the batch may have changed
      // it. An event with nothing but EPOLLOUT needs no action here: waking the loop is enough,
      // and the next pass writes.
      if (!connection && s.connection < 0)
        Accept(i);
      else if (connection && s.connection >= 0 && (ready[static_cast<size_t>(k)].events & (EPOLLIN | EPOLLHUP | EPOLLERR)))
        ReadConnection(i);
    }
  }
}

}  // namespace kvarol::sim
