// `read` and `values`: the direct archive readout and the current values,
// run by the same command logic as the window, on a port given by name
// ("COM3" through the port map of the current directory) or by path.
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <thread>

#include "app/run_state.h"
#include "app/settings.h"
#include "commands.h"
#include "console_view.h"
#include "modem_cmds.h"
#include "app/commands.h"
#include "serial/com_port.h"

namespace kvarol::cli {
namespace {

std::atomic<bool> gInterrupted{false};
// The command object the signal handler may cancel; null when there is none. RunRead sets it for
// the length of the readout, while RunValues leaves it null and relies on `gInterrupted` alone.
ExchangeCommands* gCommands = nullptr;

// The flag is raised before the cancel, so code that resumes because of the cancel already sees
// the interruption.
void OnInterrupt(int) {
  gInterrupted = true;
  if (gCommands) gCommands->CancelReception();
}

void InstallInterruptHandler() {
  struct sigaction sa{};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

struct ExchangeOptions {
  int kind = 3;
  std::string port;
  int timeoutMs = 0;
};

// The parser keeps references to the fields of `o` and fills them later, so `o` must live until
// parsing is over.
void AddExchangeOptions(CLI::App* cmd, ExchangeOptions& o) {
  cmd->add_option("--kind", o.kind, "вид прибора: 1 ЗИВ-Р, 3 ВЕРТИ, 4 ВЕРТИ порт., 5 ЗИВ-АС")
      ->required()
      ->check(CLI::IsMember({1, 2, 3, 4, 5}));
  cmd->add_option("--port", o.port, "порт: COM1..COM8 (через файл ports) или путь к устройству")->required();
  cmd->add_option("--timeout-ms", o.timeoutMs, "время ожидания байта, мс (обычно 3000)")
      ->check(CLI::Range(1, 600000));
}

// Falls back to the path as given when it cannot be made absolute, and leaves the error to whoever
// opens it.
std::string Absolute(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::absolute(path, ec);
  return ec ? path : p.string();
}

// Resolves the port; prints the reason and returns false when it cannot.
bool Resolve(const ExchangeOptions& o, std::string& device) {
  ResolvedPort r = ResolvePortName(o.port, CurrentDirectory());
  if (r.device.empty()) {
    std::cerr << "Ошибка: " << (r.error.empty() ? "неверное имя порта " + o.port : r.error) << std::endl;
    return false;
  }
  device = r.device;
  return true;
}

void SelectKind(RunState& st, int kind) {
  st.InstrumentType = uint8_t(kind);
  st.ArchiveSize = ArchiveSizeForKind(kind);
  st.StartDirectory = CurrentDirectory();
}

// Runs one readout to its end and turns what the view collected into an exit status. The cable job
// goes through `commands`, the modem job through a ModemSession built over the same state, view
// and runner.
int RunRead(const ExchangeOptions& o, const std::string& output, const std::string& report,
            const ModemCliOptions& m) {
  std::string device;
  if (!Resolve(o, device)) return kExitOpenPort;
  RunState st;
  SelectKind(st, o.kind);
  st.DataFilePath = Absolute(output);
  std::string tempReport;
  if (!report.empty()) {
    st.TextFilePath = Absolute(report);
  } else {
    // The report is still generated (it checks the file), then dropped.
    tempReport = st.DataFilePath + ".report-XXXXXX";
    // mkstemp replaces the X's in the string itself and creates the file, so the name is taken at
    // once. The descriptor is closed because just the name is handed on.
    int fd = ::mkstemp(tempReport.data());
    if (fd >= 0) ::close(fd);
    st.TextFilePath = tempReport;
  }
  ConsoleView view(true);
  DeviceOpener opener(device, o.timeoutMs);
  SyncRunner runner;
  SystemWallClock clock;
  ExchangeCommands commands(st, view, opener, runner, clock);
  // Set before the handler is installed, so the first signal it catches already finds the object
  // to cancel.
  gCommands = &commands;
  InstallInterruptHandler();
  // Declared after the objects it is given, so it is destroyed before them.
  std::unique_ptr<ModemSession> modem;
  // -1 means that no modem session ran; a status of 0 or more from the session is final and skips
  // the checks below.
  int modemStatus = -1;
  if (m.modem) {
    modem = std::make_unique<ModemSession>(st, view, opener, runner, clock, commands, m);
    modemStatus = modem->Read(gInterrupted);
  } else {
    commands.RecArItemClick();
  }
  // Cleared while `commands` still exists: a signal that comes later must not reach a destroyed
  // object.
  gCommands = nullptr;
  if (!tempReport.empty()) ::unlink(tempReport.c_str());
  if (modemStatus >= 0) return modemStatus;
  // Looked at before the errors, so an interrupted readout reports the interruption even if the
  // view also holds a message.
  if (gInterrupted) {
    std::cerr << "Прием прерван" << std::endl;
    return kExitInterrupted;
  }
  if (!view.errors.empty()) {
    return ExitStatusForMessage(view.errors.back());
  }
  return kExitOk;
}

// Starts the poll, then drives its timer from this loop instead of a window's. The loop ends when
// the view's timer is switched off, on a signal, on an error or after `count` good values.
int RunValues(const ExchangeOptions& o, int count, int intervalMs, const ModemCliOptions& m) {
  std::string device;
  if (!Resolve(o, device)) return kExitOpenPort;
  RunState st;
  SelectKind(st, o.kind);
  ConsoleView view(false);
  DeviceOpener opener(device, o.timeoutMs);
  SyncRunner runner;
  SystemWallClock clock;
  ExchangeCommands commands(st, view, opener, runner, clock);
  InstallInterruptHandler();
  std::unique_ptr<ModemSession> modem;
  if (m.modem) {
    // Once connected, the poll below runs over the modem link.
    modem = std::make_unique<ModemSession>(st, view, opener, runner, clock, commands, m);
    // A negative result means the link is up and the poll can go on; 0 or more is the exit status
    // to leave with.
    if (int s = modem->StartValues(gInterrupted); s >= 0) return s;
  } else {
    commands.RecValItemClick();
  }
  if (!view.errors.empty()) return ExitStatusForMessage(view.errors.back());
  int good = 0;
  // The ticks follow a schedule of absolute times, so the time spent in a tick does not add to the
  // period.
  auto next = std::chrono::steady_clock::now();
  while (view.valuesTimer && !gInterrupted) {
    next += std::chrono::milliseconds(intervalMs);
    std::this_thread::sleep_until(next);
    if (gInterrupted) break;
    // Emptied before the tick, so text found afterwards comes from this tick and an old value is
    // not printed or counted twice.
    view.y.clear();
    commands.TimerTimer();
    if (!view.errors.empty()) return ExitStatusForMessage(view.errors.back());
    if (!view.y.empty()) {
      std::cout << view.q << '\t' << view.y << '\t' << view.progress << std::endl;
      // `good` is advanced only when a limit is set; with 0 the poll goes on until something else
      // stops it.
      if (count > 0 && ++good >= count) break;
    }
    // A tick that ran longer than the interval is not made up for.
    auto now = std::chrono::steady_clock::now();
    // With a period of 1000 ms, a tick due at 1000 that ends at 3500 moves the schedule to 3500.
    // The next tick comes at 4500, not at once for the missed 2000 and 3000.
    if (next < now) next = now;
  }
  commands.RecEndItemClick();
  return gInterrupted ? kExitInterrupted : kExitOk;
}

}  // namespace

void RegisterReadCommand(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand("read", "прочитать архив прибора по кабелю или через модемы (--modem)");
  // Each option block is shared with the callback, which runs after this function has returned.
  auto o = std::make_shared<ExchangeOptions>();
  auto output = std::make_shared<std::string>();
  auto report = std::make_shared<std::string>();
  auto m = std::make_shared<ModemCliOptions>();
  AddExchangeOptions(cmd, *o);
  cmd->add_option("-o,--output", *output, "файл данных (.dat)")->required();
  cmd->add_option("--report", *report, "файл отчета (.txt)");
  AddModemOptions(cmd, *m, false);
  cmd->callback([&status, o, output, report, m] { status = RunRead(*o, *output, *report, *m); });
}

void RegisterValuesCommand(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand("values", "принимать текущие значения раз в секунду");
  auto o = std::make_shared<ExchangeOptions>();
  auto count = std::make_shared<int>(0);
  auto interval = std::make_shared<int>(1000);
  AddExchangeOptions(cmd, *o);
  cmd->add_option("--count", *count, "остановиться после N принятых значений (0: до Ctrl+C)")
      ->check(CLI::NonNegativeNumber);
  cmd->add_option("--interval-ms", *interval, "период опроса, мс")->check(CLI::Range(1, 60000));
  auto m = std::make_shared<ModemCliOptions>();
  AddModemOptions(cmd, *m, true);
  cmd->callback([&status, o, count, interval, m] { status = RunValues(*o, *count, *interval, *m); });
}

}  // namespace kvarol::cli
