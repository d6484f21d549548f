#include "exchange/report_step.h"

#include <unistd.h>

#include <span>

#include "files/file_io.h"

namespace kvarol {

ReportStepResult RunReportStep(const ReportStepRequest& request) {
  ReportStepResult res;
  std::string data;
  // One byte beyond the buffer is enough to refuse a file that is too long.
  if (Cause read = ReadWholeFile(request.dataFilePath, kArchiveBufferSize + 1, data); read.failed()) {
    res.outcome = Outcome::Of(Status::FileError, std::move(read));
    return res;
  }
  res.file.assign(data.begin(), data.end());
  res.report = GenerateReport(std::span<const uint8_t>(res.file), request.inputs);
  const ReportResult& report = res.report;
  if (!report.generatorRan) {
    // No generator for this kind: the data file stays, the text is empty
    // and the flags of an earlier report are not taken as this one's.
    Cause written = WriteFileAtomically(request.textFilePath, "");
    res.outcome = Outcome::Of(written.failed() ? Status::FileError : Status::NoReport, std::move(written));
    return res;
  }
  if (!report.bufferAllocated || !report.blockSizeOk) {
    ::unlink(request.dataFilePath.c_str());
    ::unlink(request.textFilePath.c_str());
    res.outcome = Outcome::Of(!report.bufferAllocated ? Status::NoMemory : Status::BlockSize);
    return res;
  }
  Cause written = WriteFileAtomically(request.textFilePath, report.text);
  res.outcome = Outcome::Of(written.failed() ? Status::FileError : Status::Ok, std::move(written));
  return res;
}

}  // namespace kvarol
