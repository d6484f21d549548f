#include "poll/due.h"

#include <algorithm>

namespace kvarol::poll {
namespace {

using records::Schedule;

constexpr Seconds kDaySeconds = 24 * 3600;
using records::kClockSlack;

// The first start of a daily window after t.
Seconds DailyStartAfter(const Schedule& s, Seconds t) {
  const Seconds from = Seconds{s.fromMinute} * 60;
  Seconds start = records::FloorTo(t, kDaySeconds) + from;
  if (start <= t) start += kDaySeconds;
  return start;
}

Seconds DailyLength(const Schedule& s) {
  const int len = ((s.toMinute - s.fromMinute) % 1440 + 1440) % 1440;
  return Seconds{len == 0 ? 1440 : len} * 60;
}

}  // namespace

bool Ahead(Seconds stamp, Seconds now) { return stamp > now + kClockSlack; }

bool StampedAhead(const records::SitePollState& s, Seconds now) {
  auto ahead = [&](std::optional<Seconds> t) { return t && Ahead(*t, now); };
  if (ahead(s.lastGood) || ahead(s.lastReadout)) return true;
  if (s.lastAttempt && ahead(s.lastAttempt->started)) return true;
  return std::any_of(s.failures.begin(), s.failures.end(), [&](const records::Attempt& a) { return Ahead(a.started, now); });
}

std::optional<Seconds> SiteDeadline(const records::SitePollState& s, std::optional<Seconds> now) {
  std::optional<Seconds> d;
  std::optional<Seconds> lastGood = s.lastGood;
  if (lastGood && now && Ahead(*lastGood, *now)) lastGood.reset();
  // An instrument that wrote nothing new since the last good readout (it
  // was off) overwrites nothing it has not given: its ring turns only
  // with what it writes, so the first entry not yet read is kept the
  // whole span after that readout at least.
  auto take = [&](std::optional<records::Minutes> newest, records::Minutes step, records::Minutes keep) {
    if (!newest) return;
    records::Minutes from = *newest;
    if (lastGood) from = std::max(from, records::FloorTo(records::MinutesOf(*lastGood), step));
    const Seconds t = (from + keep) * 60;
    d = d ? std::min(*d, t) : t;
  };
  take(s.newestHourly, records::kHour, 25 * records::kHour);
  take(s.newestDaily, records::kDay, 31 * records::kDay);
  return d;
}

Seconds Backoff(const PollPolicy& p, int64_t siteId, int k, Seconds cap) {
  Seconds pause = p.firstRetry;
  for (int i = 1; i < k && pause < cap; ++i) pause *= 2;
  pause = std::min(pause, cap);
  // A hash of the site and k: the same each time it is asked.
  uint64_t h = static_cast<uint64_t>(siteId) * 0x9E3779B97F4A7C15ull ^ static_cast<uint64_t>(k) * 0xBF58476D1CE4E5B9ull;
  h ^= h >> 31;
  h *= 0x94D049BB133111EBull;
  h ^= h >> 29;
  const double factor = 0.75 + 0.5 * static_cast<double>(h % 10001) / 10000.0;
  return std::max<Seconds>(1, static_cast<Seconds>(static_cast<double>(pause) * factor));
}

Seconds WindowStartAfter(const Schedule& s, Seconds t) {
  if (s.kind == Schedule::Kind::Every) return t + Seconds{s.everyHours} * 3600;
  return DailyStartAfter(s, t);
}

Due NextDue(const records::SitePollState& st, const PollPolicy& p, Seconds now) {
  Due due;
  due.deadline = SiteDeadline(st, now);
  if (!st.site.enabled) return due;
  const Schedule& sched = st.site.schedule;
  const bool every = sched.kind == Schedule::Kind::Every;
  const Seconds period = Seconds{sched.everyHours} * 3600;

  // Stamps of a clock that ran ahead (set back since) postpone nothing:
  // they tell nothing of when the site was read or tried.
  std::optional<Seconds> lastGood = st.lastGood;
  if (lastGood && Ahead(*lastGood, now)) lastGood.reset();
  std::vector<records::Attempt> failures = st.failures;
  std::erase_if(failures, [&](const records::Attempt& a) { return Ahead(a.started, now); });

  // The attempts of a window that began at `from`: how many, the last.
  auto since = [&](Seconds from, const records::Attempt** last) {
    int k = 0;
    for (const records::Attempt& a : failures)
      if (a.started >= from) ++k, *last = &a;
    return k;
  };

  // The schedule's part: the window (or period) that counts now, from
  // its start `current` to `end`, with `next` the start of the one after.
  Seconds at = now;
  Due::Why why = Due::Why::Schedule;
  std::optional<Seconds> current, end, next;
  if (!lastGood && failures.empty()) {
    why = Due::Why::First;
  } else if (every) {
    // Periods from the last good readout on; a site never read has its
    // first period from its first try on.
    const Seconds first = lastGood ? *lastGood + period : failures.front().started;
    if (first > now) {
      at = first;
    } else {
      current = first + (now - first) / period * period;
      end = next = *current + period;
    }
  } else {
    const Seconds latestStart = DailyStartAfter(sched, now) - kDaySeconds;  // at or before now
    if (lastGood) {
      const Seconds first = DailyStartAfter(sched, *lastGood);
      if (first > now) {
        at = first;
      } else {
        current = latestStart;
        end = latestStart + DailyLength(sched);
        next = latestStart + kDaySeconds;
      }
    } else {
      // Never read: tried at once, and retried from that first try on as
      // in a window that lasts until the next real one begins.
      const Seconds firstTry = failures.front().started;
      next = latestStart + kDaySeconds;
      if (firstTry > latestStart) {
        current = firstTry;
        end = next;
      } else {
        current = latestStart;
        end = latestStart + DailyLength(sched);
      }
    }
  }
  if (current) {
    const records::Attempt* last = nullptr;
    const int k = since(*current, &last);
    due.attemptsInWindow = k;
    if (now >= *end) {
      at = *next;
    } else if (k == 0) {
      at = *current;
    } else if (RetryFor(last->outcome) == Retry::NextWindow || k >= p.maxAttempts) {
      at = *next, why = Due::Why::NextWindow;
    } else {
      at = last->ended + Backoff(p, st.site.id, k, INT64_MAX / 4);
      why = Due::Why::Retry;
      if (at >= *end) at = *next, why = Due::Why::NextWindow;
    }
  }

  // The deadline's part: when what the schedule asks for would start too
  // late to lose nothing, the site is due from deadline − margin on and
  // tried again and again with the back-off.
  if (due.deadline && at + p.attemptSpan > *due.deadline) {
    const Seconds urgent = *due.deadline - p.margin;
    const records::Attempt* last = nullptr;
    const int k = since(urgent, &last);
    const Seconds urgentAt = k == 0 ? urgent : last->ended + Backoff(p, st.site.id, k, p.longestRetry);
    if (urgentAt < at) at = urgentAt, why = Due::Why::Deadline;
  }
  due.at = at;
  due.why = why;
  return due;
}

}  // namespace kvarol::poll
