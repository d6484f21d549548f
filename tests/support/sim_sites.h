// The simulator's many-site mode on TCP ports from a free one on: the
// ports after the free one may be taken by another program, so another
// base is tried then.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/ser2net_process.h"
#include "support/sim_process.h"

namespace kvarol {

struct SimSites {
  // `args` without --tcp-base.
  explicit SimSites(const std::vector<std::string>& args) {
    for (int attempt = 0; attempt < 5 && !(sim && sim->ok()); ++attempt) {
      base = FreeLoopbackPort();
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
