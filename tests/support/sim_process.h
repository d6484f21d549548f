// Runs build/tools/kvarol-sim for a test: starts it with the given options,
// waits until it has printed the path of its pseudo-terminal, and stops it
// (SIGTERM, then SIGKILL if it does not go) when the object goes away.
//
//   SimProcess sim({"--kind", "1", "--no-id-code"});
//   ASSERT_TRUE(sim.ok()) << sim.error();
//   auto port = OpenDevice(sim.path(), 2400);
#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

#include "exchange/protocol.h"
#include "serial/com_port.h"

namespace kvarol {

// The simulator next to the tests in the build tree.
std::string SimBinaryPath();

class SimProcess {
 public:
  explicit SimProcess(const std::vector<std::string>& args, const std::string& binary = SimBinaryPath());
  ~SimProcess();
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // True once the simulator printed its path; else `error` says why (with
  // what the simulator wrote on standard error).
  bool ok() const { return !path_.empty(); }
  const std::string& path() const { return path_; }
  const std::string& error() const { return error_; }
  pid_t pid() const { return pid_; }

  // The next line the simulator prints after the first (the many-site
  // mode prints one per site and modem); false when none comes within the
  // start time or the simulator ended.
  bool ReadLine(std::string* line);

  // Sends `sig` (SIGTERM by default) and waits for the end, killing the
  // process when it has not ended within two seconds. Returns its exit
  // status (or 128 + signal when killed); -1 when it was not running.
  int Stop(int sig = 15);

 private:
  pid_t pid_ = -1;
  // What the simulator wrote on standard error so far.
  std::string Stderr() const;

  int out_ = -1;  // read end of the simulator's standard output
  int err_ = -1;  // the simulator's standard error, a file in memory
  std::string path_;
  std::string error_;
};

// Opens the simulator's pseudo-terminal (its path) for any port number.
class PathOpener : public PortOpener {
 public:
  explicit PathOpener(std::string path) : path_(std::move(path)) {}
  OpenResult Open(int, uint32_t baud) override { return OpenDevice(path_, baud); }

 private:
  std::string path_;
};

// Runs the simulator to its end with `args` (for option errors): exit
// status, and what it wrote on standard error in `err`.
int RunSimToEnd(const std::vector<std::string>& args, std::string* err);

// The first seven bytes of a reply as a frame (missing bytes are 0).
inline Frame7 ReplyFrame(const std::vector<uint8_t>& reply) {
  Frame7 f{};
  for (size_t i = 0; i < 7 && i < reply.size(); ++i) f[i + 1] = reply[i];
  return f;
}

// The 8-bit sum of the first `n` bytes of a reply.
inline uint8_t ChecksumOfFirst(const std::vector<uint8_t>& reply, size_t n) {
  return Checksum8(std::span<const uint8_t>(reply.data(), n));
}

}  // namespace kvarol
