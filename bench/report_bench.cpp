// Report generation per instrument kind on realistic archives.
#include <benchmark/benchmark.h>

#include "app/report_state.h"
#include "simkit/archive_builder.h"
#include "archive/reports.h"
#include "views/flow_page.h"

namespace kvarol {
namespace {

// Times turning a stored archive into report text, and cutting flow pages out of a kind 4 archive.
// Archives are built before the timed loops, so only GenerateReport, with its inputs made afresh
// from the run state, or ExtractFlowPage is measured.
void ReportOfKind(benchmark::State& st, int kind, bool fullMemory) {
  const ArchiveBuilder a = MakeRealisticArchive(kind, 2, fullMemory);
  const std::vector<uint8_t> file = a.DirectFile();
  RunState s;
  s.InstrumentType = static_cast<uint8_t>(kind);
  s.ArchiveSize = ArchiveSizeForKind(kind);
  // The id code is the file's last byte, so the file must not be empty.
  s.InstrumentIdCode = file.back();
  size_t bytes = 0;
  for (auto _ : st) {
    ReportResult r = GenerateReport(file, ReportInputsFrom(s));
    bytes = r.text.size();
    benchmark::DoNotOptimize(r);
  }
  st.counters["report_bytes"] = static_cast<double>(bytes);
  // Decoded again after the timed loop, so counting samples adds nothing to the measured time.
  if (kind == 4) {
    size_t samples = 0;
    for (const PortableSeries& series : DecodePortableArchive(file).series) samples += series.samples.size();
    st.counters["samples"] = static_cast<double>(samples);
  }
}

BENCHMARK_CAPTURE(ReportOfKind, kind1_flowmeter, 1, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ReportOfKind, kind3_flowmeter, 3, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ReportOfKind, kind5_level, 5, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(ReportOfKind, kind4_portable_4060_samples, 4, true)->Unit(benchmark::kMicrosecond);

void FlowPageAllSeries(benchmark::State& st) {
  const std::vector<uint8_t> file = MakeRealisticArchive(4, 2, true).DirectFile();
  // One iteration extracts pages 0 to 11, so divide the reported time by 12 for a single page.
  for (auto _ : st)
    for (int p = 0; p < 12; ++p) benchmark::DoNotOptimize(ExtractFlowPage(file, p));
}
BENCHMARK(FlowPageAllSeries)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kvarol
