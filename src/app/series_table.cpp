/*
 * Builds CSV documents from a site's table rows or samples, leaving the rendering to the caller.
 * Header and cells are pushed separately in the same order, so a column added to one must be added
 * to the other. The flag in each cell is true for a number and false for text or an empty cell.
 */
#include "app/series_table.h"

#include <charconv>

#include "app/messages.h"

namespace kvarol {

std::string ShortestNumber(double v) {
  char buf[40];
  // to_chars without a precision gives the shortest round-trip form, 24 characters at most for a
  // double, so the buffer suffices. It writes no terminating zero, hence the length from r.ptr.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

CsvDocument SeriesTable(std::span<const records::SeriesRow> rows, records::Table table, const std::string& unit,
                        bool increments) {
  const bool hourly = table == records::Table::Hourly;
  CsvDocument doc;
  doc.header = {chart_msg::TimeColumn(hourly), chart_msg::ValueColumn(unit)};
  if (increments) doc.header.push_back(chart_msg::IncrementColumn(unit));
  doc.header.insert(doc.header.end(), {chart_msg::kStateColumn, chart_msg::kDeadlineColumn, chart_msg::kOtherValueColumn});
  doc.rows.reserve(rows.size());
  for (const records::SeriesRow& r : rows) {
    std::vector<CsvCell> row{{hourly ? records::FormatTime(r.at) : records::FormatDate(r.at), false},
                             {r.value ? ShortestNumber(*r.value) : "", bool(r.value)}};
    // Depends on the same flag as the header's increment column; a missing increment still takes
    // an empty cell, keeping later columns aligned.
    if (increments) row.push_back({r.increment ? ShortestNumber(*r.increment) : "", bool(r.increment)});
    row.push_back({records::StateName(r.state), false});
    row.push_back({r.deadline ? records::FormatTime(*r.deadline) : "", false});
    // Only the first of the other values has a column.
    row.push_back({r.others.empty() ? "" : ShortestNumber(r.others[0]), !r.others.empty()});
    doc.rows.push_back(std::move(row));
  }
  return doc;
}

CsvDocument SamplesTable(std::span<const records::DecodedSample> samples) {
  CsvDocument doc;
  doc.header = {chart_msg::kSampleTimeColumn, chart_msg::kSeriesColumn, chart_msg::kFlowColumn};
  for (const auto& r : samples)
    doc.rows.push_back({{records::FormatTime(r.at), false}, {std::to_string(r.series), true}, {ShortestNumber(r.flow), true}});
  return doc;
}

}  // namespace kvarol
