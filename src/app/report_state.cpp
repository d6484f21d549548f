#include "app/report_state.h"

namespace kvarol {

ReportInputs ReportInputsFrom(const RunState& state) {
  return ReportInputs{state.InstrumentType, state.ArchiveSize, state.InstrumentIdCode, state.FullScaleKnown};
}

void ApplyReport(const ReportResult& r, std::span<const uint8_t> file, RunState& state) {
  if (!r.generatorRan) return;
  state.BufferAllocated = r.bufferAllocated;
  state.BlockSizeOk = r.blockSizeOk;
  if (r.fullScaleValue) state.FullScaleValue = *r.fullScaleValue;
  if (r.fullScaleLevel) state.FullScaleLevel = *r.fullScaleLevel;
  if (r.fullScaleKnown) state.FullScaleKnown = *r.fullScaleKnown;
  if (r.tables) state.Tables = *r.tables;
  if (r.bufferAllocated && r.blockSizeOk)
    state.ArchiveBuffer.assign(file.begin(), file.end());
  else
    state.ArchiveBuffer.clear();
}

ReportStepResult RunReportStep(RunState& state) {
  state.BlockSizeOk = true;
  ReportStepResult res = RunReportStep(ReportStepRequest{ReportInputsFrom(state), state.DataFilePath,
                                                         state.TextFilePath});
  ApplyReport(res.report, res.file, state);
  return res;
}


}  // namespace kvarol
