#include "serial/com_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "files/file_io.h"
#include "serial/tcp_port.h"

namespace kvarol {

namespace {

namespace fs = std::filesystem;

std::string Trim(const std::string& s) {
  const auto b = s.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  const auto e = s.find_last_not_of(" \t\r");
  return s.substr(b, e - b + 1);
}

// Splits "COM3=/dev/ttyUSB0  # adapter" into the port number and the
// device; nullopt when the line is no entry.
struct Entry {
  int port;
  std::string device;
};
std::optional<Entry> ParseEntryLine(const std::string& line) {
  const auto eq = line.find('=');
  if (eq == std::string::npos) return std::nullopt;
  const auto port = ParseComName(Trim(line.substr(0, eq)));
  if (!port) return std::nullopt;
  std::string device = line.substr(eq + 1);
  for (size_t i = 1; i < device.size(); ++i) {
    if (device[i] == '#' && (device[i - 1] == ' ' || device[i - 1] == '\t')) {
      device.resize(i);
      break;
    }
  }
  device = Trim(device);
  if (device.empty()) return std::nullopt;
  return Entry{*port, device};
}

bool IsCommentOrBlank(const std::string& line) {
  const std::string t = Trim(line);
  return t.empty() || t[0] == '#';
}

speed_t BaudConstant(uint32_t baud) {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    default: return B0;
  }
}


Cause OpenError(const std::string& device, int err) {
  switch (err) {
    case EACCES:
    case EPERM: return Cause::Of(CauseKind::DeviceNoAccess, device, err);
    case ENOENT:
    case ENODEV:
    case ENXIO: return Cause::Of(CauseKind::DeviceMissing, device, err);
    case EBUSY: return Cause::Of(CauseKind::DeviceBusy, device, err);
    default: return Cause::Of(CauseKind::DeviceError, device, err);
  }
}

// Natural order: "ttyS2" before "ttyS10".
bool NaturalLess(const std::string& a, const std::string& b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      size_t ie = i, je = j;
      while (ie < a.size() && std::isdigit(static_cast<unsigned char>(a[ie]))) ++ie;
      while (je < b.size() && std::isdigit(static_cast<unsigned char>(b[je]))) ++je;
      const std::string na = a.substr(i, ie - i), nb = b.substr(j, je - j);
      const auto sa = na.find_first_not_of('0'), sb = nb.find_first_not_of('0');
      const std::string ta = sa == std::string::npos ? "" : na.substr(sa);
      const std::string tb = sb == std::string::npos ? "" : nb.substr(sb);
      if (ta.size() != tb.size()) return ta.size() < tb.size();
      if (ta != tb) return ta < tb;
      i = ie;
      j = je;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  return a.size() - i < b.size() - j;
}

}  // namespace

// ---------------------------------------------------------------- port map

namespace {

// Consumes one letter of "COM" at `at`: the Latin letter in either case or
// its Cyrillic look-alike in UTF-8 (U+0421, U+041E, U+041C and their small
// letters), which a Russian keyboard layout gives just as easily.
bool TakeComLetter(const std::string& name, size_t& at, char latin) {
  if (at < name.size() && (name[at] == latin || name[at] == char(latin - 'A' + 'a'))) {
    ++at;
    return true;
  }
  static const struct {
    char latin;
    const char* upper;
    const char* lower;
  } kLookAlikes[] = {{'C', "\xD0\xA1", "\xD1\x81"}, {'O', "\xD0\x9E", "\xD0\xBE"}, {'M', "\xD0\x9C", "\xD0\xBC"}};
  for (const auto& l : kLookAlikes) {
    if (l.latin != latin) continue;
    for (const char* cyr : {l.upper, l.lower}) {
      if (name.compare(at, 2, cyr) == 0) {
        at += 2;
        return true;
      }
    }
  }
  return false;
}

}  // namespace

std::optional<int> ParseComName(const std::string& name) {
  size_t at = 0;
  for (char latin : {'C', 'O', 'M'})
    if (!TakeComLetter(name, at, latin)) return std::nullopt;
  const std::string digits = name.substr(at);
  if (digits.empty() || digits.size() > 3) return std::nullopt;
  int n = 0;
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
    n = n * 10 + (c - '0');
  }
  if (digits[0] == '0' || n < 1 || n > kMaxPortNumber) return std::nullopt;
  return n;
}

PortMap PortMap::Parse(const std::string& text, std::vector<Cause>* warnings) {
  // Only the first few complaints are worth an operator's reading; the
  // rest are counted.
  constexpr size_t kWarningsShown = 10;
  size_t unshown = 0;
  auto warn = [&](Cause w) {
    if (!warnings) return;
    if (warnings->size() < kWarningsShown)
      warnings->push_back(std::move(w));
    else
      ++unshown;
  };
  PortMap map;
  // A byte-order mark that an editor put in front of the first line is
  // kept for writing back, and not read as part of it.
  static constexpr std::string_view kBom = "\xEF\xBB\xBF";
  std::string_view body(text);
  if (body.substr(0, kBom.size()) == kBom) {
    map.bom_ = true;
    body.remove_prefix(kBom.size());
  }
  std::istringstream in{std::string(body)};
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    map.lines_.push_back(line);
    if (IsCommentOrBlank(line)) continue;
    // A path with a NUL in it would be cut short at the NUL when opened.
    if (line.find('\0') != std::string::npos) {
      warn(Cause::Of(CauseKind::PortsLineNul).WithNumber(number));
      continue;
    }
    const auto entry = ParseEntryLine(line);
    if (!entry) {
      warn(Cause::Of(CauseKind::PortsLineUnclear).WithNumber(number).WithDetail(Trim(line)));
      continue;
    }
    if (map.entries_.count(entry->port))
      warn(Cause::Of(CauseKind::PortsLineRepeated).WithNumber(number, entry->port));
    map.entries_[entry->port] = entry->device;
  }
  if (unshown > 0 && warnings) warnings->push_back(Cause::Of(CauseKind::PortsMoreWarnings).WithNumber(unshown));
  return map;
}

PortMap::LoadResult PortMap::Load(const std::string& path) {
  LoadResult result;
  std::string text;
  const FileRead read = ReadFileBounded(path, kPortMapLimit, text);
  if (!read) {
    // No file is an empty map; a file that is there but cannot be read is
    // no map at all, and saying nothing would send the line elsewhere.
    if (!(read.openFailed && read.error == ENOENT)) result.error = Cause::Of(CauseKind::PortsUnreadable, path, read.error);
    return result;
  }
  if (read.truncated) {
    result.error = Cause::Of(CauseKind::PortsTooLarge, path).WithNumber(kPortMapLimit / 1024);
    return result;
  }
  result.map = Parse(text, &result.warnings);
  return result;
}

std::string PortMap::DeviceFor(int portNumber) const {
  if (portNumber < 1 || portNumber > kMaxPortNumber) return {};
  const auto it = entries_.find(portNumber);
  if (it != entries_.end()) return it->second;
  return "/dev/ttyS" + std::to_string(portNumber - 1);
}

void PortMap::Assign(int portNumber, const std::string& device) {
  if (portNumber < 1 || portNumber > kMaxPortNumber) return;
  entries_[portNumber] = device;
}

void PortMap::Remove(int portNumber) { entries_.erase(portNumber); }

std::string PortMap::Format() const {
  std::string out = bom_ ? "\xEF\xBB\xBF" : "";
  std::map<int, bool> written;
  for (const auto& line : lines_) {
    const auto entry = IsCommentOrBlank(line) ? std::nullopt : ParseEntryLine(line);
    if (!entry) {
      out += line + "\n";
      continue;
    }
    const auto it = entries_.find(entry->port);
    // An entry removed since, or a repeated one: drop the line.
    if (it == entries_.end() || written[entry->port]) continue;
    written[entry->port] = true;
    out += it->second == entry->device ? line : "COM" + std::to_string(entry->port) + "=" + it->second;
    out += "\n";
  }
  for (const auto& [port, device] : entries_) {
    if (!written[port]) out += "COM" + std::to_string(port) + "=" + device + "\n";
  }
  return out;
}

Cause PortMap::Save(const std::string& path) const {
  const FileReplace r = ReplaceFile(path, Format());
  if (!r) return Cause::Of(CauseKind::PortsUnwritable, path, r.error);
  if (r.folderError) return Cause::Of(CauseKind::FolderNotSynced, path, r.folderError);
  return {};
}

ResolvedPort ResolvePortName(const std::string& name, const std::string& startDirectory) {
  ResolvedPort r;
  if (const auto n = ParseComName(name)) {
    PortMap::LoadResult loaded = PortMap::Load(startDirectory + "/" + kPortMapFileName);
    r.warnings = std::move(loaded.warnings);
    if (!loaded.error.empty()) {
      r.error = loaded.error;
      return r;
    }
    r.device = loaded.map.DeviceFor(*n);
    return r;
  }
  if (name.empty() || name.find('/') == std::string::npos) {
    r.error = Cause::Of(CauseKind::PortNameUnknown, name);
    return r;
  }
  r.device = name;
  return r;
}

// -------------------------------------------------------------- open port

bool IsSupportedBaud(uint32_t baud) { return BaudConstant(baud) != B0; }

OpenResult OpenDevice(const std::string& device, uint32_t baud) {
  if (IsNetworkTarget(device)) return OpenNetworkPort(device, baud);
  OpenResult result;
  // O_NONBLOCK: the open must not wait for a carrier. Once CLOCAL is set
  // the descriptor is made blocking again (see below).
  const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    result.status = OpenStatus::NoHandle;
    result.error = OpenError(device, errno);
    return result;
  }
  // TIOCEXCL keeps out other users' opens but not root's; the advisory
  // lock refuses every program that asks for it, root included.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    result.status = OpenStatus::NoHandle;
    result.error = OpenError(device, err == EWOULDBLOCK ? EBUSY : err);
    return result;
  }
  std::unique_ptr<PosixPort> port(new PosixPort(fd, device, baud));
  ::ioctl(fd, TIOCEXCL);

  auto stop = [&](OpenStatus status, CauseKind what, long long number = 0) {
    result.status = status;
    result.error = Cause::Of(what, device, errno).WithNumber(number);
    result.port = std::move(port);
    return std::move(result);
  };

  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) return stop(OpenStatus::GetStateFailed, CauseKind::LineGetState);

  const speed_t speed = BaudConstant(baud);
  if (speed == B0) {
    errno = EINVAL;
    return stop(OpenStatus::SetStateFailed, CauseKind::LineSpeed, baud);
  }
  // Raw 8N1. No XON/XOFF (archives carry the bytes 17 and 19), no RTS/CTS,
  // no echo, no CR/LF translation; CLOCAL so that a missing carrier never
  // blocks or hangs up the line; the modem lines drop at the last close.
  tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY | INPCK);
  tio.c_oflag &= ~(OPOST | ONLCR | OCRNL);
  tio.c_lflag &= ~(ECHO | ECHONL | ECHOE | ECHOK | ICANON | ISIG | IEXTEN);
  tio.c_cflag &= ~(CSIZE | PARENB | PARODD | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CLOCAL | CREAD | HUPCL;
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0 ||
      ::tcsetattr(fd, TCSANOW, &tio) != 0)
    return stop(OpenStatus::SetStateFailed, CauseKind::LineSetState);
  // tcsetattr succeeds when any part was taken: check what the line has.
  termios now{};
  if (::tcgetattr(fd, &now) != 0 || (now.c_cflag & CSIZE) != CS8 || (now.c_cflag & (PARENB | CSTOPB)) != 0 ||
      ::cfgetospeed(&now) != speed) {
    errno = EINVAL;
    return stop(OpenStatus::SetStateFailed, CauseKind::LineNotTaken);
  }
  // DTR and RTS up; a line without modem lines (a pseudo-terminal) has
  // none to raise.
  int lines = TIOCM_DTR | TIOCM_RTS;
  ::ioctl(fd, TIOCMBIS, &lines);

  // With CLOCAL set, a blocking descriptor no longer waits for a carrier;
  // reads then wait in the terminal driver (VTIME) or in poll.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
    return stop(OpenStatus::SetStateFailed, CauseKind::LineBlocking);
  if (!port->SetReadTimeout(kOpenReadTimeoutMs)) return stop(OpenStatus::TimeoutsFailed, CauseKind::LineTimeouts);
  if (!port->Purge(Direction::Both)) return stop(OpenStatus::PurgeFailed, CauseKind::LinePurgeAll);
  result.status = OpenStatus::Ok;
  result.port = std::move(port);
  return result;
}

OpenResult PosixPortOpener::Open(int portNumber, uint32_t baud) {
  if (portNumber < 1 || portNumber > kMaxPortNumber) {
    OpenResult result;
    result.status = OpenStatus::NoHandle;
    result.error = Cause::Of(CauseKind::ComNumberMissing).WithNumber(portNumber);
    return result;
  }
  const auto loaded = PortMap::Load(startDirectory_ + "/" + kPortMapFileName);
  if (!loaded.error.empty()) {
    OpenResult result;
    result.status = OpenStatus::NoHandle;
    result.error = loaded.error;
    return result;
  }
  return OpenDevice(loaded.map.DeviceFor(portNumber), baud);
}

// ------------------------------------------------------------- port calls

PosixPort::~PosixPort() {
  if (fd_ >= 0) {
    // The exclusive flag stays on a pseudo-terminal whose other side keeps
    // it open; clear it so that the next program can open the line.
    ::ioctl(fd_, TIOCNXCL);
    ::close(fd_);
  }
}

void PosixPort::SetError(CauseKind what, int err) { lastError_ = Cause::Of(what, device_, err); }

bool PosixPort::SetReadTimeout(int ms) {
  if (fd_ < 0 || ms < 0) return false;
  // A time-out in whole tenths of a second up to 25.5 s is left to the
  // driver: VMIN 0 with VTIME t makes one read return as soon as a byte is
  // there, or with nothing after t, in a single system call per byte.
  // Other values, and every read that a cancel token must be able to
  // wake, wait in poll; the read then only takes what is there.
  const bool driver = ms % 100 == 0 && ms > 0 && ms / 100 <= 255;
  lineWaitKnown_ = false;  // look at what the line has
  if (!SetLineWait(0, driver ? static_cast<uint8_t>(ms / 100) : 0)) return false;
  timeoutMs_ = ms;
  driverTimeout_ = driver;
  return true;
}

bool PosixPort::SetLineWait(uint8_t vmin, uint8_t vtime) {
  if (lineWaitKnown_ && vmin == vmin_ && vtime == vtime_) return true;
  termios tio{};
  if (::tcgetattr(fd_, &tio) != 0) {
    SetError(CauseKind::LineGetState, errno);
    return false;
  }
  if (tio.c_cc[VMIN] != vmin || tio.c_cc[VTIME] != vtime) {
    tio.c_cc[VMIN] = vmin;
    tio.c_cc[VTIME] = vtime;
    if (::tcsetattr(fd_, TCSANOW, &tio) != 0) {
      SetError(CauseKind::LineTimeouts, errno);
      return false;
    }
  }
  lineWaitKnown_ = true;
  vmin_ = vmin;
  vtime_ = vtime;
  return true;
}

bool PosixPort::CancelFired() const { return cancel_ && cancel_->Cancelled(); }

IoStatus PosixPort::ReadByte(uint8_t& byte) {
  // A cancelled job gets nothing more from the line, not even bytes that
  // already wait: a line that never stops sending cannot keep it going.
  if (CancelFired()) return IoStatus::Cancelled;
  if (rxPos_ == rxLen_) {
    const auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs_);
    if (driverTimeout_ && !cancel_) {
      if (!SetLineWait(0, DriverTenths())) return IoStatus::Failure;
      const ssize_t n = ::read(fd_, rx_.data(), rx_.size());
      if (n > 0) {
        rxPos_ = 0;
        rxLen_ = static_cast<size_t>(n);
      } else if (n == 0) {
        // Nothing within the time-out, or a line that was hung up (which
        // returns at once): poll tells them apart.
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL))) {
          lastError_ = Cause::Of(CauseKind::LineDropped, device_);
          return IoStatus::Failure;
        }
        return IoStatus::Timeout;
      } else if (errno != EINTR && errno != EAGAIN) {
        SetError(CauseKind::LineRead, errno);
        return IoStatus::Failure;
      }
      // Interrupted: wait out the rest in poll.
    }
    if (rxPos_ == rxLen_) {
      if (const IoStatus s = Fill(deadline, Gather{}, Clock::now()); s != IoStatus::Done) return s;
    }
  }
  byte = rx_[rxPos_++];
  return IoStatus::Done;
}

IoStatus PosixPort::ReadBytes(uint8_t* dst, size_t n, size_t& got) {
  got = 0;
  if (CancelFired()) return IoStatus::Cancelled;
  // The time-out runs from the last byte seen; a wake-up for gathered
  // bytes sees the last of them as it comes.
  auto seen = Clock::now();
  for (;;) {
    const size_t take = std::min(rxLen_ - rxPos_, n - got);
    std::memcpy(dst + got, rx_.data() + rxPos_, take);
    rxPos_ += take;
    got += take;
    if (got == n) return IoStatus::Done;
    const Gather g = GatherFor(baud_, timeoutMs_, n - got, std::min<size_t>(rx_.size(), 255));
    const IoStatus s = Fill(seen + std::chrono::milliseconds(timeoutMs_), g, seen);
    if (s != IoStatus::Done) return s;
    seen = Clock::now();
  }
}

IoStatus PosixPort::Sleep(Clock::time_point until) {
  const int cancelFd = cancel_ ? cancel_->fd() : -1;
  for (;;) {
    if (CancelFired()) return IoStatus::Cancelled;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return IoStatus::Done;
    if (cancel_ && cancelFd < 0 && left > 20) left = 20;
    pollfd p{cancelFd, POLLIN, 0};
    ::poll(&p, cancelFd >= 0 ? 1 : 0, static_cast<int>(left));
  }
}

IoStatus PosixPort::Fill(Clock::time_point deadline, const Gather& g, Clock::time_point seen) {
  size_t gather = std::max<size_t>(g.bytes, 1);
  const auto settle = seen + g.settle;
  int waiting = 0;
  if (gather > 1 && ::ioctl(fd_, FIONREAD, &waiting) == 0 && static_cast<size_t>(waiting) < gather) {
    if (const IoStatus s = Sleep(std::min(seen + g.span, deadline)); s != IoStatus::Done) return s;
  }
  if (!SetLineWait(gather > 1 ? static_cast<uint8_t>(gather) : 0, gather > 1 ? 0 : DriverTenths()))
    return IoStatus::Failure;
  const int cancelFd = cancel_ ? cancel_->fd() : -1;
  for (;;) {
    // poll returns at once when the bytes wait, else when they arrive, the
    // cancel token fires or the time is up, without spinning. Without a
    // descriptor for the token, the wait goes in slices of 20 ms.
    const auto until = gather > 1 ? std::min(deadline, settle) : deadline;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (cancel_ && cancelFd < 0 && left > 20) left = 20;
    pollfd p[2] = {{fd_, POLLIN, 0}, {cancelFd, POLLIN, 0}};
    const int r = ::poll(p, cancelFd >= 0 ? 2 : 1, left > 0 ? static_cast<int>(left) : 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      SetError(CauseKind::LineWait, errno);
      return IoStatus::Failure;
    }
    if (CancelFired()) return IoStatus::Cancelled;
    if (p[0].revents & POLLNVAL) {
      lastError_ = Cause::Of(CauseKind::DeviceNotOpen, device_);
      return IoStatus::Failure;
    }
    const bool nothing = r == 0 || p[0].revents == 0;
    if (gather > 1 && (p[0].revents & POLLIN) == 0) {
      if (nothing && Clock::now() < std::min(deadline, settle)) continue;
      // Fewer have come than the line should have brought by now, or it
      // was hung up: take what is there, else wait for any byte.
      gather = 1;
      if (!SetLineWait(0, DriverTenths())) return IoStatus::Failure;
      if (nothing && (::ioctl(fd_, FIONREAD, &waiting) != 0 || waiting <= 0)) continue;
    } else if (nothing) {
      if (Clock::now() >= deadline) return IoStatus::Timeout;
      continue;
    }
    if (const IoStatus s = Take(); s != IoStatus::Timeout) return s;
  }
}

IoStatus PosixPort::Take() {
  // POLLIN, POLLHUP or POLLERR: the read tells which. Whatever else has
  // arrived is kept for the next calls.
  const ssize_t n = ::read(fd_, rx_.data(), rx_.size());
  if (n > 0) {
    rxPos_ = 0;
    rxLen_ = static_cast<size_t>(n);
    return IoStatus::Done;
  }
  if (n < 0 && (errno == EAGAIN || errno == EINTR)) return IoStatus::Timeout;  // look again
  if (n == 0)
    lastError_ = Cause::Of(CauseKind::LineDropped, device_);
  else
    SetError(CauseKind::LineRead, errno);
  return IoStatus::Failure;
}

ssize_t PosixPort::WriteSome(const void* data, size_t size) {
  for (;;) {
    if (CancelFired()) return 0;
    const ssize_t n = ::write(fd_, data, size);
    if (n >= 0) return n;
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      SetError(CauseKind::LineWrite, errno);
      return -1;
    }
    // The descriptor is blocking once opened, so a write returns when the
    // driver has taken the bytes (the program writes a few at a time, which
    // a driver takes at once) and a cancel does not wake it. This wait is
    // for a driver that answers EAGAIN all the same.
    const int cancelFd = cancel_ ? cancel_->fd() : -1;
    pollfd p[2] = {{fd_, POLLOUT, 0}, {cancelFd, POLLIN, 0}};
    const int timeout = cancel_ && cancelFd < 0 ? 20 : -1;
    if (::poll(p, cancelFd >= 0 ? 2 : 1, timeout) < 0 && errno != EINTR) {
      SetError(CauseKind::LineWait, errno);
      return -1;
    }
    if (p[0].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      lastError_ = Cause::Of(CauseKind::LineDropped, device_);
      return -1;
    }
  }
}

IoStatus PosixPort::WriteByte(uint8_t byte) {
  const ssize_t n = WriteSome(&byte, 1);
  if (n == 1) return IoStatus::Done;
  return CancelFired() ? IoStatus::Cancelled : IoStatus::Failure;
}

bool PosixPort::WriteAll(std::string_view data) {
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = WriteSome(data.data() + done, data.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool PosixPort::Purge(Direction direction) {
  if (direction != Direction::Output) rxPos_ = rxLen_ = 0;
  const int which = direction == Direction::Both ? TCIOFLUSH : direction == Direction::Input ? TCIFLUSH : TCOFLUSH;
  if (::tcflush(fd_, which) != 0) {
    SetError(CauseKind::LinePurge, errno);
    return false;
  }
  return true;
}

bool PosixPort::CarrierDetected() {
  int lines = 0;
  // A line without modem lines (a pseudo-terminal, some adapters) cannot
  // be asked: it counts as carrier present.
  if (::ioctl(fd_, TIOCMGET, &lines) != 0) return true;
  return (lines & TIOCM_CD) != 0;
}

// -------------------------------------------------------- device listing

std::vector<SerialDevice> ListSerialDevices(const std::string& devRoot, const std::string& sysTtyRoot) {
  std::vector<SerialDevice> out;
  std::error_code ec;

  std::vector<std::string> byId;
  for (const auto& e : fs::directory_iterator(fs::path(devRoot) / "serial" / "by-id", ec)) {
    byId.push_back(e.path().filename().string());
  }
  std::sort(byId.begin(), byId.end(), NaturalLess);
  for (const auto& name : byId) {
    const fs::path link = fs::path(devRoot) / "serial" / "by-id" / name;
    std::error_code ec2;
    const fs::path target = fs::weakly_canonical(link, ec2);
    out.push_back({link.string(), ec2 ? std::string() : target.string()});
  }

  std::vector<std::string> usb, acm, uart;
  for (const auto& e : fs::directory_iterator(devRoot, ec)) {
    const std::string name = e.path().filename().string();
    auto starts = [&](const char* p) {
      const size_t n = std::strlen(p);
      return name.size() > n && name.compare(0, n, p) == 0 &&
             std::all_of(name.begin() + static_cast<long>(n), name.end(),
                         [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
    };
    if (starts("ttyUSB")) {
      usb.push_back(name);
    } else if (starts("ttyACM")) {
      acm.push_back(name);
    } else if (starts("ttyS")) {
      // The kernel makes ttyS0..ttyS31 whether or not a UART is there; the
      // port type in sysfs is 0 (unknown) for the empty ones.
      std::ifstream type(fs::path(sysTtyRoot) / name / "type");
      int t = 0;
      if (type >> t && t != 0) uart.push_back(name);
    }
  }
  for (auto* group : {&usb, &acm, &uart}) {
    std::sort(group->begin(), group->end(), NaturalLess);
    for (const auto& name : *group) out.push_back({(fs::path(devRoot) / name).string(), {}});
  }
  return out;
}

OpenResult DeviceOpener::Open(int, uint32_t baud) {
  OpenResult r = OpenDevice(device_, baud);
  if (r.status == OpenStatus::Ok && timeoutMs_ > 0 && !r.port->SetReadTimeout(timeoutMs_)) {
    r.status = OpenStatus::TimeoutsFailed;
    r.port.reset();
  }
  return r;
}

OpenResult SwitchableOpener::Open(int portNumber, uint32_t baud) {
  std::string device;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    device = device_;
  }
  return device.empty() ? base_.Open(portNumber, baud) : OpenDevice(device, baud);
}

void SwitchableOpener::UseDevice(std::string device) {
  std::lock_guard<std::mutex> lock(mutex_);
  device_ = std::move(device);
}

}  // namespace kvarol
