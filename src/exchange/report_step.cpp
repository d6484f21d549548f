#include "exchange/report_step.h"

#include <unistd.h>

#include <span>

#include "files/file_io.h"

namespace kvarol {

ReportStepResult RunReportStep(const ReportStepRequest& request) {
  ReportStepResult res;
  std::string data;
  // One byte beyond the buffer is enough to refuse a file that is too long.
  if ((res.fileError = ReadWholeFile(request.dataFilePath, kArchiveBufferSize + 1, data)).failed()) {
    res.outcome = ReportStepOutcome::FileError;
    return res;
  }
  res.file.assign(data.begin(), data.end());
  res.report = GenerateReport(std::span<const uint8_t>(res.file), request.inputs);
  const ReportResult& report = res.report;
  if (!report.generatorRan) {
    // No generator for this kind: the data file stays, the text is empty
    // and the flags of an earlier report are not taken as this one's.
    res.fileError = WriteFileAtomically(request.textFilePath, "");
    res.outcome = res.fileError.failed() ? ReportStepOutcome::FileError : ReportStepOutcome::NoReport;
    return res;
  }
  if (!report.bufferAllocated || !report.blockSizeOk) {
    ::unlink(request.dataFilePath.c_str());
    ::unlink(request.textFilePath.c_str());
    res.outcome = !report.bufferAllocated ? ReportStepOutcome::NoMemory : ReportStepOutcome::BadSize;
    return res;
  }
  res.fileError = WriteFileAtomically(request.textFilePath, report.text);
  if (res.fileError.failed()) res.outcome = ReportStepOutcome::FileError;
  return res;
}

}  // namespace kvarol
