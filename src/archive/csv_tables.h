// The decoded archive as tables for a spreadsheet: the hourly and daily
// listings, the interruptions and the portable flowmeter's series, one row
// per entry, oldest first. The tables are built from the same decoded
// content the report is written from, so they list exactly its entries,
// values, increments and times.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "archive/reports.h"

namespace kvarol {

enum class CsvTable { Hourly, Daily, Interruptions, Series };

// "hourly", "daily", "interruptions", "series"; nullopt for another name.
std::optional<CsvTable> CsvTableNamed(const std::string& name);
const char* CsvTableName(CsvTable table);
// Series for the portable flowmeter (kind 4), hourly for the others.
CsvTable DefaultCsvTable(int kind);
// Whether the report of `kind` has the table (series only for kind 4; the
// other three only for kinds 1, 3 and 5).
bool CsvTableFits(int kind, CsvTable table);

// One cell: text as it is, or a number written with "." that the Excel
// form writes with a decimal comma.
struct CsvCell {
  std::string text;  // UTF-8
  bool number = false;
};

struct CsvDocument {
  std::vector<std::string> header;
  std::vector<std::vector<CsvCell>> rows;
};

// Year of an archive entry stamped (month) in a report made in
// (reportMonth, reportYear): a month later than the report's belongs to
// the year before.
int EntryYear(int month, int reportMonth, int reportYear);

// The table of a file whose length the kind's generator accepts (check
// with GenerateReport first). `in` as for the report.
CsvDocument BuildCsvTable(std::span<const uint8_t> file, const ReportInputs& in, CsvTable table);

enum class CsvDialect {
  Plain,  // RFC 4180: UTF-8, ",", "." decimal point, CR LF line ends
  Excel,  // a spreadsheet in a Russian locale: BOM, ";", "," decimal comma, CR LF
};
std::string RenderCsv(const CsvDocument& doc, CsvDialect dialect);

// The cause text of a kind-1 interruption (UTF-8), as the report writes it.
std::string InterruptionCauseText(uint8_t cause);

// The unit of the values an archive lists, as the records keep it: the
// flowmeters' volumes in m3, the portable flowmeter's flows in m3/h, the
// level meter's in litres with a full scale and in metres without.
const char* ListedValueUnit(ReportChoice report, bool fullScaleKnown);

}  // namespace kvarol
