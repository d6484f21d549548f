/*
 * Loads one site's record from the store and derives from it what the chart window shows: bars,
 * status lines, title and CSV export. LoadSiteRecord fills either the two tables or the samples,
 * depending on HasTables, and the other functions branch on the same test, so `site.kind` must not
 * change after loading. Views are half-open ranges in minutes, and rows must be ascending by time
 * for the export to cut them correctly.
 */
#include "app/series_chart_data.h"

#include <algorithm>
#include <cstdio>
#include <span>

#include "app/messages.h"
#include "app/series_table.h"
#include "archive/csv_tables.h"
#include "archive/instrument_kind.h"

namespace kvarol {

namespace {

using records::Table;

// A value as the status line shows it: up to three decimals, no trailing
// zeros.
std::string ValueText(double v) {
  // The decimal point stops the zero trimming, so "100.000" ends as "100" and "12.500" as "12.5".
  // A small negative such as -0.0004 prints as "-0.000", is trimmed to "-0" and is returned as
  // "0".
  char buf[48];
  std::snprintf(buf, sizeof buf, "%.3f", v);
  std::string s = buf;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s == "-0" ? "0" : s;
}

std::string SlotTime(records::Minutes at, Table table) {
  if (table == Table::Daily) return records::FormatDate(at);
  // The character at index 10 is replaced by a blank, so FormatTime's text must be longer than ten
  // characters.
  std::string t = records::FormatTime(at);
  t[10] = ' ';
  return t;
}

// The rows of `rows` (ascending by time) within [view.from, view.to).
template <class Row>
std::span<const Row> Within(const std::vector<Row>& rows, chart::TimeRange view) {
  // Both searches compare with "earlier than", so a row at view.from is included and one at
  // view.to is not. The second search starts at `begin`, so the result is empty rather than
  // reversed when the view holds no rows. The span points into `rows` and must not outlive it.
  const auto less = [](const Row& r, records::Minutes t) { return r.at < t; };
  const auto begin = std::lower_bound(rows.begin(), rows.end(), view.from, less);
  const auto end = std::lower_bound(begin, rows.end(), view.to, less);
  return {begin, end};
}

}  // namespace

bool SiteRecord::HasTables() const { return KindInfo(site.kind).report != ReportChoice::Portable; }
bool SiteRecord::IsLevel() const { return KindInfo(site.kind).report == ReportChoice::Level; }

SiteRecord LoadSiteRecord(records::RecordsStore& store, const records::Site& site, records::Minutes now) {
  SiteRecord r;
  r.site = site;
  r.now = now;
  // A portable flowmeter fills only the samples and unit; both tables stay empty.
  if (!r.HasTables()) {
    r.samples = store.Samples(site, std::nullopt, std::nullopt);
    r.unit = ListedValueUnit(ReportChoice::Portable, false);
    return r;
  }
  records::SeriesData hourly = store.Series(site, Table::Hourly, std::nullopt, std::nullopt, now);
  records::SeriesData daily = store.Series(site, Table::Daily, std::nullopt, std::nullopt, now);
  // The daily table supplies the unit when the hourly one has none.
  r.unit = hourly.unit.empty() ? daily.unit : hourly.unit;
  r.hourly = std::move(hourly.rows);
  r.daily = std::move(daily.rows);
  return r;
}

// The chart names the records' states in the same order.
static_assert(static_cast<int>(chart::SlotState::Unread) == static_cast<int>(records::SlotState::Unread) &&
              static_cast<int>(chart::SlotState::Off) == static_cast<int>(records::SlotState::Off));

chart::ChartData ChartDataOf(const SiteRecord& record, Table table) {
  chart::ChartData d;
  // Samples ignore `table` and leave the step and fold at their defaults.
  if (!record.HasTables()) {
    d.samples.reserve(record.samples.size());
    for (const auto& s : record.samples) d.samples.push_back({s.at, s.series, s.flow});
    return d;
  }
  d.step = records::StepOf(table);
  // Levels fold by maximum and consumption by sum: values 2 and 3 give 3 for a level meter and 5
  // for a flowmeter.
  d.fold = record.IsLevel() ? chart::Fold::Max : chart::Fold::Sum;
  const auto& rows = record.Rows(table);
  d.slotList.reserve(rows.size());
  // The state is converted by its number, which relies on both enums keeping the same order.
  for (const records::SeriesRow& r : rows)
    d.slotList.push_back({r.at, static_cast<chart::SlotState>(r.state), record.IsLevel() ? r.value : r.increment});
  return d;
}

std::string SlotStatusText(const SiteRecord& record, Table table, size_t index) {
  // An index past the end throws std::out_of_range.
  const records::SeriesRow& r = record.Rows(table).at(index);
  chart_msg::SlotLine line;
  line.time = SlotTime(r.at, table);
  line.level = record.IsLevel();
  line.unit = record.unit;
  line.state = r.state;
  if (r.value) line.value = ValueText(*r.value);
  if (r.increment) line.increment = ValueText(*r.increment);
  for (double v : r.others) line.others += (line.others.empty() ? "" : ", ") + ValueText(v);
  // The deadline is shown with its time of day even for a daily slot.
  if (r.deadline) line.deadline = SlotTime(*r.deadline, Table::Hourly);
  return chart_msg::SlotStatus(line);
}

std::string SampleStatusText(const SiteRecord& record, size_t index) {
  const records::DecodedSample& s = record.samples.at(index);
  return chart_msg::SampleStatus(SlotTime(s.at, Table::Hourly), s.series, ValueText(s.flow), record.unit);
}

std::string ChartTitle(const SiteRecord& record, Table table, chart::TimeRange view) {
  const bool hourly = table == Table::Hourly && record.HasTables();
  const auto time = [&](records::Minutes t) { return hourly || !record.HasTables() ? SlotTime(t, Table::Hourly)
                                                                                    : SlotTime(t, Table::Daily); };
  // view.to is exclusive, so the title names the last slot inside it: with a step of 60, a view
  // from 600 to 720 ends at 660. Samples step back one minute. The max below keeps a view narrower
  // than one step from ending before it starts.
  const records::Minutes last = view.to - (record.HasTables() ? records::StepOf(table) : 1);
  return chart_msg::ChartTitle(record.site.name,
                               chart_msg::QuantityTitle(record.IsLevel(), !record.HasTables(), hourly, record.unit),
                               time(view.from), time(std::max(view.from, last)));
}

std::string ChartCsv(const SiteRecord& record, Table table, chart::TimeRange view) {
  // A level meter has no consumption, so its export omits the increment column.
  const CsvDocument doc = record.HasTables()
                              ? SeriesTable(Within(record.Rows(table), view), table, record.unit, !record.IsLevel())
                              : SamplesTable(Within(record.samples, view));
  return RenderCsv(doc, CsvDialect::Excel);
}

}  // namespace kvarol
