// Shared pieces of the fuzz targets: a serial line fed by the fuzzer, the
// events of a job kept as far as the checks need, and a scratch directory
// on a memory file system for the files a target must write.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "exchange/job_events.h"
#include "kit/fixed_clock.h"
#include "serial/port.h"

namespace kvarol::fuzz {

// Stops the run as a crash would, so that libFuzzer keeps the input: for
// broken promises that are not memory errors (a partial file left, a
// status out of range).
#define FUZZ_CHECK(cond)                                                             \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                  \
    }                                                                                \
  } while (0)

// What the fuzzer put on the line, and how far the program has read it.
// A read at `failAt` (counted from 0) fails instead (status 6). Each byte
// equal to `pause` (when it is 0..255) is a silence: its read times out.
// An `endless` stream starts over after its last byte: an instrument or a
// modem that never stops sending.
struct LineStream {
  std::span<const uint8_t> bytes;
  size_t failAt = SIZE_MAX;
  int pause = -1;
  bool endless = false;
  size_t pos = 0;
  size_t reads = 0;
  size_t writes = 0;
  bool carrier = true;
  // `reads` when the job last waited on its clock (set by the clock).
  size_t readsAtWait = 0;
};

// No loop of a job may go on reading without ever waiting on its clock:
// on a line that never falls silent it would never end. The longest
// stretch is a whole kind-4 archive with what precedes it (32,598 bytes)
// or a modem's drained replies.
inline constexpr size_t kMaxReadsWithoutWait = 40000;

// A line that delivers the stream's bytes in order and then times out at
// once (or starts over, when endless). Writes always succeed and are
// counted.
class FuzzPort : public Port {
 public:
  explicit FuzzPort(std::shared_ptr<LineStream> line) : line_(std::move(line)) {}

  bool SetReadTimeout(int) override { return true; }
  IoStatus ReadByte(uint8_t& byte) override {
    LineStream& l = *line_;
    FUZZ_CHECK(l.reads - l.readsAtWait < kMaxReadsWithoutWait);
    if (l.reads++ == l.failAt) return IoStatus::Failure;
    if (l.pos >= l.bytes.size() && l.endless) l.pos = 0;
    if (l.pos >= l.bytes.size()) return IoStatus::Timeout;
    const uint8_t b = l.bytes[l.pos++];
    if (b == l.pause) return IoStatus::Timeout;
    byte = b;
    return IoStatus::Done;
  }
  IoStatus WriteByte(uint8_t) override {
    ++line_->writes;
    return IoStatus::Done;
  }
  bool WriteAll(std::string_view data) override {
    line_->writes += data.size();
    return true;
  }
  bool Purge(Direction) override { return true; }
  bool CarrierDetected() override { return line_->carrier; }

 private:
  std::shared_ptr<LineStream> line_;
};

// Every port it opens reads on from where the last one stopped.
class FuzzOpener : public PortOpener {
 public:
  explicit FuzzOpener(std::shared_ptr<LineStream> line) : line_(std::move(line)) {}
  OpenResult Open(int, uint32_t) override {
    OpenResult r;
    r.status = OpenStatus::Ok;
    r.port = std::make_unique<FuzzPort>(line_);
    ++opens;
    return r;
  }
  int opens = 0;

 private:
  std::shared_ptr<LineStream> line_;
};

// What a job tells while it runs, kept only as far as the checks need.
// The questions of a call are answered in turn by the low four bits of
// `answers` (a set bit is "yes"), over and over.
class QuietEvents : public JobEvents {
 public:
  void Progress(uint32_t done, uint32_t total) override {
    FUZZ_CHECK(done <= total);
    progress = done;
  }
  bool Ask(Question) override { return (answers >> (asked++ % 4)) & 1; }
  void Values(float, float) override { ++values; }

  uint32_t progress = 0;
  int values = 0;
  unsigned answers = 0;
  unsigned asked = 0;
};

// A directory of this process on a memory file system (/dev/shm when it
// exists, else the temporary folder), made on first use and emptied by
// the caller between runs.
const std::string& ScratchDirectory();

// The names in `dir`.
std::vector<std::string> DirectoryNames(const std::string& dir);

// Removes every file in `dir`.
void EmptyDirectory(const std::string& dir);

// Writes `bytes` to `path`; false when it could not.
bool WriteBytes(const std::string& path, std::span<const uint8_t> bytes);

}  // namespace kvarol::fuzz
