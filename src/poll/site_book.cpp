/*
 * Keeps a site's state, its due time and any refusal in three maps under the site's id. Replace
 * rebuilds them from a whole reading of the store; in between, Update takes one site anew and
 * Apply works an attempt into the state held here. Whatever changes a state also recomputes its
 * due time, so those two maps hold the same ids. A refused site stays in both, marked only by its
 * entry in unfit_.
 */
#include "poll/site_book.h"

#include <algorithm>

namespace kvarol::poll {

bool SiteBook::Check(const records::Site& site, records::SiteProblem& problem) {
  problem = records::CheckSite(site);
  auto it = unfit_.find(site.id);
  if (problem.empty()) {
    if (it != unfit_.end()) unfit_.erase(it);
    return false;
  }
  if (it != unfit_.end() && it->second == problem) return false;
  unfit_[site.id] = problem;
  return true;
}

std::vector<std::pair<records::Site, records::SiteProblem>> SiteBook::Replace(
    std::vector<records::SitePollState> all, Seconds now) {
  std::vector<std::pair<records::Site, records::SiteProblem>> refused;
  states_.clear();
  dues_.clear();
  // Old refusals are put back before the check, and only for sites still listed: an unchanged
  // problem is not returned twice, and a removed site's is forgotten.
  std::map<int64_t, records::SiteProblem> before;
  before.swap(unfit_);
  for (records::SitePollState& p : all) {
    const int64_t id = p.site.id;
    if (auto it = before.find(id); it != before.end()) unfit_.insert(*it);
    records::SiteProblem problem;
    if (Check(p.site, problem)) refused.emplace_back(p.site, problem);
    dues_[id] = NextDue(p, policy_, now);
    states_[id] = std::move(p);
  }
  return refused;
}

std::optional<records::SiteProblem> SiteBook::Update(int64_t id, std::optional<records::SitePollState> st,
                                                     Seconds now) {
  if (!st) {
    Erase(id);
    return std::nullopt;
  }
  records::SiteProblem problem;
  const bool newly = Check(st->site, problem);
  dues_[id] = NextDue(*st, policy_, now);
  states_[id] = std::move(*st);
  if (newly) return problem;
  return std::nullopt;
}

void SiteBook::Erase(int64_t id) {
  states_.erase(id);
  dues_.erase(id);
  unfit_.erase(id);
}

void SiteBook::Apply(int64_t id, const records::Attempt& a, Seconds now) {
  auto it = states_.find(id);
  if (it == states_.end()) return;
  records::SitePollState& st = it->second;
  if (a.ok()) {
    st.lastGood = records::LastGoodAfter(st.lastGood, a.ended);
    st.failures.clear();
    st.failuresInRow = 0;
  } else {
    st.failuresInRow = st.FailuresInRow() + 1;
    st.failures.push_back(a);
    // Past kRecentFailures the oldest attempt drops out, so a longer row is counted by
    // failuresInRow, not by the list.
    if (st.failures.size() > static_cast<size_t>(records::kRecentFailures)) st.failures.erase(st.failures.begin());
  }
  st.lastAttempt = a;
  dues_[id] = NextDue(st, policy_, now);
}

const records::SitePollState* SiteBook::Find(int64_t id) const {
  auto it = states_.find(id);
  return it == states_.end() ? nullptr : &it->second;
}

const Due& SiteBook::DueOf(int64_t id) const {
  // Gives an unknown id something to refer to that outlives the call.
  static const Due none;
  auto it = dues_.find(id);
  return it == dues_.end() ? none : it->second;
}

}  // namespace kvarol::poll
