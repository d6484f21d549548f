/*
 * Passes values between the shared run state and the report step: a request is built from the
 * state, the step runs on it, and its result is copied back. Full scales and tables are optional
 * in the result, so a report that lacks them leaves the earlier values in the state.
 */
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

ReportStepRequest ReportStepRequestFrom(RunState& state) {
  // ApplyReport leaves this flag alone when no generator ran, so true then stands.
  state.BlockSizeOk = true;
  return ReportStepRequest{ReportInputsFrom(state), state.DataFilePath, state.TextFilePath};
}

ReportStepResult RunReportStep(RunState& state) {
  ReportStepResult res = RunReportStep(ReportStepRequestFrom(state));
  ApplyReport(res.report, res.file, state);
  return res;
}


}  // namespace kvarol
