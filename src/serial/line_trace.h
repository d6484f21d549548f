// A trace of the line for support: every byte sent and received and every
// line event, with milliseconds since the port was opened, e.g.
//
//      0.000 open rfc2217://127.0.0.1:7001 2400 8N1
//      0.412 > 21
//     36.950 < 04 00 00 00 80 3F 3F
//   3012.004 timeout 3000 ms
//
// A port is traced by wrapping it (TracedPort), so every back-end is traced
// alike; an untraced port is not wrapped and nothing is formatted. Lines
// are collected in memory and written at each line event, when much has
// gathered and at the end, never byte by byte on the line's timing path.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "serial/port.h"

namespace kvarol {

class LineTrace {
 public:
  // How the trace words the cause of a failed open or call (the program's
  // message table).
  using Describe = std::function<std::string(const Cause&)>;
  // The most bytes one line of the trace holds.
  static constexpr size_t kLineBytes = 32;

  // Creates (or empties) the trace file; null with the cause in `error`
  // (FileUnusable) when it cannot be.
  static std::shared_ptr<LineTrace> Create(const std::string& path, Describe describe, Cause* error);
  ~LineTrace();
  LineTrace(const LineTrace&) = delete;
  LineTrace& operator=(const LineTrace&) = delete;

  // Called once, on the thread that found it, when the file can no longer
  // be written (FileUnusable); the line goes on untraced.
  void OnFailure(std::function<void(const Cause& cause)> report);

  // A port opened: the time starts again at zero.
  void Opened(const std::string& target, uint32_t baud);
  void OpenFailed(uint32_t baud, const Cause& cause);
  // A failed call, worded as the trace words causes.
  std::string Words(const Cause& cause) const { return describe_ ? describe_(cause) : std::string(); }
  // Bytes sent ('>') or received ('<'); one line per burst.
  void Bytes(char direction, const uint8_t* data, size_t size);
  // A line event: written at once with what came before it.
  void Event(const std::string& text);
  // Writes what is collected and closes the file; later calls do nothing.
  void Stop();

  const std::string& path() const { return path_; }

 private:
  using Clock = std::chrono::steady_clock;
  LineTrace(int fd, std::string path, Describe describe)
      : fd_(fd), path_(std::move(path)), describe_(std::move(describe)) {}
  void Stamp(Clock::time_point at);
  void EndBurst();
  void WriteOut();  // under mutex_

  std::mutex mutex_;
  int fd_;
  std::string path_;
  Describe describe_;
  std::string buffer_;
  Clock::time_point origin_ = Clock::now();
  char burstDirection_ = 0;
  size_t burstCount_ = 0;
  Clock::time_point lastByte_{};
  bool failed_ = false;
  std::function<void(const Cause&)> report_;
};

// A port with every call written to a trace.
class TracedPort : public Port {
 public:
  TracedPort(std::unique_ptr<Port> inner, std::shared_ptr<LineTrace> trace)
      : inner_(std::move(inner)), trace_(std::move(trace)) {}
  ~TracedPort() override;

  bool SetReadTimeout(int ms) override { return inner_->SetReadTimeout(ms); }
  int ReadTimeoutMs() const override { return inner_->ReadTimeoutMs(); }
  IoStatus ReadByte(uint8_t& byte) override;
  // Read in pieces of at most a trace line, each written as it is in, so
  // that the trace keeps the bytes' times to a line's worth.
  IoStatus ReadBytes(uint8_t* dst, size_t n, size_t& got) override;
  IoStatus WriteByte(uint8_t byte) override;
  bool WriteAll(std::string_view data) override;
  bool Purge(Direction direction) override;
  bool CarrierDetected() override;
  void SetCancel(const CancelToken* cancel) override { inner_->SetCancel(cancel); }
  Cause LastError() const override { return inner_->LastError(); }
  std::string Target() const override { return inner_->Target(); }

  Port& inner() { return *inner_; }

 private:
  IoStatus Traced(IoStatus s, const char* what);

  std::unique_ptr<Port> inner_;
  std::shared_ptr<LineTrace> trace_;
  int carrier_ = -1;  // last carrier state written, -1 none yet
};

}  // namespace kvarol
