// The poller: reads every due site over the lines it is given, keeps each
// readout in the records and each attempt beside it, and says what
// happened as events (the tool words them, one line each). Runs until
// stopped, or once over the sites due at its start.
//
// One thread owns the store and decides; each line runs its attempt on
// its own worker. A site is claimed in the store before it is read and
// given back after, so that pollers sharing a PostgreSQL store never read
// one site at once, and a poller that died leaves its sites when its
// leases run out. A readout the store cannot take (the server gone) stays
// in the spool folder and is stored when the store is back; one that was
// spooled when the poller died is stored at the next start.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "poll/due.h"
#include "poll/line.h"
#include "poll/poll_clock.h"
#include "records/records_store.h"

namespace kvarol::poll {

struct PollEvent {
  enum class Kind {
    Started,        // an attempt began
    Read,           // it stored a readout: newEntries, conflicts, alreadyStored
    Failed,         // it failed: outcome, cause; next is when it is tried again
    Spooled,        // a readout kept in the spool: the store did not take it
    Unstored,       // a spooled readout the store refuses for good (kept in the spool)
    StoreLost,      // the store failed: error
    StoreBack,      // the store works again
    LineMissing,    // no line of this poller serves the site (once: reported, not read)
    Stopping,       // a stop was asked for: the running attempts end in order
    SiteGone,       // the site was removed while it was read: the readout is set aside (path)
    SetAside,       // a readout the store refused is set aside in the spool (path, error)
    SiteUnfit,      // a stored site whose fields make no site to read (problem): left alone
  };
  Kind kind = Kind::Started;
  Seconds at = 0;
  std::string site, line;
  std::string outcome;         // the outcome's name
  std::string cause;           // the operator's words for it (Failed)
  std::optional<Seconds> next; // Failed: when it is due again
  long newEntries = 0, conflicts = 0;
  bool alreadyStored = false;
  bool otherInstrument = false;
  int idCode = 0, expectedIdCode = 0;
  std::optional<records::RecordsError> error;  // StoreLost, Unstored, SetAside
  std::string path;  // SiteGone, SetAside: where the readout was set aside
  records::SiteProblem problem;  // SiteUnfit
};

// What the alert command hears of.
struct Alert {
  enum class Kind { Failing, DeadlinePassed, Recovered };
  Kind kind = Kind::Failing;
  Seconds at = 0;
  records::Site site;
  int failuresInRow = 0;
  std::optional<Seconds> deadline;
  std::string outcome, cause;  // of the last attempt
};

struct PollOptions {
  std::string poller = "poller";  // the name attempts and leases carry
  // This process among all pollers of that name (host, pid, start);
  // leases are held by it. Filled in by Run when its name is empty.
  records::PollerInstance instance;
  PollPolicy policy;
  bool once = false;          // the sites due now, then out
  int retries = 0;            // once: retries within the run
  Seconds callLimit = 300;    // every attempt ends by then (real seconds)
  std::string traceDir;       // one trace per attempt when set
  std::string spoolDir;       // readouts on their way into the store
  int alertAfter = 3;         // failures in a row before the alert
  Seconds storeRetry = 10;    // the pause before the store is tried again
  // PostgreSQL: other pollers may share the store, so without it only
  // what no other poller can take is read.
  bool sharedStore = false;
  // The longest wait between two readings of the whole store (a site
  // added, edited or removed by another program, a clock set forward or
  // back); between them the poller keeps its own state up to date.
  Seconds lookEvery = 10;
  Seconds heartbeatEvery = 30;  // real seconds between two heartbeats
  int keepAttemptsDays = 400;   // attempts older than this are removed
  std::optional<Seconds> until;  // stop when the clock reads this (trials)
};

struct PollHooks {
  std::function<void(const PollEvent&)> event;
  // The operator's words for an outcome the poller itself gives an
  // attempt (the limit that ended it); a line words its own.
  std::function<std::string(AttemptOutcome)> describe;
  // A readout stored (or spooled): the history keeps it too.
  std::function<void(const records::Site&, const std::string& dataPath, Seconds at)> keep;
  std::function<void(const Alert&)> alert;
  // The operator's words for a refusal of the store (kept with a readout
  // set aside).
  std::function<std::string(const records::RecordsError&)> describeError;
};

struct PollLine {
  LineSetup setup;
  std::unique_ptr<LineRunner> runner;
};

struct PollSummary {
  int due = 0;     // once: the sites due at the start
  int read = 0;    // of them, read
  int failed = 0;  // of them, not read
};

class Poller {
 public:
  using OpenStore = std::function<std::unique_ptr<records::RecordsStore>()>;
  // `open` is called again after the store failed.
  Poller(OpenStore open, std::vector<PollLine> lines, PollClock& clock, PollOptions options, PollHooks hooks);
  ~Poller();

  // Runs until `stop` (checked at least every `poll`) or, once, until every
  // due site was read or ran out of tries. Throws the RecordsError of a
  // store that cannot be opened at the start.
  PollSummary Run(const std::atomic<bool>& stop);
  // Wakes Run to look at the stop flag now (safe from any thread, not
  // from a signal handler).
  void Wake();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kvarol::poll
