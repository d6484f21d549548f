// "Экспорт в CSV..." of the data-file menu: the tables of the loaded
// archive, in the form a spreadsheet in a Russian locale opens directly,
// each to a file the operator names. Planning reads the working data file;
// writing (which syncs the file) can run on any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/run_state.h"
#include "archive/csv_tables.h"

namespace kvarol {

struct CsvExportPlan {
  std::string refusal;           // why nothing can be exported (a message); empty when it can
  std::vector<CsvTable> tables;  // hourly and daily, or the series of kind 4
  std::vector<uint8_t> file;     // the working data file
  ReportInputs inputs;
};

// The tables of the archive in the working data file, reported by the
// selected kind as its report is.
CsvExportPlan PlanCsvExport(const RunState& state);

// Writes one table (through a temporary file and a rename, synced); an
// empty string or the message naming the file and the system's reason.
std::string WriteCsvTable(const CsvExportPlan& plan, CsvTable table, const std::string& path);

}  // namespace kvarol
