// `pollers`: the pollers that worked on the records lately, as each last
// told the store of itself (its heartbeat every 30 s, its orderly end).
#include <algorithm>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "app/messages.h"
#include "app/site_desk.h"
#include "commands.h"
#include "json_text.h"
#include "poll/poll_clock.h"
#include "records_common.h"

namespace kvarol::cli {
namespace {

// How long a poller is listed after it was last heard of; the pollers
// forget theirs after as long.
constexpr poll::Seconds kPollersListed = 7 * 86400;

// The text table is printed row by row, while the JSON rows gather in one array that is printed
// whole after the loop.
int ShowPollers(records::RecordsStore& store, bool json, bool check) {
  const poll::Seconds now = poll::LocalSecondsNow();
  // One reading of the clock serves both this cutoff and the state of each row, so a slow listing
  // cannot judge two pollers by different times. With now at 1000000 the cutoff is 1000000 -
  // 604800 = 395200.
  const std::vector<records::PollerRow> pollers = store.Pollers(now - kPollersListed);
  bool running = false;
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  if (!json) std::cout << desk_msg::PollersHeader() << "\n";
  for (const records::PollerRow& p : pollers) {
    const PollerState state = PollerStateOf(p, now);
    // Noted before the formats part, since the JSON branch leaves the iteration early and --check
    // must count its pollers too.
    running = running || state == PollerState::Running;
    if (json) {
      nlohmann::ordered_json j;
      j["name"] = p.instance.name;
      j["host"] = p.instance.host;
      j["pid"] = p.instance.pid;
      j["started"] = JsonTime(p.instance.started);
      j["last_heartbeat"] = JsonTime(p.lastHeartbeat);
      j["state"] = PollerStateName(state);
      nlohmann::ordered_json lines = nlohmann::ordered_json::array();
      // A line with no site gets null rather than an empty string; both arms are spelled as JSON
      // values because the conditional needs one common type.
      for (const records::PollerLine& l : p.lines)
        lines.push_back({{"port", l.port},
                         {"modem", l.modem},
                         {"site", l.site.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(l.site)}});
      j["lines"] = lines;
      all.push_back(j);
      continue;
    }
    // A line is busy while it names a site: three lines with sites "A", "" and "B" give 2 of 3. A
    // stopped poller shows "-" instead of this count.
    const size_t busy = std::count_if(p.lines.begin(), p.lines.end(), [](const auto& l) { return !l.site.empty(); });
    std::cout << p.instance.name << "\t" << p.instance.host << "\t" << p.instance.pid << "\t"
              << TimeText(p.instance.started) << "\t" << TimeText(p.lastHeartbeat) << "\t"
              << desk_msg::PollerStateText(state) << "\t"
              << (state == PollerState::Stopped ? std::string("-") : desk_msg::BusyLines(busy, p.lines.size()))
              << "\n";
  }
  if (json) std::cout << JsonText(all, 2) << "\n";
  // An empty list leaves running false, so --check fails on it as well; without --check the
  // listing succeeds whatever the states.
  return check && !running ? kExitNoPoller : kExitOk;
}

}  // namespace

void RegisterPollersCommand(CLI::App& app, int& status) {
  // The parser writes into these values and the callback reads them after this function has
  // returned, so the callback's shared copies keep them alive.
  auto location = std::make_shared<std::string>();
  auto json = std::make_shared<bool>(false);
  auto check = std::make_shared<bool>(false);
  CLI::App* cmd = app.add_subcommand(
      "pollers", "Опросчики за последние 7 суток: где запущены, когда отзывались, чем заняты их линии");
  cmd->add_flag("--json", *json, "в формате JSON");
  cmd->add_flag("--check", *check,
                "проверка для наблюдения: код 53, если ни один опросчик не работает (молчит дольше 5 мин или "
                "остановлен)");
  AddRecordsOption(cmd, *location);
  cmd->callback([location, json, check, &status] {
    status = WithRecords(*location, [&](records::RecordsStore& store) { return ShowPollers(store, *json, *check); });
  });
}

}  // namespace kvarol::cli
