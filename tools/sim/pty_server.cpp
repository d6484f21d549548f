#include "sim/pty_server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace kvarol::sim {

namespace {

uint32_t SpeedValue(speed_t s) {
  switch (s) {
    case B300: return 300;
    case B600: return 600;
    case B1200: return 1200;
    case B2400: return 2400;
    case B4800: return 4800;
    case B9600: return 9600;
    case B19200: return 19200;
    case B38400: return 38400;
    case B57600: return 57600;
    case B115200: return 115200;
    default: return 0;
  }
}


}  // namespace

PtyServer::~PtyServer() {
  RemoveLink();
  if (slave_ >= 0) ::close(slave_);
  if (master_ >= 0) ::close(master_);
}

bool PtyServer::Open(std::string* error) {
  auto fail = [&](const char* what) {
    if (error) *error = std::string(what) + ": " + std::strerror(errno);
    return false;
  };
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) return fail("posix_openpt");
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0) return fail("grantpt/unlockpt");
  char name[128];
  if (::ptsname_r(master_, name, sizeof name) != 0) return fail("ptsname");
  slavePath_ = name;
  // Holding the slave open keeps the pty alive between the other side's
  // opens: the master sees no hang-up and the line keeps its settings.
  slave_ = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave_ < 0) return fail("open slave");
  termios tio{};
  if (::tcgetattr(slave_, &tio) != 0) return fail("tcgetattr");
  // Raw until the other side sets its own line: an echo would send its
  // requests straight back to it.
  ::cfmakeraw(&tio);
  ::cfsetispeed(&tio, B2400);
  ::cfsetospeed(&tio, B2400);
  if (::tcsetattr(slave_, TCSANOW, &tio) != 0) return fail("tcsetattr");
  // Packet mode tells the master when the other side purges its input, so
  // that the rest of a reply the instrument was still sending is dropped
  // instead of reaching the next session.
  int one = 1;
  if (::ioctl(master_, TIOCPKT, &one) != 0) return fail("TIOCPKT");
  const int flags = ::fcntl(master_, F_GETFL);
  if (flags < 0 || ::fcntl(master_, F_SETFL, flags | O_NONBLOCK) != 0) return fail("fcntl");
  return true;
}

bool PtyServer::MakeLink(const std::string& path, std::string* error) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    if (error) *error = path + " уже существует и не является ссылкой";
    return false;
  }
  const std::string tmp = path + ".tmp" + std::to_string(::getpid());
  ::unlink(tmp.c_str());
  if (::symlink(slavePath_.c_str(), tmp.c_str()) != 0 || ::rename(tmp.c_str(), path.c_str()) != 0) {
    if (error) *error = "не удается создать ссылку " + path + ": " + std::strerror(errno);
    ::unlink(tmp.c_str());
    return false;
  }
  link_ = path;
  return true;
}

void PtyServer::RemoveLink() {
  if (link_.empty()) return;
  char target[256];
  const ssize_t n = ::readlink(link_.c_str(), target, sizeof target - 1);
  // Another simulator may have taken the name over meanwhile: leave its link.
  if (n > 0 && std::string(target, static_cast<size_t>(n)) == slavePath_) ::unlink(link_.c_str());
  link_.clear();
}

uint32_t PtyServer::LineBaud() const {
  termios tio{};
  if (::tcgetattr(slave_, &tio) != 0) return 0;
  return SpeedValue(::cfgetospeed(&tio));
}

uint32_t PtyServer::Baud(const LineDevice& device) const {
  const uint32_t baud = LineBaud();
  return baud != 0 ? baud : device.DefaultBaud();
}

void PtyServer::ReadMaster(LineDevice& device) {
  uint8_t buf[4097];
  for (;;) {
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // EAGAIN, or EIO while nobody holds the slave
    if (buf[0] != TIOCPKT_DATA) {
      if (buf[0] & TIOCPKT_FLUSHREAD) {
        if (options_.verbose && !out_.empty())
          std::fprintf(stderr, "kvarol-sim: прием очищен, не отправлено %zu байт\n", out_.size());
        out_.Clear();
      }
      continue;
    }
    const auto now = SimClock::now();
    const std::span<const uint8_t> in(buf + 1, static_cast<size_t>(n - 1));
    const auto reply = device.Receive(in, now);
    if (options_.verbose) {
      for (const uint8_t b : in) std::fprintf(stderr, "kvarol-sim: запрос %u\n", b);
      std::fprintf(stderr, "kvarol-sim: ответ %zu байт\n", reply.size());
    }
    out_.Queue(reply, now, Baud(device));
  }
}

void PtyServer::HangUp(const volatile std::sig_atomic_t& stop) {
  sigset_t waitMask;
  sigemptyset(&waitMask);
  // Closing the master drops whatever the slave has not read yet: let the
  // other side take the bytes already sent first, so that it sees exactly
  // them and then the hang-up.
  for (int i = 0; i < 200 && !stop; ++i) {
    int pending = 0;
    if (::ioctl(slave_, TIOCINQ, &pending) != 0 || pending == 0) break;
    timespec pause{0, 10'000'000};
    ::ppoll(nullptr, 0, &pause, &waitMask);
  }
  if (options_.verbose) std::fprintf(stderr, "kvarol-sim: линия закрыта\n");
  RemoveLink();
  ::close(slave_);
  slave_ = -1;
  ::close(master_);
  master_ = -1;
}

timespec* PollTimeout(std::optional<SimClock::time_point> wake, timespec& ts) {
  if (!wake) return nullptr;
  const auto left = std::max(std::chrono::nanoseconds(0), *wake - SimClock::now());
  ts.tv_sec = static_cast<time_t>(left.count() / 1'000'000'000);
  ts.tv_nsec = static_cast<long>(left.count() % 1'000'000'000);
  return &ts;
}

bool PtyServer::Prepare(LineDevice& device, pollfd& p, std::optional<SimClock::time_point>& wake,
                        const volatile std::sig_atomic_t& stop) {
  const auto now = SimClock::now();
  const uint32_t baud = Baud(device);
  if (!out_.empty()) out_.WriteDue(master_, now, baud);
  if (out_.empty() && device.HangUpRequested()) {
    HangUp(stop);
    return false;
  }
  p = pollfd{master_, POLLIN, 0};
  auto earliest = [&wake](std::optional<SimClock::time_point> t) {
    if (t && (!wake || *t < *wake)) wake = t;
  };
  earliest(device.WakeAt());
  if (!out_.empty()) {
    const auto due = out_.NextBurstDue(baud);
    if (options_.paced && SimClock::now() < due)
      earliest(due);
    else
      p.events |= POLLOUT;  // due but the pty is full
  }
  return true;
}

void PtyServer::Handle(LineDevice& device, short revents) {
  if (revents & POLLIN) ReadMaster(device);
  if ((revents & (POLLHUP | POLLERR)) && !(revents & POLLIN)) {
    // Nobody holds the slave (cannot happen while we keep it open, but
    // never spin on it): wait a little before looking again.
    sigset_t waitMask;
    sigemptyset(&waitMask);
    timespec pause{0, 20'000'000};
    ::ppoll(nullptr, 0, &pause, &waitMask);
  }
  const auto now = SimClock::now();
  if (const auto w = device.WakeAt(); w && *w <= now) out_.Queue(device.Wake(now), now, Baud(device));
}

void PtyServer::Run(LineDevice& device, const volatile std::sig_atomic_t& stop) {
  sigset_t waitMask;
  sigemptyset(&waitMask);
  while (!stop) {
    pollfd p{};
    std::optional<SimClock::time_point> wake;
    if (!Prepare(device, p, wake, stop)) return;
    timespec ts{};
    const int r = ::ppoll(&p, 1, PollTimeout(wake, ts), &waitMask);
    if (r < 0) {
      if (errno == EINTR) continue;
      std::perror("kvarol-sim: ppoll");
      return;
    }
    Handle(device, p.revents);
  }
}

}  // namespace kvarol::sim
