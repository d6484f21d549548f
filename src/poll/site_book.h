// The poller's picture of the sites: each site's state as the store has
// it, when it is due, and whether its fields make a site to read at all.
// Filled whole from the store now and then, kept up to date site by site
// as attempts end in between.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "poll/due.h"
#include "records/records_store.h"

namespace kvarol::poll {

class SiteBook {
 public:
  explicit SiteBook(const PollPolicy& policy) : policy_(policy) {}

  // Every site anew; the sites the site check refuses for a reason not
  // said before are returned (to be said once).
  std::vector<std::pair<records::Site, records::SiteProblem>> Replace(std::vector<records::SitePollState> all,
                                                                      Seconds now);
  // One site anew (none: it is gone); its problem when newly refused.
  std::optional<records::SiteProblem> Update(int64_t id, std::optional<records::SitePollState> st, Seconds now);
  void Erase(int64_t id);
  // What an attempt changes of a site's state, as the store would have it.
  void Apply(int64_t id, const records::Attempt& a, Seconds now);

  const records::SitePollState* Find(int64_t id) const;
  const Due& DueOf(int64_t id) const;
  bool Unfit(int64_t id) const { return unfit_.count(id) != 0; }
  const std::map<int64_t, records::SitePollState>& States() const { return states_; }

 private:
  // The site check; true when a problem is newly found.
  bool Check(const records::Site& site, records::SiteProblem& problem);

  const PollPolicy& policy_;
  std::map<int64_t, records::SitePollState> states_;
  std::map<int64_t, Due> dues_;
  std::map<int64_t, records::SiteProblem> unfit_;
};

}  // namespace kvarol::poll
