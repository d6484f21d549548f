// kvarol232-cli killed with SIGKILL at random moments of its work, in a
// folder that holds an operator's earlier files: a readout with its report
// (against kvarol-sim on a pseudo-terminal), and a report with its JSON.
// After every kill each user file is its earlier self or the complete new
// file, none is missing, and the next run in that folder works (the lock
// the killed run held blocks nothing) and removes what the killed run left.
#include <gtest/gtest.h>

#include <algorithm>
#include <iostream>
#include <memory>
#include <set>

#include "support/crash_run.h"

namespace kvarol {
namespace {

using namespace std::chrono;
using crash::Folder;
using crash::Left;

const std::string kTool = KVAROL_BINARY_DIR "/tools/kvarol232-cli";

// One command of the tool and the files it replaces.
struct Command {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> outputs;
  bool reads;  // talks to the instrument (and holds the folder's lock)
  int cases;
};

std::vector<std::string> Argv(const Command& c) {
  std::vector<std::string> argv{kTool};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  return argv;
}

// What the kills left, summed over the cases of one command.
struct Tally {
  int cases = 0, killed = 0, finished = 0, killedAfterReplacing = 0;
  int asBefore = 0, replaced = 0, partly = 0;
  int withLeftovers = 0, leftovers = 0;
  microseconds run{0};

  void Print(const Command& c, bool failed) const {
    std::cout << "[ CRASHES  ] " << c.name << ": " << cases << " cases, a complete run takes about "
              << run.count() / 1000.0 << " ms; " << killed << " killed while running (" << killedAfterReplacing
              << " of them after replacing outputs), " << finished << " finished before the kill; outputs left as "
              << "before " << asBefore << ", all replaced " << replaced << ", some replaced (each file whole) "
              << partly << "; " << leftovers << " temporary files left in " << withLeftovers << " cases"
              << (failed ? "; FAILED, see above\n" : ", all removed by the next run; no file lost or cut short\n");
  }
};

TEST(CrashConsistency, ToolKilledAtRandomMomentsLeavesEveryFileWhole) {
  crash::SimLine line;
  // The operator's folder: an earlier readout with its report and JSON, a
  // data file to report on, the settings and the port map.
  Folder earlier;
  {
    TempDir dir;
    std::ofstream(dir.file("ports")) << line.PortMap();
    auto sim = line.Start("11");
    const crash::Run read =
        crash::RunToEnd(dir.path(), {kTool, "read", "--kind", "1", "--port", "COM5", "-o", "a.dat", "--report",
                                     "a.txt", "--timeout-ms", "300"});
    ASSERT_EQ(read.status, 0) << read.output;
    const crash::Run json = crash::RunToEnd(dir.path(), {kTool, "report", "--kind", "1", "a.dat", "--json", "a.json"});
    ASSERT_EQ(json.status, 0) << json.output;
    sim = line.Start();
    const crash::Run other = crash::RunToEnd(
        dir.path(), {kTool, "read", "--kind", "1", "--port", "COM5", "-o", "b.dat", "--timeout-ms", "300"});
    ASSERT_EQ(other.status, 0) << other.output;
    earlier = crash::ReadFolder(dir.path());
    earlier.erase(".kvarol232.lock");
    std::string prm(48, '\0');
    prm[0] = 1, prm[1] = 5, prm[8] = 10;
    earlier["prm"] = prm;
  }
  ASSERT_NE(earlier["a.dat"], earlier["b.dat"]) << "the earlier readout must differ from the new one";

  const std::vector<Command> commands = {
      {"read -o a.dat --report a.txt",
       {"read", "--kind", "1", "--port", "COM5", "-o", "a.dat", "--report", "a.txt", "--timeout-ms", "300"},
       {"a.dat", "a.txt"},
       true,
       crash::CaseCount(200)},
      {"report b.dat -o a.txt --json a.json",
       {"report", "--kind", "1", "b.dat", "-o", "a.txt", "--json", "a.json"},
       {"a.txt", "a.json"},
       false,
       crash::CaseCount(100)},
  };
  const uint64_t seed = crash::RunSeed("CrashConsistency.Tool");
  std::mt19937_64 random(seed);
  for (const Command& c : commands) {
    SCOPED_TRACE(c.name);
    // The new outputs and the length of a complete run, from runs that
    // nothing interrupts.
    Folder fresh;
    std::vector<microseconds> took;
    for (int i = 0; i < 3; ++i) {
      TempDir dir;
      crash::WriteFolder(dir.path(), earlier);
      auto sim = c.reads ? line.Start() : nullptr;
      const crash::Run run = crash::RunToEnd(dir.path(), Argv(c));
      ASSERT_EQ(run.status, 0) << run.output;
      took.push_back(run.took);
      const Folder now = crash::ReadFolder(dir.path());
      for (const std::string& out : c.outputs) {
        ASSERT_TRUE(now.count(out)) << out;
        if (i == 0) fresh[out] = now.at(out);
        ASSERT_EQ(crash::WithoutTimeStamp(out, now.at(out)), crash::WithoutTimeStamp(out, fresh[out])) << out;
        ASSERT_NE(now.at(out), earlier[out]) << out << " must differ from its earlier self";
      }
    }
    Tally tally;
    // Half of the moments are spread over the whole run, from the start
    // of the process to its usual end; the other half over
    // its last third, where the outputs are written and replaced. The
    // usual length is the median of the latest complete runs, so it
    // follows the machine's load.
    auto usual = [&took] {
      std::vector<microseconds> latest(took.end() - std::min<size_t>(took.size(), 15), took.end());
      std::nth_element(latest.begin(), latest.begin() + latest.size() / 2, latest.end());
      return latest[latest.size() / 2].count();
    };
    auto moment = [&](std::mt19937_64& r) {
      const int64_t t = usual();
      const int64_t from = r() % 2 ? 0 : t * 2 / 3;
      return std::uniform_int_distribution<int64_t>(from, t)(r);
    };

    for (int i = 0; i < c.cases && !HasFailure(); ++i) {
      SCOPED_TRACE("case " + std::to_string(i));
      TempDir dir;
      crash::WriteFolder(dir.path(), earlier);
      const microseconds delay(moment(random));
      pid_t pid;
      crash::End end;
      {
        auto sim = c.reads ? line.Start() : nullptr;
        const auto start = steady_clock::now();
        const crash::Child child = crash::Spawn(dir.path(), Argv(c));
        ASSERT_GT(child.pid, 0);
        pid = child.pid;
        end = crash::KillAt(pid, start, delay);
      }
      ++tally.cases;
      if (end.killed) {
        ++tally.killed;
      } else {
        ++tally.finished;
        EXPECT_EQ(end.status, 0);
      }

      const Folder after = crash::ReadFolder(dir.path());
      int replaced = 0;
      for (const auto& [name, bytes] : earlier) {
        const bool output = std::count(c.outputs.begin(), c.outputs.end(), name) > 0;
        if (!output) {
          ASSERT_TRUE(after.count(name) && after.at(name) == bytes) << name << " changed though no command writes it";
          continue;
        }
        const auto left = crash::Judge(after, name, bytes, fresh[name]);
        ASSERT_TRUE(left);
        replaced += *left == Left::New;
      }
      if (!end.killed) {
        EXPECT_EQ(replaced, int(c.outputs.size())) << "a run that ended replaced every output";
      } else if (replaced > 0) {
        ++tally.killedAfterReplacing;
      }
      (replaced == 0 ? tally.asBefore : replaced == int(c.outputs.size()) ? tally.replaced : tally.partly)++;
      int leftovers = 0;
      for (const auto& [name, bytes] : after) {
        if (earlier.count(name) || name == ".kvarol232.lock") continue;
        ASSERT_TRUE(crash::TemporaryOf(name, pid)) << "unexpected file " << name;
        ++leftovers;
      }
      tally.leftovers += leftovers;
      tally.withLeftovers += leftovers > 0;

      // The next run in the folder: not refused by the lock the killed one
      // held, its outputs complete, and nothing left beside the user files.
      auto sim = c.reads ? line.Start() : nullptr;
      const crash::Run next = crash::RunToEnd(dir.path(), Argv(c));
      ASSERT_EQ(next.status, 0) << next.output;
      took.push_back(next.took);
      Folder expected = earlier;
      for (const std::string& out : c.outputs) expected[out] = fresh[out];
      Folder now = crash::ReadFolder(dir.path());
      now.erase(".kvarol232.lock");
      std::set<std::string> names, expectedNames;
      for (const auto& f : now) names.insert(f.first);
      for (const auto& f : expected) expectedNames.insert(f.first);
      ASSERT_EQ(names, expectedNames) << "the next run left or kept files beside the user's";
      for (const auto& [name, bytes] : expected) {
        ASSERT_EQ(crash::WithoutTimeStamp(name, now[name]), crash::WithoutTimeStamp(name, bytes)) << name;
      }
    }
    tally.run = microseconds(usual());
    tally.Print(c, HasFailure());
  }
}

}  // namespace
}  // namespace kvarol
