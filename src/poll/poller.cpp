#include "poll/poller.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>

#include "files/file_io.h"
#include "poll/site_book.h"
#include "poll/spool.h"
#include "poll/store_session.h"

namespace kvarol::poll {
namespace {

using records::Attempt;
using records::Failure;
using records::RecordsError;
using records::RecordsStore;
using records::Site;
using records::SitePollState;
using SteadyTime = std::chrono::steady_clock::time_point;

double RealSecondsSince(SteadyTime t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) return "localhost";
  return buf;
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
    SteadyTime realStart = std::chrono::steady_clock::now();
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
      : lines(std::move(l)), clock(c), options(std::move(opt)), hooks(std::move(h)), running(lines.size()),
        session(std::move(o), options.storeRetry, [this](const RecordsError& e) { StoreLost(e); }),
        book(options.policy) {}

  std::vector<PollLine> lines;
  PollClock& clock;
  PollOptions options;
  PollHooks hooks;

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Finished> finished;  // under mutex
  bool woken = false;              // under mutex

  std::vector<std::optional<Running>> running;
  std::set<int64_t> runningSites;
  std::deque<Pending> pending;
  StoreSession session;
  // The poller's own picture of the sites: read whole from the store now
  // and then, and kept up to date site by site as attempts end.
  SiteBook book;
  std::optional<Seconds> loadedAt;  // the clock's time of the last whole reading
  SteadyTime loadedReal{};
  SteadyTime heartbeatAt{};
  std::optional<Seconds> prunedAt;
  std::map<int64_t, AlertState> alerts;
  std::map<int64_t, Seconds> refused;  // claims refused: not before then
  bool stopping = false;

  // --once
  bool onceStarted = false;
  std::set<int64_t> onceSet, onceRead, onceFailed;
  std::map<int64_t, int> onceTries;
  std::map<int64_t, Seconds> onceRetryAt;
  Seconds onceBegan = 0;

  const std::string& Instance() const { return instanceKey; }
  std::string instanceKey;

  void Emit(PollEvent e) {
    if (hooks.event) hooks.event(e);
  }

  PollEvent Event(PollEvent::Kind kind, const std::string& site = {}, const std::string& line = {}) {
    PollEvent ev;
    ev.kind = kind;
    ev.at = clock.Now();
    ev.site = site;
    ev.line = line;
    return ev;
  }

  std::string ErrorWords(const RecordsError& e) const {
    return hooks.describeError ? hooks.describeError(e) : std::string(e.what());
  }

  // ---- the store ----

  void StoreLost(const RecordsError& e) {
    PollEvent ev = Event(PollEvent::Kind::StoreLost);
    ev.error = e;
    Emit(ev);
  }

  template <typename Work>
  bool WithStore(Work work) {
    return session.With(clock.Now(), work);
  }

  void ReopenStore() {
    if (!session.Reopen(clock.Now())) return;
    Emit(Event(PollEvent::Kind::StoreBack));
    loadedAt.reset();  // read it whole again
  }

  void SayUnfit(const Site& site, records::SiteProblem problem) {
    PollEvent ev = Event(PollEvent::Kind::SiteUnfit, site.name);
    ev.problem = std::move(problem);
    Emit(ev);
  }

  // The whole store read again: sites added, edited, removed by others.
  void LoadStates(Seconds now) {
    WithStore([&](RecordsStore& s) {
      for (auto& [site, problem] : book.Replace(s.PollStates(), now)) SayUnfit(site, problem);
      loadedAt = now;
      loadedReal = std::chrono::steady_clock::now();
    });
  }

  // The one site an attempt changed, read again.
  void RefreshSite(int64_t id, Seconds now) {
    WithStore([&](RecordsStore& s) {
      std::optional<SitePollState> st = s.PollState(id);
      const Site site = st ? st->site : Site();
      if (auto problem = book.Update(id, std::move(st), now)) SayUnfit(site, *problem);
    });
  }

  void Heartbeat(bool force) {
    if (!force && RealSecondsSince(heartbeatAt) < static_cast<double>(options.heartbeatEvery)) return;
    std::vector<records::PollerLine> now;
    for (size_t k = 0; k < lines.size(); ++k)
      now.push_back({lines[k].setup.port, lines[k].setup.modem, running[k] ? running[k]->site.name : std::string()});
    if (WithStore([&](RecordsStore& s) { s.Heartbeat(options.instance, clock.Now(), now); }))
      heartbeatAt = std::chrono::steady_clock::now();
  }

  // Old attempts and pollers go, once at the start and once a day.
  void Prune(Seconds now) {
    if (prunedAt && now - *prunedAt < 86400 && now >= *prunedAt) return;
    if (WithStore([&](RecordsStore& s) {
          s.PruneAttempts(now - Seconds{options.keepAttemptsDays} * 86400);
          s.PrunePollers(now - 7 * 86400);
        }))
      prunedAt = now;
  }

  // ---- the spool ----

  // Readouts spooled by an earlier run that ended before the store took
  // them.
  void RecoverSpool() {
    std::map<int64_t, Site> sites;
    WithStore([&](RecordsStore& s) {
      for (Site& site : s.Sites()) sites[site.id] = site;
    });
    for (const SpooledReadout& r : SpooledReadouts(options.spoolDir)) {
      auto site = sites.find(r.siteId);
      if (site == sites.end()) continue;  // the site went: the file stays for the operator
      Pending p{site->second, r.path, {}};
      p.attempt.siteId = r.siteId;
      p.attempt.line = "spool";
      p.attempt.poller = options.poller;
      p.attempt.started = p.attempt.ended = r.at;
      p.attempt.outcome = "ok";
      pending.push_back(std::move(p));
    }
  }

  // Stores what waits, each readout with its attempt and the release of
  // its claim in one transaction; stops at the first failure of the store.
  void FlushPending() {
    while (!pending.empty() && session.Up()) {
      Pending& p = pending.front();
      std::vector<uint8_t> data;
      bool withData = !p.dataPath.empty();
      if (withData) {
        std::string bytes;
        if (const Cause read = ReadWholeFile(p.dataPath, 1u << 20, bytes); read.failed()) {
          p.attempt.outcome = OutcomeName(AttemptOutcome::FileError);
          withData = false;
        } else {
          data.assign(bytes.begin(), bytes.end());
        }
      }
      try {
        const records::FinishedAttempt done = session.Store().FinishAttempt(
            p.site, withData ? &data : nullptr, records::MinutesOf(p.attempt.ended), p.attempt, Instance());
        if (done.stored) ReportRead(p, *done.stored);
        if (withData) ::unlink(p.dataPath.c_str());
        pending.pop_front();
      } catch (const RecordsError& e) {
        if (StoreFailure(e)) {
          session.Lose(e, clock.Now());
          return;
        }
        if (e.failure() == Failure::UnknownSite) {
          // Removed while it was read: the history has the readout, the
          // spool's copy is set aside; polling goes on.
          PollEvent ev = Event(PollEvent::Kind::SiteGone, p.site.name, p.attempt.line);
          if (withData) ev.path = SetAside(options.spoolDir, p.dataPath, ErrorWords(e));
          Emit(ev);
          book.Erase(p.site.id);
          pending.pop_front();
          continue;
        }
        PollEvent ev = Event(withData ? PollEvent::Kind::SetAside : PollEvent::Kind::Unstored, p.site.name,
                             p.attempt.line);
        ev.error = e;
        if (!withData) {
          Emit(ev);  // the attempt alone refused: said, and let go
          pending.pop_front();
          continue;
        }
        // The readout refused for good: set aside with the reason, and
        // the attempt kept without it.
        ev.path = SetAside(options.spoolDir, p.dataPath, ErrorWords(e));
        Emit(ev);
        p.dataPath.clear();
        p.attempt.readoutId.reset();
        p.attempt.outcome =
            OutcomeName(e.failure() == Failure::WrongLength ? AttemptOutcome::BlockSize : AttemptOutcome::StoreRefused);
        p.attempt.cause = ErrorWords(e);
      }
    }
  }

  void ReportRead(const Pending& p, const records::StoreResult& r) {
    PollEvent ev = Event(PollEvent::Kind::Read, p.site.name, p.attempt.line);
    ev.outcome = "ok";
    ev.newEntries = r.newEntries;
    ev.conflicts = r.conflicts;
    ev.alreadyStored = r.alreadyStored;
    ev.otherInstrument = r.otherInstrument;
    ev.idCode = r.idCode;
    ev.expectedIdCode = p.site.idCode.value_or(0);
    Emit(ev);
  }

  // ---- alerts ----

  void Alarm(Alert::Kind kind, const SitePollState& st, Seconds now) {
    if (!hooks.alert) return;
    Alert a;
    a.kind = kind;
    a.at = now;
    a.site = st.site;
    a.failuresInRow = kind == Alert::Kind::Recovered ? 0 : st.FailuresInRow();
    a.deadline = SiteDeadline(st, now);
    // The last failed attempt (a recovery: the one that read it).
    const Attempt* last = nullptr;
    if (kind != Alert::Kind::Recovered && !st.failures.empty())
      last = &st.failures.back();
    else if (st.lastAttempt)
      last = &*st.lastAttempt;
    if (last) a.outcome = last->outcome, a.cause = last->cause;
    hooks.alert(a);
  }

  void CheckDeadlines(Seconds now) {
    for (const auto& [id, st] : book.States()) {
      const auto deadline = SiteDeadline(st, now);
      if (!deadline || *deadline > now || !st.site.enabled) continue;
      AlertState& al = alerts[id];
      if (al.deadline == deadline) continue;
      al.deadline = deadline;
      Alarm(Alert::Kind::DeadlinePassed, st, now);
    }
  }

  // ---- attempts ----

  // What an attempt names its line by: the port, or for a network line
  // the address it went to.
  std::string LineName(size_t line, const Site& s) const {
    return lines[line].setup.network ? s.port : lines[line].setup.port;
  }

  bool AnyRunning() const { return !runningSites.empty(); }

  bool Served(const Site& s) const {
    return std::any_of(lines.begin(), lines.end(), [&](const PollLine& l) { return l.setup.Serves(s); });
  }

  void Finish(const Finished& f) {
    Running r = std::move(*running[f.line]);
    running[f.line].reset();
    runningSites.erase(r.site.id);
    const Seconds now = clock.Now();
    Attempt a;
    a.siteId = r.site.id;
    a.line = LineName(f.line, r.site);
    a.poller = options.poller;
    a.started = r.started;
    a.ended = now;
    AttemptOutcome outcome = f.result.outcome;
    std::string cause = f.result.cause;
    if (r.timedOut && !f.result.archiveStored) {
      outcome = AttemptOutcome::CallTimeout;
      cause = hooks.describe ? hooks.describe(outcome) : std::string();
    }
    if (f.result.archiveStored) outcome = AttemptOutcome::Ok, cause.clear();
    a.outcome = OutcomeName(outcome);
    a.cause = cause;
    a.bytes = f.result.bytes;
    a.trace = f.result.trace;

    // The history keeps the readout first: whatever becomes of the store,
    // the readout is in two places before the spool lets it go.
    if (f.result.archiveStored && hooks.keep) hooks.keep(r.site, r.dataPath, now);
    if (!f.result.archiveStored) ::unlink(r.dataPath.c_str());
    pending.push_back({r.site, f.result.archiveStored ? r.dataPath : std::string(), a});
    FlushPending();
    const bool spooled = std::any_of(pending.begin(), pending.end(), [&](const Pending& q) {
      return q.attempt.siteId == a.siteId && q.attempt.started == a.started && !q.dataPath.empty();
    });
    if (spooled) Emit(Event(PollEvent::Kind::Spooled, r.site.name, a.line));

    const bool ok = a.outcome == "ok";
    // What the state becomes with this attempt: alerts and the next try.
    book.Apply(r.site.id, a, now);
    if (session.Up()) RefreshSite(r.site.id, now);
    if (const SitePollState* found = book.Find(r.site.id)) {
      const SitePollState& st = *found;
      AlertState& al = alerts[r.site.id];
      if (ok) {
        if (al.failing || al.deadline) Alarm(Alert::Kind::Recovered, st, now);
        al = {};
      } else if (st.FailuresInRow() >= options.alertAfter && !al.failing) {
        al.failing = true;
        Alarm(Alert::Kind::Failing, st, now);
      }
    }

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
      PollEvent ev = Event(PollEvent::Kind::Failed, r.site.name, a.line);
      ev.outcome = a.outcome;
      ev.cause = a.cause;
      if (options.once) {
        if (auto o = onceRetryAt.find(r.site.id); o != onceRetryAt.end() && !onceFailed.count(r.site.id))
          ev.next = o->second;
      } else if (book.Find(r.site.id)) {
        ev.next = book.DueOf(r.site.id).at;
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

  // The longest a lease may run from now: one that ends later was stamped
  // by a clock that ran ahead and counts as run out.
  Seconds LeaseSpan() const {
    return static_cast<Seconds>(static_cast<double>(options.callLimit) * clock.Speed()) + options.policy.lease;
  }

  // Whether this poller may read the site while the store is away: what no
  // other poller can take from it (SQLite: every site, it is the only
  // poller; PostgreSQL: the sites of its own ports and those it holds).
  bool MayReadOffline(const SitePollState& st, size_t line, Seconds now) const {
    if (!options.sharedStore) return true;
    const LineSetup& l = lines[line].setup;
    if (!l.network && !l.modem) return true;
    return st.leaseInstance == Instance() && st.leaseUntil && *st.leaseUntil > now;
  }

  // Whether the site, as the store has it now, is still to be read: the
  // poller's picture may be a few seconds old, and another poller may have
  // read it meanwhile.
  bool StillDue(int64_t id, Seconds now) {
    const SitePollState* st = book.Find(id);
    if (!st) return false;
    if (options.once) {
      if (st->lastGood && *st->lastGood > onceBegan) {
        onceRead.insert(id);
        return false;
      }
      return true;
    }
    const Due& d = book.DueOf(id);
    return d.at && *d.at <= now;
  }

  bool StartOn(size_t line, SitePollState st, Seconds now) {
    bool claimed = false;
    if (session.Up()) {
      if (!WithStore([&](RecordsStore& s) {
            claimed = s.ClaimSite(st.site.id, options.poller, Instance(), now, now + LeaseSpan());
          }) ||
          !claimed) {
        // Another poller has it: not asked again before a few seconds.
        if (session.Up()) refused[st.site.id] = now + 5;
        return false;
      }
      RefreshSite(st.site.id, now);
      if (!session.Up() || !StillDue(st.site.id, now)) {
        WithStore([&](RecordsStore& s) { s.ReleaseSite(st.site.id, Instance()); });
        return false;
      }
      st = *book.Find(st.site.id);
    } else if (!MayReadOffline(st, line, now)) {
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
      req.tracePath = r.tracePath;
    }
    running[line] = r;
    runningSites.insert(st.site.id);
    Emit(Event(PollEvent::Kind::Started, st.site.name, LineName(line, st.site)));
    const bool started = lines[line].runner->Start(req, [this, line](AttemptResult result) {
      std::lock_guard lock(mutex);
      finished.push_back({line, std::move(result)});
      cv.notify_all();
    });
    if (!started) {
      running[line].reset();
      runningSites.erase(st.site.id);
      if (claimed) WithStore([&](RecordsStore& s) { s.ReleaseSite(st.site.id, Instance()); });
    }
    return started;
  }

  // Whether another poller holds the site (its lease runs until `until`),
  // or a claim of it was refused a moment ago. A lease stamped by a clock
  // that ran ahead holds nothing.
  bool HeldElsewhere(const SitePollState& st, Seconds now, Seconds* until = nullptr) const {
    Seconds t = 0;
    if (!st.leaseInstance.empty() && st.leaseInstance != Instance() && st.leaseUntil && *st.leaseUntil > now &&
        *st.leaseUntil <= now + LeaseSpan() + records::kClockSlack)
      t = *st.leaseUntil;
    if (auto it = refused.find(st.site.id); it != refused.end() && it->second > now) t = std::max(t, it->second);
    if (until) *until = t;
    return t > 0;
  }

  // When the site may be started now: the order among those that may
  // (the nearest deadline first, then the earliest due).
  std::optional<std::pair<Seconds, Seconds>> Rank(const SitePollState& st, Seconds now) {
    const Site& s = st.site;
    if (runningSites.count(s.id) || book.Unfit(s.id) || HeldElsewhere(st, now)) return std::nullopt;
    const Due& d = book.DueOf(s.id);
    if (options.once) {
      if (!onceSet.count(s.id) || onceRead.count(s.id) || onceFailed.count(s.id)) return std::nullopt;
      if (auto it = onceRetryAt.find(s.id); it != onceRetryAt.end() && it->second > now) return std::nullopt;
    } else if (!d.at || *d.at > now) {
      return std::nullopt;
    }
    return std::make_pair(d.deadline.value_or(INT64_MAX), d.at.value_or(now));
  }

  // The due sites, most urgent first, each on an idle line that serves it.
  void Assign(Seconds now) {
    std::vector<size_t> idle;
    for (size_t k = 0; k < lines.size(); ++k)
      if (!running[k]) idle.push_back(k);
    if (idle.empty()) return;
    std::vector<std::pair<std::pair<Seconds, Seconds>, int64_t>> order;
    for (const auto& [id, st] : book.States())
      if (auto rank = Rank(st, now)) order.push_back({*rank, id});
    std::sort(order.begin(), order.end());
    for (const auto& [rank, id] : order) {
      if (idle.empty()) break;
      const SitePollState* found = book.Find(id);
      if (!found) continue;  // gone since the order was made
      const SitePollState& st = *found;
      // A retry goes to another line of the pool when one is free.
      const std::string avoid =
          st.lastAttempt && !st.lastAttempt->ok() && st.site.modem ? st.lastAttempt->line : std::string();
      std::optional<size_t> pick, fallback;
      for (size_t i = 0; i < idle.size() && !pick; ++i) {
        const LineSetup& l = lines[idle[i]].setup;
        if (!l.Serves(st.site) || (!session.Up() && !MayReadOffline(st, idle[i], now))) continue;
        if (l.modem && !avoid.empty() && l.port == avoid) {
          if (!fallback) fallback = i;
          continue;
        }
        pick = i;
      }
      if (!pick) pick = fallback;
      if (!pick) continue;
      const size_t line = idle[*pick];
      if (StartOn(line, st, now)) idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(*pick));
    }
  }

  // When to look again: the earliest time a site becomes due, its lease
  // elsewhere runs out, or an attempt reaches its limit; at most
  // lookEvery away. A site due now that no idle line can take does not
  // count: the end of an attempt wakes the poller.
  Seconds NextWake(Seconds now) {
    Seconds wake = now + options.lookEvery;
    // The next whole reading (only while there is a store to read).
    if (session.Up() && loadedAt && *loadedAt <= now) wake = std::min(wake, std::max(now, *loadedAt + options.lookEvery));
    std::vector<bool> idle(lines.size());
    for (size_t k = 0; k < lines.size(); ++k) idle[k] = !running[k];
    const bool anyIdle = std::find(idle.begin(), idle.end(), true) != idle.end();
    const bool canStart = pending.empty() || !session.Up();
    for (const auto& [id, st] : book.States()) {
      if (!canStart || !anyIdle) break;
      if (runningSites.count(id) || book.Unfit(id)) continue;
      Seconds at = 0;
      if (options.once) {
        if (!onceSet.count(id) || onceRead.count(id) || onceFailed.count(id)) continue;
        auto it = onceRetryAt.find(id);
        at = it == onceRetryAt.end() ? now : it->second;
      } else {
        const Due& d = book.DueOf(id);
        if (!d.at) continue;
        at = *d.at;
      }
      if (at > wake) continue;
      bool served = false;
      for (size_t k = 0; k < lines.size() && !served; ++k)
        served = idle[k] && lines[k].setup.Serves(st.site) && (session.Up() || MayReadOffline(st, k, now));
      if (!served) continue;
      Seconds heldUntil = 0;
      if (HeldElsewhere(st, now, &heldUntil)) at = std::max(at, heldUntil);
      wake = std::min(wake, std::max(at, now));
    }
    for (const auto& r : running)
      if (r && !r->timedOut) {
        const double left = static_cast<double>(options.callLimit) - RealSecondsSince(r->realStart);
        wake = std::min(wake, now + std::max<Seconds>(0, static_cast<Seconds>(left * clock.Speed())) + 1);
      }
    if (!session.Up()) wake = std::min(wake, session.RetryAt());
    return wake;
  }

  // Sites of this run that another poller has read since it began.
  void CountReadByOthers() {
    for (int64_t id : onceSet) {
      if (onceRead.count(id) || onceFailed.count(id) || runningSites.count(id)) continue;
      const SitePollState* st = book.Find(id);
      if (!st) {
        onceFailed.insert(id);  // removed meanwhile
      } else if (st->lastGood && *st->lastGood > onceBegan) {
        onceRead.insert(id);
      }
    }
  }

  void StartOnce(Seconds now) {
    onceStarted = true;
    onceBegan = now;
    for (const auto& [id, st] : book.States()) {
      const Due& d = book.DueOf(id);
      if (!d.at || *d.at > now) continue;
      if (book.Unfit(id)) {
        onceSet.insert(id);
        onceFailed.insert(id);  // due and not read: said when it was found
        continue;
      }
      if (!Served(st.site)) {
        Emit(Event(PollEvent::Kind::LineMissing, st.site.name, st.site.modem ? std::string() : st.site.port));
        continue;
      }
      onceSet.insert(id);
    }
  }

  // Whether the whole store is to be read again now: on a timer of the
  // poll clock and of real time, and when the clock went back.
  bool LoadDue(Seconds now) const {
    if (!loadedAt) return true;
    return now - *loadedAt >= options.lookEvery || now < *loadedAt ||
           RealSecondsSince(loadedReal) >= static_cast<double>(options.lookEvery);
  }

  PollSummary Run(const std::atomic<bool>& stop) {
    if (options.instance.name.empty()) {
      options.instance.name = options.poller;
      options.instance.host = HostName();
      options.instance.pid = ::getpid();
      options.instance.started = clock.Now();
    }
    instanceKey = options.instance.Key();
    // An attempt lasts at most the call limit of real time: on a trial's
    // fast clock, that many of its seconds times its speed.
    options.policy.attemptSpan = std::max(
        options.policy.attemptSpan, static_cast<Seconds>(static_cast<double>(options.callLimit) * clock.Speed()));
    session.OpenFirst();
    Prune(clock.Now());
    Heartbeat(true);
    RecoverSpool();
    FlushPending();
    for (;;) {
      TakeFinished();
      ReopenStore();
      FlushPending();
      if (stop && !stopping) {
        stopping = true;
        Emit(Event(PollEvent::Kind::Stopping));
        for (size_t k = 0; k < lines.size(); ++k)
          if (running[k]) lines[k].runner->Stop();
      }
      // At the end of a trial no attempt starts; those running end as usual.
      if (options.until && clock.Now() >= *options.until) stopping = true;
      if (stopping && !AnyRunning()) break;
      const Seconds now = clock.Now();
      for (size_t k = 0; k < lines.size(); ++k)
        if (running[k] && !running[k]->timedOut &&
            RealSecondsSince(running[k]->realStart) >= static_cast<double>(options.callLimit)) {
          running[k]->timedOut = true;
          lines[k].runner->Stop();
        }
      if (!stopping) {
        bool loaded = false;
        if (session.Up() && pending.empty() && LoadDue(now)) {
          LoadStates(now);
          CheckDeadlines(now);
          loaded = true;
        }
        if (loadedAt) {
          if (options.once && !onceStarted) StartOnce(now);
          // Another poller's readouts show in a whole reading (and when a
          // claim finds the site read): not looked for at every attempt.
          if (options.once && loaded) CountReadByOthers();
          if (pending.empty() || !session.Up()) Assign(now);
        }
        Heartbeat(false);
        Prune(now);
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
    WithStore([&](RecordsStore& s) { s.PollerStopped(options.instance, clock.Now()); });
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
