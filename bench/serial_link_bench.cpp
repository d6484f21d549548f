// The serial line against kvarol-sim on a pseudo-terminal: an archive read
// byte by byte through the project's port, paced at the line speed (wall
// time over wire time, and the reader's CPU share, which stays small only
// when the read waits in poll rather than spinning) and unpaced (bytes per
// second through the pseudo-terminal).
#include <time.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "app/run_state.h"
#include "app/messages.h"
#include "cpu_time.h"
#include "serial/com_port.h"
#include "support/sim_process.h"

namespace {

using namespace kvarol;

// Reads one archive of `kind` at its readout speed; false when it fell short.
bool ReadArchive(Port& port, int kind) {
  if (port.WriteByte(ArchiveRequestForKind(kind)) != IoStatus::Done) return false;
  const size_t size = ArchiveSizeForKind(kind);
  uint8_t byte = 0;
  for (size_t i = 0; i < size; ++i) {
    if (port.ReadByte(byte) != IoStatus::Done) return false;
  }
  return true;
}

void RawArchiveRead(benchmark::State& state, int kind, bool paced, int burst = 1) {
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
    if (!ReadArchive(*r.port, kind)) {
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
// at 9600 Bd (33.9 s). Paced byte by byte, the reader wakes for every byte
// (the worst case); with bursts of 8 it wakes as often as behind a 16550
// UART's receive FIFO.
BENCHMARK_CAPTURE(RawArchiveRead, kind1_paced_2400, 1, true)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RawArchiveRead, kind4_paced_9600, 4, true)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RawArchiveRead, kind4_paced_9600_burst8, 4, true, 8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(RawArchiveRead, kind4_unpaced, 4, false)->Iterations(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
