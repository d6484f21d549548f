// The pseudo-terminal end of kvarol-sim: opens a pty, keeps its slave side
// open so that the other side may open and close it as often as it likes,
// and carries bytes between the master and a LineDevice, paced at the line
// speed or as fast as the pty takes them.
#pragma once

#include <poll.h>

#include <csignal>
#include <cstdint>
#include <optional>
#include <string>

#include "sim/line_device.h"
#include "sim/paced_output.h"

namespace kvarol::sim {

// The timeout of ppoll that wakes at `wake` (nullptr: none), in `ts`.
timespec* PollTimeout(std::optional<SimClock::time_point> wake, timespec& ts);

struct PtyServerOptions {
  bool paced = false;  // 10 bits per byte at the speed the other side set
  // Paced output reaches the other side in bursts of up to this many bytes,
  // each when its last byte has crossed the line, as from a UART's receive
  // FIFO (8 on a 16550) or a USB adapter; 1 delivers every byte on its own.
  size_t burst = 1;
  bool verbose = false;  // log requests and replies on standard error
};

class PtyServer {
 public:
  explicit PtyServer(PtyServerOptions options) : options_(options), out_(options.paced, options.burst) {}
  ~PtyServer();
  PtyServer(const PtyServer&) = delete;
  PtyServer& operator=(const PtyServer&) = delete;

  // Opens the pseudo-terminal; false with a message in `error`.
  bool Open(std::string* error);
  const std::string& slavePath() const { return slavePath_; }

  // Makes a symbolic link at `path` to the slave, replacing an older link
  // (never a regular file); it is removed by RemoveLink or the destructor.
  bool MakeLink(const std::string& path, std::string* error);
  void RemoveLink();

  // Serves `device` until `stop` becomes non-zero, or until the device asks
  // for the line to be hung up and its output has been taken. The signals that set
  // `stop` are to be blocked by the caller: they are let in only while
  // the loop waits, so none is lost between a test of `stop` and the wait.
  void Run(LineDevice& device, const volatile std::sig_atomic_t& stop);

  // One turn of Run, for a loop that serves several lines at once.
  // Prepare sends what is due and says what to wait for: `p` to poll and
  // the moment to wake at (kept when it is earlier); false when the device
  // asked for the hang-up and the line is closed. Handle takes what poll
  // reported, then wakes the device when its time has come.
  bool Prepare(LineDevice& device, pollfd& p, std::optional<SimClock::time_point>& wake,
               const volatile std::sig_atomic_t& stop);
  void Handle(LineDevice& device, short revents);

  // The speed the other side set on the line, or 0 when it set none.
  uint32_t LineBaud() const;

 private:
  void ReadMaster(LineDevice& device);
  uint32_t Baud(const LineDevice& device) const;
  // Waits (a bounded time) until the other side has read what was sent,
  // then closes both ends of the pseudo-terminal.
  void HangUp(const volatile std::sig_atomic_t& stop);

  PtyServerOptions options_;
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::string link_;
  PacedOutput out_;
};

}  // namespace kvarol::sim
