// The serial line against kvarol-sim on a pseudo-terminal: an archive read
// through the project's port byte by byte (ReadByte: a wake-up for every
// byte a paced line brings) and in blocks (ReadBytes, as the archive
// readout reads: the port lets a few bytes gather before it wakes), paced
// at the line speed (wall time over wire time, and the reader's CPU share)
// and unpaced (bytes per second through the pseudo-terminal).
#include <time.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "app/run_state.h"
#include "app/messages.h"
#include "cpu_time.h"
#include "serial/com_port.h"
#include "support/sim_process.h"

namespace {

using namespace kvarol;

enum class Reads { Bytes, Blocks };

// Reads one archive of `kind` at its readout speed; false when it fell
// short. Blocks are the readout's: a fiftieth of the archive each.
bool ReadArchive(Port& port, int kind, Reads reads) {
  if (port.WriteByte(ArchiveRequestForKind(kind)) != IoStatus::Done) return false;
  const size_t size = ArchiveSizeForKind(kind);
  std::vector<uint8_t> data(size);
  if (reads == Reads::Blocks) {
    const size_t piece = std::max<size_t>(size / 50, 1);
    for (size_t done = 0; done < size;) {
      size_t got = 0;
      if (port.ReadBytes(data.data() + done, std::min(piece, size - done), got) != IoStatus::Done) return false;
      done += got;
    }
    return true;
  }
  for (size_t i = 0; i < size; ++i) {
    if (port.ReadByte(data[i]) != IoStatus::Done) return false;
  }
  return true;
}

void RawArchiveRead(benchmark::State& state, int kind, bool paced, int burst, Reads reads) {
  std::vector<std::string> args{"--kind", std::to_string(kind), "--burst", std::to_string(burst)};
  if (paced) args.push_back("--paced");
  SimProcess sim(args);
  if (!sim.ok()) {
    state.SkipWithError(sim.error().c_str());
    return;
  }
  const uint32_t baud = ReadoutBaudForKind(kind);
  OpenResult r = OpenDevice(sim.path(), baud);
  if (r.status != OpenStatus::Ok) {
    state.SkipWithError(CauseText(r.error).c_str());
    return;
  }
  const size_t size = ArchiveSizeForKind(kind);
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    const double cpu0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (!ReadArchive(*r.port, kind, reads)) {
      state.SkipWithError("the archive did not arrive whole");
      return;
    }
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += ProcessCpuSeconds() - cpu0;
  }
  const double n = static_cast<double>(state.iterations());
  const double wire = static_cast<double>(size) * 10.0 / baud;
  state.counters["bytes"] = static_cast<double>(size);
  state.counters["bytes_per_s"] = static_cast<double>(size) * n / wall;
  state.counters["cpu_share"] = cpu / wall;
  if (paced) state.counters["wall_over_wire"] = wall / n / wire;
}

// Kind 1: 1026 bytes at 2400 Bd (4.3 s on the wire); kind 4: 32589 bytes
// at 9600 Bd (33.9 s). Paced byte by byte, the line brings one byte per
// byte time (the worst case); with bursts of 8 it brings them as a 16550
// UART's receive FIFO does. The byte reads are the figures before block
// reads came, the block reads those of the readout now.
#define KVAROL_RAW_READ(name, ...)                                                                                \
  BENCHMARK_CAPTURE(RawArchiveRead, name, __VA_ARGS__)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime()
KVAROL_RAW_READ(kind1_paced_2400_bytes, 1, true, 1, Reads::Bytes);
KVAROL_RAW_READ(kind1_paced_2400_blocks, 1, true, 1, Reads::Blocks);
KVAROL_RAW_READ(kind4_paced_9600_bytes, 4, true, 1, Reads::Bytes);
KVAROL_RAW_READ(kind4_paced_9600_blocks, 4, true, 1, Reads::Blocks);
KVAROL_RAW_READ(kind4_paced_9600_burst8_bytes, 4, true, 8, Reads::Bytes);
KVAROL_RAW_READ(kind4_paced_9600_burst8_blocks, 4, true, 8, Reads::Blocks);
BENCHMARK_CAPTURE(RawArchiveRead, kind4_unpaced_bytes, 4, false, 1, Reads::Bytes)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RawArchiveRead, kind4_unpaced_blocks, 4, false, 1, Reads::Blocks)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
