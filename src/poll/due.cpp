#include "poll/due.h"

#include <algorithm>
#include <array>
#include <cerrno>

namespace kvarol::poll {
namespace {

using records::Schedule;

constexpr Seconds kDaySeconds = 24 * 3600;

constexpr std::array<std::pair<Status, const char*>, 28> kStatusNames{{
    {Status::Ok, "ok"},
    {Status::OpenFailed, "open_failed"},
    {Status::TerminalOpenFailed, "open_failed"},
    {Status::PurgeFailed, "purge_failed"},
    {Status::SendFailed, "send_failed"},
    {Status::ReceiveFailed, "receive_failed"},
    {Status::NoData, "no_data"},
    {Status::Corrupt, "corrupt"},
    {Status::NoMemory, "no_memory"},
    {Status::BlockSize, "block_size"},
    {Status::CarrierLost, "carrier_lost"},
    {Status::RemoteNoData, "remote_no_data"},
    {Status::ModemSilent, "modem_silent"},
    {Status::NoLeasedLine, "no_leased_line"},
    {Status::NoPhone, "no_phone"},
    {Status::NoCity, "no_city"},
    {Status::BadPhone, "bad_phone"},
    {Status::BadCity, "bad_city"},
    {Status::NoInstrument, "no_instrument"},
    {Status::AdapterSilent, "adapter_silent"},
    {Status::ModemNoData, "modem_no_data"},
    {Status::NoReport, "no_report"},
    {Status::FileError, "file_error"},
    {Status::GaveUp, "gave_up"},
    {Status::CallTimeout, "call_timeout"},
    {Status::Cancelled, "cancelled"},
    {Status::Busy, "busy"},
    {Status::Dropped, "dropped"},
}};

// Failures that another try in a few minutes cannot mend: the site's
// fields or the machine must change first.
constexpr std::array<const char*, 10> kNextWindow{
    "no_port", "no_phone", "no_city", "bad_phone", "bad_city", "no_leased_line", "block_size", "no_report",
    "no_memory", "file_error"};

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

std::string OutcomeName(const Outcome& outcome, std::optional<Question> gaveUpOn) {
  if (outcome.status == Status::GaveUp && gaveUpOn) {
    switch (*gaveUpOn) {
      case Question::NoDialTone: return "no_dial_tone";
      case Question::NoAnswer: return "no_answer";
      case Question::NoCarrier: return "no_carrier";
      case Question::Corrupt: return "corrupt";
    }
  }
  if (outcome.status == Status::OpenFailed) {
    const CauseKind k = outcome.cause.kind;
    const int e = outcome.cause.err;
    if (k == CauseKind::DeviceMissing || k == CauseKind::PortNameUnknown || k == CauseKind::ComNumberMissing ||
        k == CauseKind::AddressUnclear || k == CauseKind::HostUnknown || e == ENOENT || e == ENODEV || e == ENXIO ||
        e == ENOTDIR)
      return "no_port";
  }
  for (const auto& [status, name] : kStatusNames)
    if (status == outcome.status) return name;
  return "unknown";
}

Retry RetryFor(const std::string& name) {
  for (const char* n : kNextWindow)
    if (name == n) return Retry::NextWindow;
  return Retry::Soon;
}

std::optional<Seconds> SiteDeadline(const records::SitePollState& s) {
  std::optional<Seconds> d;
  // An instrument that wrote nothing new since the last good readout (it
  // was off) overwrites nothing it has not given: its ring turns only
  // with what it writes, so the first entry not yet read is kept the
  // whole span after that readout at least.
  auto take = [&](std::optional<records::Minutes> newest, records::Minutes step, records::Minutes keep) {
    if (!newest) return;
    records::Minutes from = *newest;
    if (s.lastGood) from = std::max(from, records::FloorTo(records::MinutesOf(*s.lastGood), step));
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

Due NextDue(const records::SitePollState& s, const PollPolicy& p, Seconds now) {
  Due due;
  due.deadline = SiteDeadline(s);
  if (!s.site.enabled) return due;
  const Schedule& sched = s.site.schedule;
  const bool every = sched.kind == Schedule::Kind::Every;
  const Seconds period = Seconds{sched.everyHours} * 3600;

  // The schedule's part. The windows start after the last good readout;
  // a site never read has its first window from its first try on.
  Seconds at = now;
  Due::Why why = Due::Why::Schedule;
  std::optional<Seconds> anchor = s.lastGood;
  if (!anchor && !s.failures.empty()) anchor = s.failures.front().started;
  if (!anchor) {
    why = Due::Why::First;
  } else {
    // The first window that counts: after the last good readout (a
    // never-read site: the one its first try was in).
    const Seconds first = s.lastGood ? WindowStartAfter(sched, *anchor)
                                     : (every ? *anchor : DailyStartAfter(sched, *anchor) - kDaySeconds);
    if (first > now) {
      at = first;
    } else {
      // The current window: the latest start at or before now.
      Seconds current = first;
      if (every) {
        current = first + (now - first) / period * period;
      } else {
        current = DailyStartAfter(sched, now) - kDaySeconds;
        current = std::max(current, first);
      }
      const Seconds next = every ? current + period : current + kDaySeconds;
      const bool over = !every && now >= current + DailyLength(sched);
      int k = 0;
      const records::Attempt* last = nullptr;
      for (const records::Attempt& a : s.failures)
        if (a.started >= current) ++k, last = &a;
      due.attemptsInWindow = k;
      if (over) {
        at = next;
      } else if (k == 0) {
        at = current;
      } else if (RetryFor(last->outcome) == Retry::NextWindow || k >= p.maxAttempts) {
        at = next, why = Due::Why::NextWindow;
      } else {
        at = last->ended + Backoff(p, s.site.id, k, INT64_MAX / 4);
        why = Due::Why::Retry;
        if (!every && at >= current + DailyLength(sched)) at = next, why = Due::Why::NextWindow;
      }
    }
  }

  // The deadline's part: from deadline − margin on, tried again and again.
  if (due.deadline) {
    const Seconds urgent = *due.deadline - p.margin;
    int k = 0;
    const records::Attempt* last = nullptr;
    for (const records::Attempt& a : s.failures)
      if (a.started >= urgent) ++k, last = &a;
    const Seconds urgentAt = k == 0 ? urgent : last->ended + Backoff(p, s.site.id, k, p.longestRetry);
    if (urgentAt < at) at = urgentAt, why = Due::Why::Deadline;
  }
  due.at = at;
  due.why = why;
  return due;
}

}  // namespace kvarol::poll
