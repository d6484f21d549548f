// The simulator's many-site mode with every site on a TCP port the system
// picks for it (--tcp-base 0): the simulator holds each port before it
// names it, so simulators started side by side by tests run in parallel
// never race for a port. Ready once every site listens: the simulator
// prints the sites' lines only then, and all of them are read here.
//
//   const SimSites sites({"--sites", "3", "--kinds", "1,3"});
//   ASSERT_TRUE(sites.ok()) << sites.error();
//   RunCli({"read", "--kind", "1", "--port", sites.Url(2), ...});
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "support/sim_process.h"

namespace kvarol {

struct SimSites {
  // `args` with --sites N and without --tcp-base.
  explicit SimSites(const std::vector<std::string>& args) {
    std::vector<std::string> all = args;
    all.insert(all.end(), {"--tcp-base", "0"});
    sim = std::make_unique<SimProcess>(all);
    if (!sim->ok()) return;
    const int count = SiteCount(args);
    std::string line = sim->path();
    for (int i = 0; i < count; ++i) {
      if (i > 0 && !sim->ReadLine(&line)) {
        problem = "kvarol-sim printed the lines of only " + std::to_string(i) + " of its " + std::to_string(count) +
                  " sites" + (sim->error().empty() ? std::string() : ": " + sim->error());
        return;
      }
      // "site I kind K tcp://127.0.0.1:PORT"
      const size_t url = line.find(" tcp://");
      if (line.rfind("site " + std::to_string(i) + " ", 0) != 0 || url == std::string::npos) {
        problem = "kvarol-sim printed \"" + line + "\" for site " + std::to_string(i);
        return;
      }
      lines.push_back(line);
      urls.push_back(line.substr(url + 1));
    }
  }
  bool ok() const { return sim->ok() && problem.empty(); }
  std::string error() const { return problem.empty() ? sim->error() : problem; }
  // The address of site `k`, as the simulator printed it.
  std::string Url(int k) const { return k >= 0 && size_t(k) < urls.size() ? urls[size_t(k)] : std::string(); }

  std::unique_ptr<SimProcess> sim;
  std::vector<std::string> lines;  // the sites' lines, site 0 first
  std::vector<std::string> urls;
  std::string problem;

 private:
  static int SiteCount(const std::vector<std::string>& args) {
    for (size_t i = 0; i < args.size(); ++i) {
      if (args[i] == "--sites" && i + 1 < args.size()) return std::stoi(args[i + 1]);
      if (args[i].starts_with("--sites=")) return std::stoi(args[i].substr(8));
    }
    return 0;
  }
};

}  // namespace kvarol
