/*
 * Gives a test both ends of a pseudo-terminal: it opens the master, puts the slave into raw mode
 * and offers the slave's path to the code that opens ports. The master descriptor is stored only
 * after every step that can end the setup early, so ok() also tells whether the pair is usable.
 * PtyPort then opens the project's own port on that path and ends up with either a port or an
 * error text.
 */
#include "support/pty_pair.h"
#include "app/messages.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include "serial/com_port.h"

namespace kvarol {

PtyPair::PtyPair(bool holdSlave) {
  const int m = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (m < 0) return;
  char name[128];
  if (::grantpt(m) != 0 || ::unlockpt(m) != 0 || ::ptsname_r(m, name, sizeof name) != 0) {
    ::close(m);
    return;
  }
  slavePath_ = name;
  // Raw from the start, so that nothing the test writes is echoed back
  // before the port sets the line up.
  const int s = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (s < 0) {
    ::close(m);
    return;
  }
  termios tio{};
  ::tcgetattr(s, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(s, TCSANOW, &tio);
  if (holdSlave)
    slave_ = s;
  else
    ::close(s);
  master_ = m;
}

PtyPair::~PtyPair() {
  if (slave_ >= 0) ::close(slave_);
  HangUp();
}

void PtyPair::Write(std::string_view bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may take only part of the bytes: if 3 of 10 go out, the next one starts at offset 3
    // with 7 left.
    const ssize_t n = ::write(master_, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

std::string PtyPair::Read(std::chrono::milliseconds wait, std::chrono::milliseconds settle) {
  std::string out;
  auto timeout = wait;
  for (;;) {
    pollfd p{master_, POLLIN, 0};
    // A hang-up with nothing left to read sets no POLLIN and ends the read as a time-out does.
    if (::poll(&p, 1, static_cast<int>(timeout.count())) <= 0 || !(p.revents & POLLIN)) return out;
    char buf[4096];
    const ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
    // With a settle of 20 ms, pieces arriving 15 ms apart are gathered into one result.
    timeout = settle;
  }
}

void PtyPair::HangUp() {
  if (master_ >= 0) ::close(master_);
  // Makes a second call, such as the destructor's, do nothing.
  master_ = -1;
}

PtyPort::PtyPort(uint32_t baud, int timeoutMs) {
  if (!pty.ok()) {
    error = "no pseudo-terminal";
    return;
  }
  OpenResult r = OpenDevice(pty.slavePath(), baud);
  if (r.status != OpenStatus::Ok) {
    error = "status " + std::to_string(int(r.status)) + ": " + CauseText(r.error);
    return;
  }
  port = std::move(r.port);
  if (timeoutMs >= 0) port->SetReadTimeout(timeoutMs);
}

}  // namespace kvarol
