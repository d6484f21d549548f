// The report generators, the graph's page extraction and the graph's
// drawing lists on data files of any content and length: a file from an
// instrument with damaged memory, another program, or a half-copied stick.
//
// Each input is tried with every instrument kind as the current selection,
// as it stands (the length check) and cut or padded with erased memory to
// each length the kind accepts (the decoders).
#include <algorithm>
#include <cmath>

#include "app/graph_inputs.h"
#include "app/report_state.h"
#include "archive/reports.h"
#include "fuzz_support.h"
#include "views/flow_page.h"
#include "views/graph_drawing.h"

namespace kvarol::fuzz {
namespace {

std::vector<size_t> AcceptedLengths(int kind) {
  switch (kind) {
    case 1:
    case 3: return {1035, 1036};
    case 5: return {1037, 1038};
    case 4: return {32590};
    default: return {};
  }
}

void CheckPage(std::span<const uint8_t> buffer, int p) {
  FlowPage page = ExtractFlowPage(buffer, p);
  if (page.noData) {
    FUZZ_CHECK(page.values.empty());
    return;
  }
  FUZZ_CHECK(page.first <= page.last && page.last <= 4059);
  FUZZ_CHECK(page.values.size() == page.PointCount());
}

// `page`: the series whose curve is drawn for kind 4 (drawing all twelve
// of every input would slow the search down tenfold).
void Exercise(std::span<const uint8_t> file, RunState& state, bool exact, int page) {
  ReportResult r = GenerateReport(file, ReportInputsFrom(state));
  ApplyReport(r, file, state);
  if (!r.generatorRan) return;
  if (!exact) {
    // The length decides alone: a length the kind does not accept writes
    // nothing.
    const auto lengths = AcceptedLengths(state.InstrumentType);
    const bool accepted = std::find(lengths.begin(), lengths.end(), file.size()) != lengths.end();
    FUZZ_CHECK(r.blockSizeOk == accepted);
  }
  if (!r.blockSizeOk) {
    FUZZ_CHECK(r.text.empty());
    return;
  }
  FUZZ_CHECK(!r.text.empty());
  // What the graph window draws and prints for the report just made.
  GraphState graph;
  graph.page = uint16_t(state.InstrumentType == 4 ? page : 0);
  GraphPicture picture = PaintGraph(GraphInputsFrom(state), graph, ScreenMetrics{}, ',');
  DrawList printout = PrintGraph(GraphInputsFrom(state), graph);
  (void)picture;
  (void)printout;
  if (state.InstrumentType == 4) CheckPage(state.ArchiveBuffer, page);
}

}  // namespace
}  // namespace kvarol::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvarol;
  using namespace kvarol::fuzz;
  const std::span<const uint8_t> raw(data, size);
  const int page = size > 1 ? data[1] % 12 : 0;
  for (int kind = 1; kind <= 5; ++kind) {
    RunState state;
    state.InstrumentType = uint8_t(kind);
    state.ArchiveSize = ArchiveSizeForKind(kind);
    // Opening a data file takes the identifier code from its last byte.
    state.InstrumentIdCode = size ? data[size - 1] : 0;
    state.FullScaleKnown = size && (data[0] & 1);
    Exercise(raw, state, false, page);
    for (size_t length : AcceptedLengths(kind)) {
      std::vector<uint8_t> fitted(raw.begin(), raw.begin() + std::min(size, length));
      fitted.resize(length, 0xFF);
      RunState again = state;
      again.InstrumentIdCode = fitted.back();
      Exercise(fitted, again, true, page);
    }
  }
  // The page extraction reads any buffer, of any length, for any page.
  for (int p = -1; p <= 12; ++p) CheckPage(raw, p);
  return 0;
}
