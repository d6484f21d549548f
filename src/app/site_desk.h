// The sites window's table without the window: what the store says of
// every site turned into rows of words, each with how the site fares, in
// the order an operator works through them (the most urgent first).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "poll/due.h"
#include "records/records_store.h"

namespace kvarol {

// How a site fares, the most urgent first. A site past its deadline has
// lost data; a failing one's last attempt failed; a near one reaches its
// deadline within DeskOptions::near.
enum class SiteHealth { PastDeadline, Failing, NearDeadline, NeverRead, Ok, Disabled };

struct DeskOptions {
  poll::PollPolicy policy;              // the poller's rules (margin, retries)
  poll::Seconds near = 6 * 3600;        // "within 6 h of the deadline"
};

// The columns of the table, in order.
enum class DeskColumn { Health, Name, Kind, Link, LastGood, NextDue, Deadline, Failures, LastOutcome };
inline constexpr int kDeskColumnCount = 9;

struct DeskRow {
  records::Site site;
  SiteHealth health = SiteHealth::Ok;
  std::optional<poll::Seconds> deadline;  // for the order
  int failures = 0;                       // in a row
  std::string cells[kDeskColumnCount];    // the words of each column
  const std::string& Cell(DeskColumn c) const { return cells[int(c)]; }
};

// Every site's row at `now`, the most urgent first: by health, then the
// nearest deadline, then more failures, then the name.
std::vector<DeskRow> DeskRows(const std::vector<records::SitePollState>& states, poll::Seconds now,
                              const DeskOptions& options = {});

// Whether the row shows `filter` (case-insensitive, any column, every
// word of it somewhere in the row). An empty filter shows every row.
bool DeskRowMatches(const DeskRow& row, const std::string& filter);

}  // namespace kvarol
