// The many-site mode of kvarol-sim: sites, each an instrument on a TCP port
// of its own (one connection at a time, as a network serial server's port
// takes one), and a pool of pseudo-terminals, each a Hayes modem whose
// calls reach the sites through a phone book. One loop (ppoll) serves
// every socket and terminal; a site or modem that has nothing to do costs
// nothing but its descriptor.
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
  void ReadConnection(Site& s);
  void CloseConnection(Site& s);

  PtyServerOptions options_;
  std::vector<std::unique_ptr<Site>> sites_;
  std::vector<std::unique_ptr<Modem>> modems_;
};

}  // namespace kvarol::sim
