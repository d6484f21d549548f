/*
 * Builds the sites table from stored poll states and judges how sites and pollers fare. For each
 * state DeskRows asks poll::NextDue for the due times, derives the health from them, writes the
 * cells as text and finally sorts the rows by urgency. DeskRowMatches later searches those
 * finished cells, so a filter finds the words an operator sees and not the raw values. Nothing is
 * kept between calls: the current time always comes in as a parameter.
 */
#include "app/site_desk.h"

#include <algorithm>
#include <sstream>
#include <tuple>

#include "app/messages.h"
#include "archive/instrument_kind.h"

namespace kvarol {

namespace {

// An absent time shows as "-"; otherwise the 'T' that FormatTime puts between date and time
// becomes a space.
std::string TimeText(const std::optional<poll::Seconds>& s) {
  if (!s) return "-";
  std::string t = records::FormatTime(records::MinutesOf(*s));
  std::replace(t.begin(), t.end(), 'T', ' ');
  return t;
}

SiteHealth HealthOf(const records::SitePollState& st, const poll::Due& due, poll::Seconds now,
                    const DeskOptions& o) {
  // The first test that holds wins, so their order is the rule: a failing site that is also near
  // its deadline is Failing, and a disabled one is never anything but Disabled.
  if (!st.site.enabled) return SiteHealth::Disabled;
  if (due.deadline && *due.deadline <= now) return SiteHealth::PastDeadline;
  if (st.FailuresInRow() > 0) return SiteHealth::Failing;
  // Both limits are inclusive. With near = 21600 s, a deadline 21600 s ahead is NearDeadline and
  // one 21601 s ahead is not; a deadline equal to now was already taken as past.
  if (due.deadline && *due.deadline - now <= o.near) return SiteHealth::NearDeadline;
  if (!st.lastGood) return SiteHealth::NeverRead;
  return SiteHealth::Ok;
}

// `text` in lower case for a search: Latin and Cyrillic letters folded,
// anything else (and bytes that are no UTF-8) left as it is.
std::string Folded(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ++i;
      continue;
    }
    if ((c & 0xE0) == 0xC0 && i + 1 < text.size()) {
      char32_t u = ((c & 0x1F) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3F);
      if (u >= 0x410 && u <= 0x42F) u += 0x20;       // А..Я
      else if (u >= 0x400 && u <= 0x40F) u += 0x50;  // Ё and the others
      // Both bytes are rebuilt because folding can change the lead byte: Р (U+0420, D0 A0) becomes
      // р (U+0440, D1 80).
      out += static_cast<char>(0xC0 | (u >> 6));
      out += static_cast<char>(0x80 | (u & 0x3F));
      i += 2;
      continue;
    }
    // Longer sequences pass through here byte by byte; their continuation bytes (80..BF) match
    // neither test above, so they come out unchanged.
    out += static_cast<char>(c);
    ++i;
  }
  return out;
}

}  // namespace

const char* HealthName(SiteHealth health) {
  switch (health) {
    case SiteHealth::PastDeadline: return "past_deadline";
    case SiteHealth::Failing: return "failing";
    case SiteHealth::NearDeadline: return "near_deadline";
    case SiteHealth::NeverRead: return "never_read";
    case SiteHealth::Ok: return "ok";
    case SiteHealth::Disabled: return "disabled";
  }
  return "";
}

std::vector<DeskRow> DeskRows(const std::vector<records::SitePollState>& states, poll::Seconds now,
                              const DeskOptions& options) {
  std::vector<DeskRow> rows;
  rows.reserve(states.size());
  for (const records::SitePollState& st : states) {
    const poll::Due due = poll::NextDue(st, options.policy, now);
    DeskRow r;
    r.site = st.site;
    r.health = HealthOf(st, due, now, options);
    r.deadline = due.deadline;
    r.failures = st.FailuresInRow();
    // Taken before the push, so it equals the index in `states`; after the sort it is the way back
    // from a row to its state.
    r.state = rows.size();
    auto cell = [&r](DeskColumn c) -> std::string& { return r.cells[int(c)]; };
    cell(DeskColumn::Health) = desk_msg::HealthText(r.health);
    cell(DeskColumn::Name) = st.site.name;
    const char* caption = KindInfo(st.site.kind).caption;
    // A kind without a caption shows its number instead of an empty cell.
    cell(DeskColumn::Kind) = caption && *caption ? caption : std::to_string(st.site.kind);
    cell(DeskColumn::Link) = desk_msg::LinkText(st.site);
    cell(DeskColumn::LastGood) = TimeText(st.lastGood);
    cell(DeskColumn::NextDue) = st.site.enabled ? TimeText(due.at) : desk_msg::NotPolled();
    cell(DeskColumn::Deadline) = TimeText(due.deadline);
    if (due.deadline) cell(DeskColumn::Deadline) += " (" + desk_msg::TimeLeft(*due.deadline - now) + ")";
    cell(DeskColumn::Failures) = std::to_string(r.failures);
    cell(DeskColumn::LastOutcome) = desk_msg::LastOutcomeText(st);
    rows.push_back(std::move(r));
  }
  // A site without a deadline (never read, or disabled) after those with
  // one in its group.
  auto key = [](const DeskRow& r) {
    // Tuples compare from left to right. false sorts before true, so !deadline puts rows with a
    // deadline first, and the negated count puts 5 failures before 2.
    return std::tuple(int(r.health), !r.deadline, r.deadline.value_or(0), -r.failures);
  };
  std::stable_sort(rows.begin(), rows.end(), [&key](const DeskRow& a, const DeskRow& b) {
    const auto ka = key(a), kb = key(b);
    if (ka != kb) return ka < kb;
    // Names compare by bytes; rows equal in name too keep their input order, because the sort is
    // stable.
    return a.site.name < b.site.name;
  });
  return rows;
}

PollerState PollerStateOf(const records::PollerRow& p, poll::Seconds now) {
  // Exactly 300 s of silence still counts as running; 301 s is silent. An orderly stop was tested
  // first, so its age does not matter.
  if (p.stopped) return PollerState::Stopped;
  // A heartbeat stamped ahead of now (the clock set back since) is recent.
  return now - p.lastHeartbeat > kPollerSilentAfter ? PollerState::Silent : PollerState::Running;
}

const char* PollerStateName(PollerState state) {
  switch (state) {
    case PollerState::Running: return "running";
    case PollerState::Silent: return "silent";
    case PollerState::Stopped: return "stopped";
  }
  return "";
}

bool DeskRowMatches(const DeskRow& row, const std::string& filter) {
  std::istringstream words(Folded(filter));
  std::string all;
  // The line break keeps a word from matching across two columns: filter words are split at white
  // space and so cannot contain one.
  for (const std::string& c : row.cells) all += Folded(c) + '\n';
  // Each word may be found in a different column. A blank filter yields no words, so the loop
  // never runs and the row matches.
  for (std::string w; words >> w;)
    if (all.find(w) == std::string::npos) return false;
  return true;
}

}  // namespace kvarol
