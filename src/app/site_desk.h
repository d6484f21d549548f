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

// The health's name where a program reads it (the tool's JSON):
// "past_deadline", "failing", "near_deadline", "never_read", "ok",
// "disabled".
const char* HealthName(SiteHealth health);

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
  size_t state = 0;                       // the index of its state in those given to DeskRows
  std::string cells[kDeskColumnCount];    // the words of each column
  const std::string& Cell(DeskColumn c) const { return cells[int(c)]; }
};

// Every site's row at `now`, the most urgent first: by health, then the
// nearest deadline, then more failures, then the name.
std::vector<DeskRow> DeskRows(const std::vector<records::SitePollState>& states, poll::Seconds now,
                              const DeskOptions& options = {});

// How a poller fares, from what it last told the store of itself: it
// ended in order (stopped), or it has said nothing for kPollerSilentAfter
// (silent: killed, hung, or cut off from the store), or it runs.
enum class PollerState { Running, Silent, Stopped };
inline constexpr poll::Seconds kPollerSilentAfter = 5 * 60;
PollerState PollerStateOf(const records::PollerRow& poller, poll::Seconds now);
// "running", "silent", "stopped".
const char* PollerStateName(PollerState state);

// Whether the row shows `filter` (case-insensitive, any column, every
// word of it somewhere in the row). An empty filter shows every row.
bool DeskRowMatches(const DeskRow& row, const std::string& filter);

}  // namespace kvarol
