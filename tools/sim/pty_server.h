// The pseudo-terminal end of kvarol-sim: opens a pty, keeps its slave side
// open so that the other side may open and close it as often as it likes,
// and carries bytes between the master and a LineDevice, paced at the line
// speed or as fast as the pty takes them.
#pragma once

#include <csignal>
#include <cstdint>
#include <deque>
#include <string>

#include "sim/line_device.h"

namespace kvarol::sim {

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
  explicit PtyServer(PtyServerOptions options) : options_(options) {}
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

  // The speed the other side set on the line, or 0 when it set none.
  uint32_t LineBaud() const;

 private:
  void ReadMaster(LineDevice& device);
  void Queue(const std::vector<uint8_t>& bytes, SimClock::time_point now, uint32_t baud);
  void WriteDue(SimClock::time_point now, uint32_t baud);
  // When the next burst of paced output is due.
  SimClock::time_point NextBurstDue(uint32_t baud) const;
  // Waits (a bounded time) until the other side has read what was sent,
  // then closes both ends of the pseudo-terminal.
  void HangUp(const volatile std::sig_atomic_t& stop);

  PtyServerOptions options_;
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
  std::string link_;
  std::deque<uint8_t> out_;
  SimClock::time_point nextDue_{};   // when the next queued byte has crossed the line
  SimClock::time_point lineFree_{};  // when the last byte sent has crossed it
};

}  // namespace kvarol::sim
