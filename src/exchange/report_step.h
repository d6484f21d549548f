// Running the report generator on the working data file and writing the
// working text file: shared by the readouts and by opening a data file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "archive/reports.h"
#include "serial/status.h"

namespace kvarol {

// What the step reads: the generator's inputs and the two working files.
struct ReportStepRequest {
  ReportInputs inputs;
  std::string dataFilePath;
  std::string textFilePath;
};

struct ReportStepResult {
  // Ok (the report written), NoReport (kind 2: the text file is left
  // empty), NoMemory (no buffer for the generator), BlockSize (the data
  // file has the wrong length) or FileError (a working file could not be
  // read or written: the cause says which). An ok outcome may carry a
  // warning of the text file's folder.
  Outcome outcome;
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
