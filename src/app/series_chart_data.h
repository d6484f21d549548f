// A site's whole record as the chart window shows it: loaded once from the
// store (both tables, or the portable flowmeter's samples), turned into
// the chart's bars (an hour's or a day's consumption, or the level), the
// status line of the slot under the cursor and the export of a range.
#pragma once

#include <string>
#include <vector>

#include "records/records_store.h"
#include "views/series_chart.h"

namespace kvarol {

struct SiteRecord {
  records::Site site;
  std::string unit;
  records::Minutes now = 0;  // the moment the states are for
  std::vector<records::SeriesRow> hourly, daily;
  std::vector<records::DecodedSample> samples;

  // The portable flowmeter keeps samples, the others hourly and daily
  // tables; the level meter's values are levels, without consumption.
  bool HasTables() const;
  bool IsLevel() const;
  const std::vector<records::SeriesRow>& Rows(records::Table table) const {
    return table == records::Table::Hourly ? hourly : daily;
  }
  bool Empty() const { return hourly.empty() && daily.empty() && samples.empty(); }
};

// Everything the store holds of the site, with the states at `now`.
// Throws RecordsError.
SiteRecord LoadSiteRecord(records::RecordsStore& store, const records::Site& site, records::Minutes now);

// The chart's input: a bar per slot of the table (its increment, or the
// level meter's level), or the samples' flows.
chart::ChartData ChartDataOf(const SiteRecord& record, records::Table table);

// The status line of slot `index` of the table, or of sample `index`.
std::string SlotStatusText(const SiteRecord& record, records::Table table, size_t index);
std::string SampleStatusText(const SiteRecord& record, size_t index);

// The title of the chart: the site, what the bars are and the range shown.
std::string ChartTitle(const SiteRecord& record, records::Table table, chart::TimeRange view);

// The rows of the table (or the samples) within the view, as `records
// series` writes them, in the form a spreadsheet in a Russian locale opens.
std::string ChartCsv(const SiteRecord& record, records::Table table, chart::TimeRange view);

}  // namespace kvarol
