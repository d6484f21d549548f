// A site's series as a spreadsheet table: the hourly or daily rows with
// their values, increments and states, or the portable flowmeter's
// samples. The tool's `records series` writes them, and the chart window
// exports the range it shows in the same columns.
#pragma once

#include <span>
#include <string>

#include "archive/csv_tables.h"
#include "records/records_store.h"

namespace kvarol {

// The shortest text that reads back as the same double.
std::string ShortestNumber(double v);

// Rows of a table: time, value, the increment (not for the level meter),
// state, deadline and the other value of a conflict.
CsvDocument SeriesTable(std::span<const records::SeriesRow> rows, records::Table table, const std::string& unit,
                        bool increments);
// Samples: time, series, flow.
CsvDocument SamplesTable(std::span<const records::DecodedSample> samples);

}  // namespace kvarol
