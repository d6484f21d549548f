#include "poll/poller.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>

#include "files/file_io.h"

namespace kvarol::poll {
namespace {

using records::Attempt;
using records::Failure;
using records::RecordsError;
using records::RecordsStore;
using records::Site;
using records::SitePollState;

// Failures of the store itself (it may come back), as opposed to a
// readout or site it refuses.
bool StoreFailure(const RecordsError& e) {
  switch (e.failure()) {
    case Failure::CannotOpen:
    case Failure::ServerRefused:
    case Failure::ServerLost:
    case Failure::StatementFailed:
    case Failure::TooNew: return true;
    default: return false;
  }
}

std::string SpoolName(int64_t siteId, Seconds at) {
  return "site-" + std::to_string(siteId) + "-" + std::to_string(at) + ".dat";
}

// site id and time from a spool file's name; false for any other name.
bool ParseSpoolName(const std::string& name, int64_t& siteId, Seconds& at) {
  long long id = 0, t = 0;
  int used = 0;
  if (std::sscanf(name.c_str(), "site-%lld-%lld.dat%n", &id, &t, &used) != 2) return false;
  if (static_cast<size_t>(used) != name.size()) return false;
  siteId = id;
  at = t;
  return true;
}

}  // namespace

struct Poller::Impl {
  struct Running {
    Site site;
    Seconds started = 0;
    std::string dataPath, tracePath;
    bool timedOut = false;
    // The call limit is of real time: a call lasts what it lasts on the
    // line, however fast a trial's clock runs.
    std::chrono::steady_clock::time_point realStart = std::chrono::steady_clock::now();
  };
  struct Finished {
    size_t line;
    AttemptResult result;
  };
  // A readout or an attempt the store has not taken yet.
  struct Pending {
    Site site;
    std::string dataPath;  // empty: only the attempt
    Attempt attempt;
  };
  struct AlertState {
    bool failing = false;
    std::optional<Seconds> deadline;  // the deadline already alerted
  };

  Impl(OpenStore o, std::vector<PollLine> l, PollClock& c, PollOptions opt, PollHooks h)
      : open(std::move(o)), lines(std::move(l)), clock(c), options(std::move(opt)), hooks(std::move(h)),
        running(lines.size()) {}

  OpenStore open;
  std::vector<PollLine> lines;
  PollClock& clock;
  PollOptions options;
  PollHooks hooks;
  std::unique_ptr<RecordsStore> store;
  Seconds storeRetryAt = 0;

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Finished> finished;  // under mutex
  bool woken = false;              // under mutex

  std::vector<std::optional<Running>> running;
  std::vector<Pending> pending;
  std::map<int64_t, SitePollState> states;
  std::map<int64_t, Due> dues;  // of `states`, at the time they were read
  std::map<int64_t, AlertState> alerts;
  std::map<int64_t, Seconds> refused;  // claims refused: not before then
  bool stopping = false;

  // --once
  bool onceStarted = false;
  std::set<int64_t> onceSet, onceRead, onceFailed;
  std::map<int64_t, int> onceTries;
  std::map<int64_t, Seconds> onceRetryAt;
  Seconds onceBegan = 0;

  void Emit(PollEvent e) {
    if (hooks.event) hooks.event(e);
  }

  void LoseStore(const RecordsError& e) {
    store.reset();
    storeRetryAt = clock.Now() + options.storeRetry;
    PollEvent ev;
    ev.kind = PollEvent::Kind::StoreLost;
    ev.at = clock.Now();
    ev.error = e;
    Emit(ev);
  }

  // Runs `work` on the store; false (the store dropped) when the store failed.
  template <typename Work>
  bool WithStore(Work work) {
    if (!store) return false;
    try {
      work(*store);
      return true;
    } catch (const RecordsError& e) {
      if (!StoreFailure(e)) throw;
      LoseStore(e);
      return false;
    }
  }

  void ReopenStore() {
    if (store || clock.Now() < storeRetryAt) return;
    try {
      store = open();
      PollEvent ev;
      ev.kind = PollEvent::Kind::StoreBack;
      ev.at = clock.Now();
      Emit(ev);
    } catch (const RecordsError& e) {
      storeRetryAt = clock.Now() + options.storeRetry;
    }
  }

  bool LoadStates(Seconds now) {
    return WithStore([&](RecordsStore& s) {
      states.clear();
      dues.clear();
      for (SitePollState& p : s.PollStates()) {
        dues[p.site.id] = NextDue(p, options.policy, now);
        states[p.site.id] = std::move(p);
      }
    });
  }

  std::vector<bool> IdleLines() const {
    std::vector<bool> idle(lines.size());
    for (size_t k = 0; k < lines.size(); ++k) idle[k] = !running[k];
    return idle;
  }

  // What an attempt names its line by: the port, or for a network line
  // the address it went to.
  std::string LineName(size_t line, const Site& s) const {
    return lines[line].setup.network ? s.port : lines[line].setup.port;
  }

  bool AnyRunning() const {
    return std::any_of(running.begin(), running.end(), [](const auto& r) { return r.has_value(); });
  }

  bool RunningSite(int64_t id) const {
    return std::any_of(running.begin(), running.end(), [id](const auto& r) { return r && r->site.id == id; });
  }

  bool Served(const Site& s) const {
    return std::any_of(lines.begin(), lines.end(), [&](const PollLine& l) { return l.setup.Serves(s); });
  }

  // Readouts spooled by an earlier run that ended before the store took
  // them; and the working files of attempts it left unfinished.
  void RecoverSpool() {
    if (options.spoolDir.empty()) return;
    // A data file cut short when the poller died is never a readout.
    SweepStaleTemporaries(options.spoolDir);
    DIR* dir = ::opendir(options.spoolDir.c_str());
    if (!dir) return;
    std::vector<std::string> names;
    while (dirent* e = ::readdir(dir)) names.push_back(e->d_name);
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    std::map<int64_t, Site> sites;
    WithStore([&](RecordsStore& s) {
      for (Site& site : s.Sites()) sites[site.id] = site;
    });
    for (const std::string& name : names) {
      if (name == "." || name == "..") continue;
      const std::string path = options.spoolDir + "/" + name;
      int64_t id = 0;
      Seconds at = 0;
      if (!ParseSpoolName(name, id, at)) continue;
      auto site = sites.find(id);
      if (site == sites.end()) continue;  // the site went: the file stays for the operator
      Pending p{site->second, path, {}};
      p.attempt.siteId = id;
      p.attempt.line = "spool";
      p.attempt.poller = options.poller;
      p.attempt.started = p.attempt.ended = at;
      p.attempt.outcome = "ok";
      pending.push_back(std::move(p));
    }
  }

  // Stores what waits; stops at the first failure of the store.
  void FlushPending() {
    while (!pending.empty() && store) {
      Pending& p = pending.front();
      bool refused = false;
      const bool ok = WithStore([&](RecordsStore& s) {
        if (!p.dataPath.empty() && !p.attempt.readoutId) {
          std::string bytes;
          if (const Cause read = ReadWholeFile(p.dataPath, 1u << 20, bytes); read.failed()) {
            p.attempt.outcome = "file_error";
          } else {
            try {
              const std::vector<uint8_t> data(bytes.begin(), bytes.end());
              const auto r = s.StoreReadout(p.site, data, p.attempt.line, records::MinutesOf(p.attempt.ended),
                                            records::MinutesOf(p.attempt.ended));
              p.attempt.readoutId = r.readoutId;
              ReportRead(p, r);
            } catch (const RecordsError& e) {
              if (StoreFailure(e)) throw;
              refused = true;
              p.attempt.outcome = "block_size";
              PollEvent ev;
              ev.kind = PollEvent::Kind::Unstored;
              ev.at = clock.Now();
              ev.site = p.site.name;
              ev.line = p.attempt.line;
              ev.error = e;
              Emit(ev);
            }
          }
        }
        if (p.attempt.siteId) s.RecordAttempt(p.attempt);
        if (p.attempt.line != "spool") s.ReleaseSite(p.site.id, options.poller);
      });
      if (!ok) return;
      if (!p.dataPath.empty() && !refused && p.attempt.readoutId) ::unlink(p.dataPath.c_str());
      pending.erase(pending.begin());
    }
  }

  void ReportRead(const Pending& p, const records::StoreResult& r) {
    PollEvent ev;
    ev.kind = PollEvent::Kind::Read;
    ev.at = clock.Now();
    ev.site = p.site.name;
    ev.line = p.attempt.line;
    ev.outcome = "ok";
    ev.newEntries = r.newEntries;
    ev.conflicts = r.conflicts;
    ev.alreadyStored = r.alreadyStored;
    ev.otherInstrument = r.otherInstrument;
    ev.idCode = r.idCode;
    ev.expectedIdCode = p.site.idCode.value_or(0);
    Emit(ev);
  }

  void Alarm(Alert::Kind kind, const SitePollState& st, int inRow, const Attempt* last) {
    if (!hooks.alert) return;
    Alert a;
    a.kind = kind;
    a.at = clock.Now();
    a.site = st.site;
    a.failuresInRow = inRow;
    a.deadline = SiteDeadline(st);
    if (last) a.outcome = last->outcome, a.cause = last->cause;
    hooks.alert(a);
  }

  void Finish(const Finished& f) {
    Running r = std::move(*running[f.line]);
    running[f.line].reset();
    const Seconds now = clock.Now();
    Attempt a;
    a.siteId = r.site.id;
    a.line = LineName(f.line, r.site);
    a.poller = options.poller;
    a.started = r.started;
    a.ended = now;
    a.outcome = f.result.outcomeName;
    Outcome outcome = f.result.outcome;
    if (r.timedOut && !f.result.archiveStored) {
      outcome = Outcome::Of(Status::CallTimeout);
      a.outcome = OutcomeName(outcome);
    }
    if (f.result.archiveStored) a.outcome = "ok";
    a.cause = a.outcome == "ok" || !hooks.describe ? std::string() : hooks.describe(a.outcome, outcome);
    a.bytes = f.result.bytes;
    a.trace = r.tracePath;

    // The history keeps the readout first: whatever becomes of the store,
    // the readout is in two places before the spool lets it go.
    if (f.result.archiveStored && hooks.keep) hooks.keep(r.site, r.dataPath, now);
    if (!f.result.archiveStored) ::unlink(r.dataPath.c_str());
    pending.push_back({r.site, f.result.archiveStored ? r.dataPath : std::string(), a});
    FlushPending();
    const bool spooled = std::any_of(pending.begin(), pending.end(), [&](const Pending& q) {
      return q.attempt.siteId == a.siteId && q.attempt.started == a.started && !q.dataPath.empty();
    });
    if (spooled) {
      PollEvent ev;
      ev.kind = PollEvent::Kind::Spooled;
      ev.at = now;
      ev.site = r.site.name;
      ev.line = a.line;
      Emit(ev);
    }

    // What the state becomes with this attempt: alerts and the next try.
    SitePollState& st = states[r.site.id];
    const bool ok = a.outcome == "ok";
    AlertState& al = alerts[r.site.id];
    if (ok) {
      if (al.failing || al.deadline) Alarm(Alert::Kind::Recovered, st, 0, &a);
      al = {};
      st.failures.clear();
      st.lastGood = now;
    } else {
      st.failures.push_back(a);
      const int inRow = static_cast<int>(st.failures.size());
      if (inRow >= options.alertAfter && !al.failing) {
        al.failing = true;
        Alarm(Alert::Kind::Failing, st, inRow, &a);
      }
    }
    st.lastAttempt = a;

    if (options.once) {
      const int tries = ++onceTries[r.site.id];
      if (ok) {
        onceRead.insert(r.site.id);
      } else if (tries > options.retries || RetryFor(a.outcome) == Retry::NextWindow) {
        onceFailed.insert(r.site.id);
      } else {
        onceRetryAt[r.site.id] = now + Backoff(options.policy, r.site.id, tries, options.policy.longestRetry);
      }
    }
    if (!ok) {
      PollEvent ev;
      ev.kind = PollEvent::Kind::Failed;
      ev.at = now;
      ev.site = r.site.name;
      ev.line = a.line;
      ev.outcome = a.outcome;
      ev.result = outcome;
      if (options.once) {
        if (auto it = onceRetryAt.find(r.site.id); it != onceRetryAt.end() && !onceFailed.count(r.site.id))
          ev.next = it->second;
      } else {
        ev.next = NextDue(st, options.policy, now).at;
      }
      Emit(ev);
    }
  }

  void TakeFinished() {
    std::vector<Finished> done;
    {
      std::lock_guard lock(mutex);
      done.swap(finished);
    }
    for (const Finished& f : done) Finish(f);
  }

  bool StartOn(size_t line, const SitePollState& st, Seconds now) {
    bool claimed = false;
    if (!WithStore([&](RecordsStore& s) {
          const auto limit = static_cast<Seconds>(static_cast<double>(options.callLimit) * clock.Speed());
          claimed = s.ClaimSite(st.site.id, options.poller, now, now + limit + options.policy.lease);
        }) ||
        !claimed) {
      // Another poller has it: not asked again before a few seconds.
      refused[st.site.id] = now + 5;
      return false;
    }
    Running r;
    r.site = st.site;
    r.started = now;
    r.dataPath = options.spoolDir + "/" + SpoolName(st.site.id, now);
    AttemptRequest req;
    req.site = st.site;
    req.dataPath = r.dataPath;
    if (!options.traceDir.empty()) {
      std::string stamp = records::FormatSeconds(now);
      std::replace(stamp.begin(), stamp.end(), ':', '-');
      r.tracePath = options.traceDir + "/site" + std::to_string(st.site.id) + "-" + stamp + ".log";
      Cause error;
      req.trace = LineTrace::Create(r.tracePath, hooks.describeCause, &error);
      if (!req.trace) r.tracePath.clear();
    }
    running[line] = r;
    PollEvent ev;
    ev.kind = PollEvent::Kind::Started;
    ev.at = now;
    ev.site = st.site.name;
    ev.line = LineName(line, st.site);
    Emit(ev);
    const bool started = lines[line].runner->Start(req, [this, line](AttemptResult result) {
      std::lock_guard lock(mutex);
      finished.push_back({line, std::move(result)});
      cv.notify_all();
    });
    if (!started) {
      running[line].reset();
      WithStore([&](RecordsStore& s) { s.ReleaseSite(st.site.id, options.poller); });
    }
    return started;
  }

  // Whether the site may be started now on `line`, and the order among
  // those that may: the nearest deadline first, then the earliest due.
  std::optional<std::pair<Seconds, Seconds>> Rank(const SitePollState& st, size_t line, Seconds now,
                                                  const std::vector<bool>& idle) {
    const Site& s = st.site;
    if (!lines[line].setup.Serves(s) || RunningSite(s.id) || HeldElsewhere(st, now)) return std::nullopt;
    const Due& d = dues[s.id];
    if (options.once) {
      if (!onceSet.count(s.id) || onceRead.count(s.id) || onceFailed.count(s.id)) return std::nullopt;
      if (auto it = onceRetryAt.find(s.id); it != onceRetryAt.end() && it->second > now) return std::nullopt;
    } else if (!d.at || *d.at > now) {
      return std::nullopt;
    }
    // A retry goes to another line of the pool when one is free.
    if (st.lastAttempt && !st.lastAttempt->ok() && lines[line].setup.modem &&
        st.lastAttempt->line == lines[line].setup.port) {
      for (size_t k = 0; k < lines.size(); ++k)
        if (k != line && idle[k] && lines[k].setup.Serves(s)) return std::nullopt;
    }
    return std::make_pair(d.deadline.value_or(INT64_MAX), d.at.value_or(now));
  }

  void Assign(Seconds now) {
    std::vector<bool> idle = IdleLines();
    for (size_t line = 0; line < lines.size(); ++line) {
      if (!idle[line]) continue;
      std::vector<std::pair<std::pair<Seconds, Seconds>, int64_t>> order;
      for (const auto& [id, st] : states)
        if (auto rank = Rank(st, line, now, idle)) order.push_back({*rank, id});
      std::sort(order.begin(), order.end());
      for (const auto& [rank, id] : order) {
        if (StartOn(line, states[id], now)) {
          idle[line] = false;
          break;
        }
        if (!store) return;
      }
    }
  }

  // Whether another poller holds the site (its lease runs until `until`),
  // or a claim of it was refused a moment ago.
  bool HeldElsewhere(const SitePollState& st, Seconds now, Seconds* until = nullptr) const {
    Seconds t = 0;
    if (!st.leaseOwner.empty() && st.leaseOwner != options.poller && st.leaseUntil && *st.leaseUntil > now)
      t = *st.leaseUntil;
    if (auto it = refused.find(st.site.id); it != refused.end() && it->second > now) t = std::max(t, it->second);
    if (until) *until = t;
    return t > 0;
  }

  // When to look again: the earliest time a site becomes due, its lease
  // elsewhere runs out, or an attempt reaches its limit; at most
  // lookEvery away. A site due now that no idle line can take does not
  // count: the end of an attempt wakes the poller. The due times are
  // those of the last look at the store.
  Seconds NextWake(Seconds now) {
    Seconds wake = now + options.lookEvery;
    const std::vector<bool> idle = IdleLines();
    // Without the store nothing starts: only its retry and the calls'
    // limits wake the poller then.
    const bool canStart = store && pending.empty();
    for (const auto& [id, st] : states) {
      if (!canStart) break;
      if (RunningSite(id)) continue;
      bool served = false;
      for (size_t k = 0; k < lines.size(); ++k) served = served || (idle[k] && lines[k].setup.Serves(st.site));
      if (!served) continue;
      Seconds at = 0;
      if (options.once) {
        if (!onceSet.count(id) || onceRead.count(id) || onceFailed.count(id)) continue;
        auto it = onceRetryAt.find(id);
        at = it == onceRetryAt.end() ? now : it->second;
      } else {
        const Due& d = dues[id];
        if (!d.at) continue;
        at = *d.at;
      }
      Seconds heldUntil = 0;
      if (HeldElsewhere(st, now, &heldUntil)) at = std::max(at, heldUntil);
      wake = std::min(wake, std::max(at, now));
    }
    for (const auto& r : running)
      if (r && !r->timedOut) {
        const double left = static_cast<double>(options.callLimit) -
                            std::chrono::duration<double>(std::chrono::steady_clock::now() - r->realStart).count();
        wake = std::min(wake, now + std::max<Seconds>(0, static_cast<Seconds>(left * clock.Speed())) + 1);
      }
    if (!store) wake = std::min(wake, storeRetryAt);
    return wake;
  }

  void CheckDeadlines(Seconds now) {
    for (const auto& [id, st] : states) {
      const auto deadline = SiteDeadline(st);
      if (!deadline || *deadline > now || !st.site.enabled) continue;
      AlertState& al = alerts[id];
      if (al.deadline == deadline) continue;
      al.deadline = deadline;
      Alarm(Alert::Kind::DeadlinePassed, st, static_cast<int>(st.failures.size()),
            st.lastAttempt ? &*st.lastAttempt : nullptr);
    }
  }

  // Sites of this run that another poller has read since it began.
  void CountReadByOthers() {
    for (int64_t id : onceSet) {
      if (onceRead.count(id) || onceFailed.count(id) || RunningSite(id)) continue;
      const auto it = states.find(id);
      if (it == states.end()) {
        onceFailed.insert(id);  // removed meanwhile
      } else if (it->second.lastGood && *it->second.lastGood > onceBegan) {
        onceRead.insert(id);
      }
    }
  }

  void StartOnce(Seconds now) {
    onceStarted = true;
    onceBegan = now;
    for (const auto& [id, st] : states) {
      const Due& d = dues[id];
      if (!d.at || *d.at > now) continue;
      if (!Served(st.site)) {
        PollEvent ev;
        ev.kind = PollEvent::Kind::LineMissing;
        ev.at = now;
        ev.site = st.site.name;
        ev.line = st.site.modem ? std::string() : st.site.port;
        Emit(ev);
        continue;
      }
      onceSet.insert(id);
    }
  }

  PollSummary Run(const std::atomic<bool>& stop) {
    store = open();
    RecoverSpool();
    FlushPending();
    for (;;) {
      TakeFinished();
      ReopenStore();
      FlushPending();
      if (stop && !stopping) {
        stopping = true;
        PollEvent ev;
        ev.kind = PollEvent::Kind::Stopping;
        ev.at = clock.Now();
        Emit(ev);
        for (size_t k = 0; k < lines.size(); ++k)
          if (running[k]) lines[k].runner->Stop();
      }
      // At the end of a trial no attempt starts; those running end as usual.
      if (options.until && clock.Now() >= *options.until) stopping = true;
      if (stopping && !AnyRunning()) break;
      const Seconds now = clock.Now();
      for (size_t k = 0; k < lines.size(); ++k)
        if (running[k] && !running[k]->timedOut &&
            std::chrono::steady_clock::now() - running[k]->realStart >= std::chrono::seconds(options.callLimit)) {
          running[k]->timedOut = true;
          lines[k].runner->Stop();
        }
      if (!stopping && store && pending.empty() && LoadStates(now)) {
        CheckDeadlines(now);
        if (options.once && !onceStarted) StartOnce(now);
        if (options.once) CountReadByOthers();
        Assign(now);
      }
      if (options.once && onceStarted && !AnyRunning() && pending.empty() &&
          onceRead.size() + onceFailed.size() >= onceSet.size())
        break;
      std::unique_lock lock(mutex);
      if (!finished.empty() || woken) {
        woken = false;
        continue;
      }
      Seconds wake = stopping ? clock.Now() + 1 : NextWake(clock.Now());
      if (options.until) wake = std::min(wake, *options.until);
      clock.WaitUntil(lock, cv, wake, [&] { return !finished.empty() || woken || stop.load(); });
      woken = false;
    }
    PollSummary sum;
    sum.due = static_cast<int>(onceSet.size());
    sum.read = static_cast<int>(onceRead.size());
    sum.failed = sum.due - sum.read;
    return sum;
  }
};

Poller::Poller(OpenStore open, std::vector<PollLine> lines, PollClock& clock, PollOptions options, PollHooks hooks)
    : impl_(std::make_unique<Impl>(std::move(open), std::move(lines), clock, std::move(options), std::move(hooks))) {}

Poller::~Poller() = default;

PollSummary Poller::Run(const std::atomic<bool>& stop) { return impl_->Run(stop); }

void Poller::Wake() {
  std::lock_guard lock(impl_->mutex);
  impl_->woken = true;
  impl_->cv.notify_all();
}

}  // namespace kvarol::poll
