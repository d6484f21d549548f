// When a site is read next: its schedule, the retries after a failure,
// and, above both, its deadline — the moment its instrument starts to
// forget what the records do not hold yet. A pure function of what the
// store says and the time, so that a week of schedules is a test of a
// few milliseconds.
#pragma once

#include <optional>
#include <string>

#include "poll/attempt_outcome.h"
#include "records/records_store.h"

namespace kvarol::poll {

using records::Seconds;

struct PollPolicy {
  Seconds margin = 3 * 3600;   // read at the latest this long before the deadline
  int maxAttempts = 5;         // attempts in one window (one period) of the schedule
  Seconds firstRetry = 120;    // the pause after the first failure; doubles after each
  Seconds longestRetry = 1800; // the longest pause between attempts once the deadline is near
  Seconds lease = 900;         // how long a claimed site stays the poller's
  // How long one attempt may take: a readout begun this long before the
  // deadline still loses nothing.
  Seconds attemptSpan = 300;
};

// The newest entry of each table (or the last good readout, when the
// instrument has written nothing since) plus the time the instrument keeps
// it (25 hours, 31 days): the earlier of the two tables, in seconds. None
// for a site with no entries.
// Seen at `now`, a last good readout stamped ahead of it (the clock ran
// ahead, then was set right) counts for nothing.
std::optional<Seconds> SiteDeadline(const records::SitePollState& s, std::optional<Seconds> now = std::nullopt);

// Whether the site's last readout or an attempt carries a stamp more than
// ten minutes after `now`: the clock ran ahead when it was made.
bool StampedAhead(const records::SitePollState& s, Seconds now);
// Whether a stamp lies more than ten minutes after `now`.
bool Ahead(Seconds stamp, Seconds now);

// The pause before the k-th retry (k from 1): firstRetry doubled k−1
// times, at most `cap`, with a jitter of ±25 % that is the same for the
// same site and k (so that the due time holds still between looks and
// sites that failed together do not retry together).
Seconds Backoff(const PollPolicy& p, int64_t siteId, int k, Seconds cap);

struct Due {
  enum class Why { Disabled, First, Schedule, Retry, NextWindow, Deadline };
  Why why = Why::Disabled;
  std::optional<Seconds> at;        // none when disabled
  std::optional<Seconds> deadline;  // SiteDeadline
  // The attempts made since the schedule made it due.
  int attemptsInWindow = 0;
};

// When the site is due, seen at `now`. Never read: at once, and after a
// failure retried with the back-off as in a window that began then.
// Every N hours: N hours after the last good readout. Daily: the first
// window that starts after the last good readout and has not ended by
// `now` (due at once inside it; a window missed while nobody polled is not
// made up, the deadline covers it). After failures in the window: the
// back-off, until maxAttempts or a failure that waits for the next window.
// When what the schedule asks for would begin later than attemptSpan
// before the deadline: due at deadline − margin, from then on retried
// with the back-off (at most longestRetry apart) however often it fails.
// Stamps ahead of now (a clock set back) count for nothing.
Due NextDue(const records::SitePollState& s, const PollPolicy& p, Seconds now);

// The start of the schedule's window (or period) that `t` falls into or
// that comes next after it; and the one after that.
Seconds WindowStartAfter(const records::Schedule& s, Seconds t);

}  // namespace kvarol::poll
