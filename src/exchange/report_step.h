// Running the report generator on the working data file and writing the
// working text file: shared by the readouts and by opening a data file.
#pragma once

#include <string>

#include "app/main_view.h"
#include "app/run_state.h"

namespace kvarol {

enum class ReportStepOutcome {
  Ok,          // report written
  NoReport,    // kind 2: the archive has no report; the text file is left empty
  NoMemory,    // BufferAllocated is false afterwards
  BadSize,     // BlockSizeOk cleared: the data file has the wrong length
  FileError,   // a working file could not be read or written
};

struct ReportStepResult {
  ReportStepOutcome outcome = ReportStepOutcome::Ok;
  std::string fileError;  // system error text for FileError
};

// Sets BlockSizeOk, reads the whole data file at state.DataFilePath, runs
// the generator the kind table chooses and writes its text to
// state.TextFilePath (created empty first). On NoMemory and BadSize both
// working files are deleted.
ReportStepResult RunReportStep(RunState& state);

// The menu and the window after a readout's report was generated: views
// and saving the report on, opening and receiving off, and the text or
// graph window shown as the "Вид" menu says.
void ShowReportedArchive(MainView& view);

// Reads a whole file; false with the system's error text on failure.
bool ReadWholeFile(const std::string& path, std::string& data, std::string& error);

}  // namespace kvarol
