// The simulator's many-site mode on TCP ports from a random base below the
// range the system hands out to outgoing connections (ports there come
// and go with every connection on the machine, and a thousand sites in a
// row would rarely find them all free); a base whose ports are taken by
// another program is replaced by another.
#pragma once

#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/ser2net_process.h"
#include "support/sim_process.h"

namespace kvarol {

struct SimSites {
  // `args` without --tcp-base.
  explicit SimSites(const std::vector<std::string>& args) {
    int count = 1;
    for (size_t k = 0; k + 1 < args.size(); ++k)
      if (args[k] == "--sites") count = std::stoi(args[k + 1]);
    int ephemeral = 32768;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> ephemeral;
    constexpr int kLowest = 10000;
    std::mt19937 random{std::random_device{}()};
    for (int attempt = 0; attempt < 5 && !(sim && sim->ok()); ++attempt) {
      base = ephemeral - count > kLowest
                 ? std::uniform_int_distribution<int>(kLowest, ephemeral - count - 1)(random)
                 : FreeLoopbackPort();
      std::vector<std::string> all = args;
      all.insert(all.end(), {"--tcp-base", std::to_string(base)});
      sim = std::make_unique<SimProcess>(all);
    }
  }
  bool ok() const { return sim && sim->ok(); }
  std::string error() const { return sim ? sim->error() : std::string(); }
  // The address of site `k`.
  std::string Url(int k) const { return "tcp://127.0.0.1:" + std::to_string(base + k); }

  int base = 0;
  std::unique_ptr<SimProcess> sim;
};

}  // namespace kvarol
