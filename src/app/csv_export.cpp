/*
 * Decides which CSV tables the working data file can give, then renders them to disk one per call.
 * The plan keeps the file's bytes, so writing does not read the working file again.
 */
#include "app/csv_export.h"

#include "app/messages.h"
#include "app/report_state.h"
#include "files/file_io.h"

namespace kvarol {

CsvExportPlan PlanCsvExport(const RunState& state) {
  CsvExportPlan plan;
  plan.inputs = ReportInputsFrom(state);
  const int kind = state.InstrumentType;
  if (ChooseReport(kind, state.ArchiveSize) == ReportChoice::None) {
    plan.refusal = file_msg::kNoReport;
    return plan;
  }
  std::string data;
  // One byte beyond the buffer is enough to refuse a file that is too long.
  if (const Cause read = ReadWholeFile(state.DataFilePath, kArchiveBufferSize + 1, data); read.failed()) {
    plan.refusal = CauseText(read);
    return plan;
  }
  plan.file.assign(data.begin(), data.end());
  // Run only for its two checks: the report itself is dropped, and a refusal leaves the table list
  // empty.
  const ReportResult r = GenerateReport(plan.file, plan.inputs);
  if (!r.bufferAllocated) {
    plan.refusal = file_msg::kNoMemory;
  } else if (!r.blockSizeOk) {
    plan.refusal = file_msg::kBadFile;
  } else if (ChooseReport(kind, state.ArchiveSize) == ReportChoice::Portable) {
    plan.tables = {CsvTable::Series};
  } else {
    plan.tables = {CsvTable::Hourly, CsvTable::Daily};
  }
  return plan;
}

std::string WriteCsvTable(const CsvExportPlan& plan, CsvTable table, const std::string& path) {
  // Each call rebuilds its table from the unchanged plan, so hourly and daily can be written in
  // either order.
  return CauseText(WriteFileAtomically(path, RenderCsv(BuildCsvTable(plan.file, plan.inputs, table), CsvDialect::Excel)));
}

}  // namespace kvarol
