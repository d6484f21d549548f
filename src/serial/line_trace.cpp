#include "serial/line_trace.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>

#include "files/file_io.h"

namespace kvarol {

namespace {

// Bytes of one direction that follow each other within this time share a
// line, up to kBurstBytes of them.
constexpr auto kBurstGap = std::chrono::milliseconds(20);
constexpr size_t kBurstBytes = LineTrace::kLineBytes;
// Collected text is written when it grows beyond this.
constexpr size_t kWriteAt = 64 * 1024;

const char* DirectionName(Direction d) {
  return d == Direction::Input ? "input" : d == Direction::Output ? "output" : "both";
}

}  // namespace

std::shared_ptr<LineTrace> LineTrace::Create(const std::string& path, Describe describe, Cause* error) {
  // Opened without waiting, so that a FIFO nobody reads never holds up the
  // line or the window, and emptied only once it is known to be a regular
  // file: a trace never goes into a FIFO, a device or a folder.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) {
    // With O_NONBLOCK, opening a FIFO that has no reader fails with ENXIO, so that error is
    // reported as not being a regular file.
    if (error) *error = Cause::Of(CauseKind::FileUnusable, path, errno == ENXIO ? kNotRegularFile : errno);
    return nullptr;
  }
  struct stat st {};
  int err = ::fstat(fd, &st) != 0 ? errno : !S_ISREG(st.st_mode) ? kNotRegularFile : 0;
  if (!err && ::ftruncate(fd, 0) != 0) err = errno;
  // Only the open had to be non-blocking; the other status flags are kept.
  if (!err && ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) err = errno;
  if (err) {
    ::close(fd);
    if (error) *error = Cause::Of(CauseKind::FileUnusable, path, err);
    return nullptr;
  }
  return std::shared_ptr<LineTrace>(new LineTrace(fd, path, std::move(describe)));
}

LineTrace::~LineTrace() { Stop(); }

// The report is called from WriteOut with mutex_ held, so it must not call a locking method of
// this trace: the mutex is not recursive.
void LineTrace::OnFailure(std::function<void(const Cause&)> report) {
  std::lock_guard lock(mutex_);
  report_ = std::move(report);
}

// Milliseconds since origin_, right-aligned in ten columns: 412 microseconds give five spaces and
// 0.412.
void LineTrace::Stamp(Clock::time_point at) {
  const double ms = std::chrono::duration<double, std::milli>(at - origin_).count();
  char text[32];
  std::snprintf(text, sizeof text, "%10.3f ", ms);
  buffer_ += text;
}

// A burst's line gets its newline only here. A direction of 0 means no line is open, so callers
// need not check first.
void LineTrace::EndBurst() {
  if (burstDirection_ == 0) return;
  buffer_ += '\n';
  burstDirection_ = 0;
  burstCount_ = 0;
}

// A short write continues where it stopped and an interrupted one is repeated. Any other failure
// sets failed_, which is never cleared, so the report is made at most once. A write of zero bytes
// sets no errno and counts as ENOSPC.
void LineTrace::WriteOut() {
  if (fd_ < 0 || failed_) {
    buffer_.clear();
    return;
  }
  size_t done = 0;
  while (done < buffer_.size()) {
    const ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    if (n > 0) {
      done += size_t(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    failed_ = true;
    const Cause cause = Cause::Of(CauseKind::FileUnusable, path_, n < 0 ? errno : ENOSPC);
    buffer_.clear();
    if (report_) report_(cause);
    return;
  }
  buffer_.clear();
}

void LineTrace::Opened(const std::string& target, uint32_t baud) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  EndBurst();
  origin_ = Clock::now();
  Stamp(origin_);
  buffer_ += "open " + target + " " + std::to_string(baud) + " 8N1\n";
  WriteOut();
}

void LineTrace::OpenFailed(uint32_t baud, const Cause& cause) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  EndBurst();
  origin_ = Clock::now();
  Stamp(origin_);
  buffer_ += "open " + std::to_string(baud) + " 8N1 failed";
  if (const std::string words = Words(cause); !words.empty()) buffer_ += ": " + words;
  buffer_ += '\n';
  WriteOut();
}

// A line ends when the direction changes, when it holds 32 bytes, or when more than 20 ms have
// passed since the last byte. After a pause, 40 bytes in one call give a line of 32 and one of 8,
// both with the same stamp because the clock is read once.
void LineTrace::Bytes(char direction, const uint8_t* data, size_t size) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::lock_guard lock(mutex_);
  if (fd_ < 0 || failed_) return;
  const auto now = Clock::now();
  for (size_t i = 0; i < size; ++i) {
    if (burstDirection_ != direction || burstCount_ >= kBurstBytes || now - lastByte_ > kBurstGap) {
      EndBurst();
      Stamp(now);
      buffer_ += direction;
      burstDirection_ = direction;
    }
    buffer_ += ' ';
    buffer_ += kHex[data[i] >> 4];
    buffer_ += kHex[data[i] & 15];
    ++burstCount_;
    // The bytes of one call arrive together: the gap is measured from this
    // one, not from the call before.
    lastByte_ = now;
  }
  // The burst's line may still be open here; its state is kept, so the next bytes continue it in
  // the file.
  if (buffer_.size() >= kWriteAt) WriteOut();
}

void LineTrace::Event(const std::string& text) {
  std::lock_guard lock(mutex_);
  if (fd_ < 0 || failed_) return;
  EndBurst();
  Stamp(Clock::now());
  buffer_ += text;
  buffer_ += '\n';
  WriteOut();
}

void LineTrace::Stop() {
  std::lock_guard lock(mutex_);
  if (fd_ < 0) return;
  EndBurst();
  WriteOut();
  ::close(fd_);
  // Marks the trace as stopped, so the destructor can follow an explicit Stop without closing the
  // descriptor twice.
  fd_ = -1;
}

// ----------------------------------------------------------- traced port

TracedPort::~TracedPort() {
  // Destroyed before the event, so the stamp tells when closing had finished.
  inner_.reset();
  trace_->Event("close");
}

// Writes the event for a call that did not complete and hands the status back unchanged. A
// negative time-out is written without a number.
IoStatus TracedPort::Traced(IoStatus s, const char* what) {
  switch (s) {
    case IoStatus::Done:
      break;
    case IoStatus::Timeout:
      trace_->Event(inner_->ReadTimeoutMs() < 0 ? std::string("timeout")
                                                : "timeout " + std::to_string(inner_->ReadTimeoutMs()) + " ms");
      break;
    case IoStatus::Cancelled:
      trace_->Event("cancel");
      break;
    case IoStatus::Failure: {
      const std::string cause = trace_->Words(inner_->LastError());
      trace_->Event(std::string(what) + " failed" + (cause.empty() ? "" : ": " + cause));
      break;
    }
  }
  return s;
}

IoStatus TracedPort::ReadByte(uint8_t& byte) {
  const IoStatus s = inner_->ReadByte(byte);
  if (s == IoStatus::Done) {
    trace_->Bytes('<', &byte, 1);
    return s;
  }
  return Traced(s, "read");
}

IoStatus TracedPort::ReadBytes(uint8_t* dst, size_t n, size_t& got) {
  got = 0;
  while (got < n) {
    size_t piece = 0;
    const IoStatus s = inner_->ReadBytes(dst + got, std::min(n - got, LineTrace::kLineBytes), piece);
    if (piece > 0) trace_->Bytes('<', dst + got, piece);
    got += piece;
    if (s != IoStatus::Done) return Traced(s, "read");
  }
  return IoStatus::Done;
}

IoStatus TracedPort::WriteByte(uint8_t byte) {
  const IoStatus s = inner_->WriteByte(byte);
  if (s == IoStatus::Done) {
    trace_->Bytes('>', &byte, 1);
    return s;
  }
  return Traced(s, "write");
}

bool TracedPort::WriteAll(std::string_view data) {
  const bool ok = inner_->WriteAll(data);
  if (ok) {
    trace_->Bytes('>', reinterpret_cast<const uint8_t*>(data.data()), data.size());
  } else {
    // The bool does not tell how many bytes went out, so none are traced, only the failure and its
    // cause.
    Traced(IoStatus::Failure, "write");
  }
  return ok;
}

bool TracedPort::Purge(Direction direction) {
  const bool ok = inner_->Purge(direction);
  trace_->Event(std::string("purge ") + DirectionName(direction) + (ok ? "" : " failed"));
  return ok;
}

bool TracedPort::CarrierDetected() {
  const bool on = inner_->CarrierDetected();
  // Starting at -1, carrier_ matches neither state, so the first check is written and later ones
  // only on a change.
  if (carrier_ != int(on)) {
    carrier_ = int(on);
    trace_->Event(on ? "carrier on" : "carrier off");
  }
  return on;
}

}  // namespace kvarol
