// The report as the run state sees it: the generator's inputs taken from
// the state, its results copied back, and the report step over the
// working files of the run.
#pragma once

#include <cstdint>
#include <span>

#include "app/run_state.h"
#include "archive/reports.h"
#include "exchange/report_step.h"

namespace kvarol {

// InstrumentType, ArchiveSize, InstrumentIdCode and FullScaleKnown.
ReportInputs ReportInputsFrom(const RunState& state);

// Copies flags, full scales, tables into state, and the file bytes into state.ArchiveBuffer
// (only when the generator ran and the length was right); for kind 2 changes nothing.
// A wrong length empties ArchiveBuffer: the generator had replaced it.
void ApplyReport(const ReportResult& r, std::span<const uint8_t> file, RunState& state);

// Sets BlockSizeOk and returns the report step's request: the state's
// inputs and its working files (for a step run elsewhere, whose result is
// then given to ApplyReport).
ReportStepRequest ReportStepRequestFrom(RunState& state);

// Sets BlockSizeOk, runs the report step on state.DataFilePath and
// state.TextFilePath with the state's inputs and applies what the
// generator returned (BufferAllocated and BlockSizeOk among it).
ReportStepResult RunReportStep(RunState& state);


}  // namespace kvarol
