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
#include <thread>

#include "app/run_state.h"
#include "app/messages.h"
#include "cpu_time.h"
#include "exchange/archive_readout.h"
#include "serial/com_port.h"
#include "serial/line_trace.h"
#include "support/ser2net_process.h"
#include "support/sim_process.h"

namespace {

using namespace kvarol;

// A readout request of `kind` whose data file goes to a fresh temporary
// directory (`dir`, removed by the caller); false when none can be made.
bool PrepareReadout(benchmark::State& state, int kind, std::string& dir, ArchiveTransferRequest& req) {
  char tmpl[] = "/tmp/kvarol-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    state.SkipWithError("no temporary directory");
    return false;
  }
  dir = tmpl;
  req.kind = kind;
  req.archiveSize = ArchiveSizeForKind(kind);
  req.dataFilePath = dir + "/temp.dat";
  return true;
}

// Wall time per readout over the wire time of what the instrument sends
// (identification frame, identifier code and the archive block), how far
// above it in milliseconds, and the CPU share.
void ReportOverWire(benchmark::State& state, const ArchiveTransferRequest& req, uint32_t baud, double wall,
                    double cpu) {
  const double n = double(state.iterations());
  const double wire = (7 + 1 + double(req.archiveSize)) * 10.0 / baud;
  state.counters["wall_over_wire"] = wall / n / wire;
  state.counters["over_wire_ms"] = (wall / n - wire) * 1000.0;
  state.counters["cpu_share"] = cpu / wall;
}

void DirectReadout(benchmark::State& state, int kind, int burst) {
  SimProcess sim({"--kind", std::to_string(kind), "--paced", "--burst", std::to_string(burst)});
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
  std::string dir;
  ArchiveTransferRequest req;
  if (!PrepareReadout(state, kind, dir, req)) return;
  req.port = r.port.get();
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    r.port->Purge(Direction::Input);
    const double c0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    ArchiveTransferResult res = ReceiveArchiveDirect(req);
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += ProcessCpuSeconds() - c0;
    if (!res.outcome.ok()) {
      state.SkipWithError("the readout failed");
      break;
    }
  }
  std::filesystem::remove_all(dir);
  ReportOverWire(state, req, baud, wall, cpu);
}

BENCHMARK_CAPTURE(DirectReadout, kind1_2400, 1, 1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(DirectReadout, kind4_9600, 4, 1)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(DirectReadout, kind4_9600_burst8, 4, 8)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same readout through a real ser2net over RFC 2217, the connection
// set-up included in the wall time: ser2net starts every connection at
// 9600 Bd, so kind 1 keeps to its 2400 Bd wire time only when the speed the
// program sets arrives. With `trace`, the port is traced to a file.
void NetworkReadout(benchmark::State& state, int kind, bool trace) {
  if (!Ser2NetInstalled()) {
    state.SkipWithError("ser2net is not installed");
    return;
  }
  SimProcess sim({"--kind", std::to_string(kind), "--paced"});
  if (!sim.ok()) {
    state.SkipWithError(sim.error().c_str());
    return;
  }
  Ser2NetProcess server(sim.path(), 9600);
  if (!server.ok()) {
    state.SkipWithError(server.error().c_str());
    return;
  }
  const uint32_t baud = ReadoutBaudForKind(kind);
  std::string dir;
  ArchiveTransferRequest req;
  if (!PrepareReadout(state, kind, dir, req)) return;
  double wall = 0, cpu = 0;
  for (auto _ : state) {
    const double c0 = ProcessCpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    OpenResult r;
    // ser2net lets the device go a little after the last client.
    for (int i = 0; i < 100 && r.status != OpenStatus::Ok; ++i) {
      r = OpenDevice(server.rfc2217Url(), baud);
      if (r.status != OpenStatus::Ok) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (r.status != OpenStatus::Ok) {
      state.SkipWithError(CauseText(r.error).c_str());
      break;
    }
    std::shared_ptr<LineTrace> lineTrace;
    if (trace) {
      lineTrace = LineTrace::Create(std::string(dir) + "/line.log", CauseText, nullptr);
      lineTrace->Opened(r.port->Target(), baud);
      r.port = std::make_unique<TracedPort>(std::move(r.port), lineTrace);
    }
    r.port->Purge(Direction::Input);
    req.port = r.port.get();
    ArchiveTransferResult res = ReceiveArchiveDirect(req);
    r.port.reset();
    if (lineTrace) lineTrace->Stop();
    wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    cpu += ProcessCpuSeconds() - c0;
    if (!res.outcome.ok()) {
      state.SkipWithError("the readout failed");
      break;
    }
  }
  std::filesystem::remove_all(dir);
  ReportOverWire(state, req, baud, wall, cpu);
}

BENCHMARK_CAPTURE(NetworkReadout, rfc2217_kind1_2400, 1, false)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(NetworkReadout, rfc2217_kind1_2400_traced, 1, true)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(NetworkReadout, rfc2217_kind4_9600, 4, false)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(NetworkReadout, rfc2217_kind4_9600_traced, 4, true)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
