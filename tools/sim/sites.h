// The options of kvarol-sim's many-site mode and the mode itself: sites on
// TCP ports, their archives following a simulated clock, and a pool of
// modems that reach them through a phone book.
#pragma once

#include <CLI/CLI.hpp>
#include <csignal>
#include <string>
#include <vector>

#include "sim/hayes_modem.h"
#include "sim/instrument.h"
#include "sim/pty_server.h"

namespace kvarol::sim {

struct SitesOptions {
  int count = 0;            // --sites
  std::vector<int> kinds;   // site i plays kinds[i % size]; empty: kind 1
  int tcpBase = -1;         // site i on 127.0.0.1:tcpBase+i; 0: on a port the
                            // system picks for it; -1: no TCP
  uint32_t seed = 1;        // site i is made from seed + i (--seed)
  std::string start;        // --start; empty: now
  double speed = 1;
  int modems = 0;
  std::string modemLinkBase;
  std::string phoneBook;

  // Whether an option of the mode other than --sites was given.
  bool Asked() const {
    return !kinds.empty() || tcpBase >= 0 || !start.empty() || speed != 1 || modems != 0 || !modemLinkBase.empty() ||
           !phoneBook.empty();
  }
};

void AddSitesOptions(CLI::App& app, SitesOptions& o);

// Blocks SIGTERM, SIGINT and SIGHUP and has `handler` catch them: the
// servers let them in only while they wait (ppoll), so that none is lost
// between a test of the stop flag and the wait.
void CatchStopSignals(void (*handler)(int));

// Runs the many-site mode until `stop`; the exit status (2 with a message
// on standard error when something cannot be set up).
int RunSites(SitesOptions options, const InstrumentFaults& faults, const ModemScript& modemScript,
             const PtyServerOptions& line, const volatile std::sig_atomic_t& stop);

}  // namespace kvarol::sim
