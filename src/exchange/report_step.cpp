#include "exchange/report_step.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <span>

#include "app/settings.h"
#include "archive/reports.h"

namespace kvarol {

bool ReadWholeFile(const std::string& path, std::string& data, std::string& error) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    error = "не удается открыть файл " + path + ": " + std::strerror(errno);
    return false;
  }
  data.clear();
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      error = "не удается прочитать файл " + path + ": " + std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (n == 0) break;
    data.append(buf, size_t(n));
  }
  ::close(fd);
  return true;
}

ReportStepResult RunReportStep(RunState& state) {
  ReportStepResult res;
  state.BlockSizeOk = true;
  std::string data;
  if (!ReadWholeFile(state.DataFilePath, data, res.fileError)) {
    res.outcome = ReportStepOutcome::FileError;
    return res;
  }
  auto bytes = std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(data.data()), data.size());
  ReportResult report = GenerateReport(bytes, state);
  if (!report.generatorRan) {
    // No generator for this kind: the data file stays, the text is empty
    // and the flags of an earlier report are not taken as this one's.
    std::string err = WriteFileAtomically(state.TextFilePath, "");
    if (!err.empty()) {
      res.outcome = ReportStepOutcome::FileError;
      res.fileError = err;
    } else {
      res.outcome = ReportStepOutcome::NoReport;
    }
    return res;
  }
  ApplyReport(report, bytes, state);
  if (!state.BufferAllocated || !state.BlockSizeOk) {
    ::unlink(state.DataFilePath.c_str());
    ::unlink(state.TextFilePath.c_str());
    res.outcome = !state.BufferAllocated ? ReportStepOutcome::NoMemory : ReportStepOutcome::BadSize;
    return res;
  }
  std::string err = WriteFileAtomically(state.TextFilePath, report.text);
  if (!err.empty()) {
    res.outcome = ReportStepOutcome::FileError;
    res.fileError = err;
  }
  return res;
}

void ShowReportedArchive(MainView& view) {
  view.SetItemEnabled(MenuItem::ArGr, true);
  view.SetItemEnabled(MenuItem::ArTx, true);
  view.SetItemEnabled(MenuItem::SaveAsT, true);
  view.SetItemEnabled(MenuItem::OpenT, false);
  view.SetItemEnabled(MenuItem::RecAr, false);
  view.SetItemEnabled(MenuItem::RecVal, false);
  view.ShowArchiveWindow(view.TextViewChecked() ? ArchiveWindow::Text : ArchiveWindow::Graph);
}

}  // namespace kvarol
