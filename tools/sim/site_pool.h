// The many-site mode of kvarol-sim: sites, each an instrument on a TCP port
// of its own (one connection at a time, as a network serial server's port
// takes one), and a pool of pseudo-terminals, each a Hayes modem whose
// calls reach the sites through a phone book. One loop serves every
// socket and terminal: the sites' sockets wait in an epoll set, so that a
// pass of the loop costs what the connected sites do, and a site nobody
// is connected to costs nothing but its descriptor however many there are.
#pragma once

#include <csignal>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/hayes_modem.h"
#include "sim/instrument.h"
#include "sim/paced_output.h"
#include "sim/pty_server.h"

namespace kvarol::sim {

class SitePool {
 public:
  explicit SitePool(PtyServerOptions options) : options_(options) {}
  ~SitePool();
  SitePool(const SitePool&) = delete;
  SitePool& operator=(const SitePool&) = delete;

  // A site playing `config`; its index is the number of sites before it.
  Instrument& AddSite(InstrumentConfig config);
  size_t sites() const { return sites_.size(); }
  Instrument& site(size_t i) { return sites_[i]->instrument; }

  // Site i listens on 127.0.0.1:port (0: a port the system picks); false
  // with a message in `error`.
  bool Listen(size_t i, uint16_t port, std::string* error);
  // The port site i listens on; 0 when it does not.
  uint16_t port(size_t i) const { return sites_[i]->port; }
  // A pseudo-terminal with a modem on it whose calls go where `directory`
  // says; its terminal's path, or empty with a message in `error`.
  std::string AddModem(Directory directory, const ModemScript& script, std::string* error);
  // Links `path` to modem j's terminal.
  bool LinkModem(size_t j, const std::string& path, std::string* error);

  // Serves everything until `stop` becomes non-zero; the signals that set
  // it are to be blocked by the caller, as for PtyServer::Run.
  void Run(const volatile std::sig_atomic_t& stop);

 private:
  struct Site {
    Site(InstrumentConfig config, const PtyServerOptions& o)
        : instrument(std::move(config)), out(o.paced, o.burst, true) {}
    Instrument instrument;
    int listener = -1;
    uint16_t port = 0;
    int connection = -1;
    uint32_t waitingFor = 0;  // the connection's events in the epoll set
    PacedOutput out;
  };
  struct Modem {
    Modem(const PtyServerOptions& o, Directory directory, const ModemScript& script)
        : pty(o), device(std::move(directory), script) {}
    PtyServer pty;
    HayesModem device;
    bool open = true;
  };

  void Accept(size_t i);
  void ReadConnection(size_t i);
  void CloseConnection(size_t i);
  // Puts the listener in the epoll set or takes it out (while a caller is
  // served, the next ones wait in the backlog).
  void WatchListener(size_t i, bool watch);

  PtyServerOptions options_;
  int epoll_ = -1;
  std::vector<std::unique_ptr<Site>> sites_;
  std::vector<size_t> connected_;  // the sites with a caller, in no order
  std::vector<std::unique_ptr<Modem>> modems_;
};

}  // namespace kvarol::sim
