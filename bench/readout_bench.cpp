// The whole direct readout (identification, identifier code, archive,
// checksum, trailer, data file) against kvarol-sim paced at the line
// speed: wall time over the wire time of every byte the instrument sends,
// and the CPU share of the reading process.
#include <time.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "app/run_state.h"
#include "cpu_time.h"
#include "exchange/archive_readout.h"
#include "serial/com_port.h"
#include "support/sim_process.h"

namespace {

using namespace kvarol;

void DirectReadout(benchmark::State& state, int kind, int burst) {
  SimProcess sim({"--kind", std::to_string(kind), "--paced", "--burst", std::to_string(burst)});
  if (!sim.ok()) {
    state.SkipWithError(sim.error().c_str());
    return;
  }
  const uint32_t baud = ReadoutBaudForKind(kind);
  OpenResult r = OpenDevice(sim.path(), baud);
  if (r.status != OpenStatus::Ok) {
    state.SkipWithError(r.error.c_str());
    return;
  }
  char dir[] = "/tmp/kvarol-bench-XXXXXX";
  if (!::mkdtemp(dir)) {
    state.SkipWithError("no temporary directory");
    return;
  }
  ArchiveTransferRequest req;
  req.port = r.port.get();
  req.kind = kind;
  req.archiveSize = ArchiveSizeForKind(kind);
  req.dataFilePath = std::string(dir) + "/temp.dat";
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    r.port->Purge(Direction::Input);
    const double c0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    ArchiveTransferResult res = ReceiveArchiveDirect(req);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += ProcessCpuSeconds() - c0;
    if (res.outcome != TransferOutcome::Ok) {
      state.SkipWithError("the readout failed");
      break;
    }
  }
  std::filesystem::remove_all(dir);
  const double n = double(state.iterations());
  // Identification frame, identifier code and the archive block.
  const double bytes = 7 + 1 + double(req.archiveSize);
  state.counters["wall_over_wire"] = wall / n / (bytes * 10.0 / baud);
  state.counters["cpu_share"] = cpu / wall;
}

BENCHMARK_CAPTURE(DirectReadout, kind1_2400, 1, 1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(DirectReadout, kind4_9600, 4, 1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(DirectReadout, kind4_9600_burst8, 4, 8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
