// A pseudo-terminal for serial tests: the test plays the far end of the
// line on the master while the code under test opens the slave as a port.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "serial/port.h"

namespace kvarol {

class PtyPair {
 public:
  // With `holdSlave` the pair keeps a descriptor of the slave open itself,
  // as kvarol-sim does, so the line outlives the port's close.
  explicit PtyPair(bool holdSlave = false);
  ~PtyPair();
  PtyPair(const PtyPair&) = delete;
  PtyPair& operator=(const PtyPair&) = delete;

  bool ok() const { return master_ >= 0; }
  const std::string& slavePath() const { return slavePath_; }
  int master() const { return master_; }

  // Sends bytes towards the port.
  void Write(std::string_view bytes);
  // What the port sent: waits up to `wait` for the first byte, then takes
  // whatever follows within `settle` of the previous byte.
  std::string Read(std::chrono::milliseconds wait, std::chrono::milliseconds settle = std::chrono::milliseconds(20));
  // Closes the master: the port sees its line hung up.
  void HangUp();

 private:
  int master_ = -1;
  int slave_ = -1;
  std::string slavePath_;
};

// A port of the project opened on a fresh pseudo-terminal at `baud`, with
// the read time-out `timeoutMs` (-1: the one the open sets).
struct PtyPort {
  explicit PtyPort(uint32_t baud = 2400, int timeoutMs = -1);
  PtyPair pty;
  std::unique_ptr<Port> port;
  std::string error;  // why the open failed
};

}  // namespace kvarol
