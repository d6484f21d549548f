// Test helpers around the archive builder: running a generator as the
// program does, and reading a report back as UTF-8 lines.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/report_state.h"
#include "simkit/archive_builder.h"
#include "archive/cp1251.h"
#include "archive/reports.h"

namespace kvarol::testing_support {

// Runs the generator of `kind` on `file` with the run state a file command
// sets up: the kind's ArchiveSize and the identifier code given.
inline ReportResult RunReport(int kind, const std::vector<uint8_t>& file, uint8_t idCode,
                              bool fullScaleKnown = false) {
  RunState s;
  s.InstrumentType = static_cast<uint8_t>(kind);
  s.ArchiveSize = ArchiveSizeForKind(kind);
  s.InstrumentIdCode = idCode;
  s.FullScaleKnown = fullScaleKnown;
  return GenerateReport(file, ReportInputsFrom(s));
}

// The report's lines in UTF-8. Every line must end with CR LF and hold no
// other CR or LF.
inline std::vector<std::string> ReportLines(const std::string& cp1251) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < cp1251.size()) {
    const size_t end = cp1251.find("\r\n", start);
    if (end == std::string::npos) {
      ADD_FAILURE() << "report does not end with CR LF";
      lines.push_back(Cp1251ToUtf8(cp1251.substr(start)));
      break;
    }
    const std::string line = cp1251.substr(start, end - start);
    EXPECT_EQ(line.find_first_of("\r\n"), std::string::npos) << "stray CR or LF in a line";
    lines.push_back(Cp1251ToUtf8(line));
    start = end + 2;
  }
  return lines;
}

inline std::string Sp(int n) { return std::string(static_cast<size_t>(n), ' '); }

// The heading block of the flowmeter and level reports and its empty line.
inline std::vector<std::string> HeadingLines(const std::string& dateLine) {
  return {"", "", "", Sp(54) + "ОТЧЕТ", Sp(56) + "от", Sp(44) + dateLine, ""};
}

}  // namespace kvarol::testing_support
