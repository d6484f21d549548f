// Running the report generator on the working data file and writing the
// working text file: shared by the readouts and by opening a data file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/reports.h"
#include "files/cause.h"

namespace kvarol {

enum class ReportStepOutcome {
  Ok,          // report written
  NoReport,    // kind 2: the archive has no report; the text file is left empty
  NoMemory,    // the generator could not have its buffer
  BadSize,     // the data file has the wrong length
  FileError,   // a working file could not be read or written
};

// What the step reads: the generator's inputs and the two working files.
struct ReportStepRequest {
  ReportInputs inputs;
  std::string dataFilePath;
  std::string textFilePath;
};

struct ReportStepResult {
  ReportStepOutcome outcome = ReportStepOutcome::Ok;
  Cause fileError;  // why for FileError; otherwise a warning or empty
  // What the generator returned (generatorRan false when it did not run)
  // and the data file it read, for the caller to take into its state.
  ReportResult report;
  std::vector<uint8_t> file;
};

// Reads the whole data file, runs the generator the kind table chooses and
// writes its text to the text file (created empty first). On NoMemory and
// BadSize both working files are deleted.
ReportStepResult RunReportStep(const ReportStepRequest& request);

}  // namespace kvarol
