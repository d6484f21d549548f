// `read --modem` and `values --modem`: the same readouts through a pair of
// modems, unattended. The line parameters come from "prm" in the current
// directory, overridden by options; the questions the window would ask are
// answered by --redial; the loop drives TimerM every 300 ms.
#pragma once

#include <CLI/CLI.hpp>
#include <atomic>
#include <memory>
#include <string>

#include "app/main_view.h"
#include "app/run_state.h"
#include "app/settings.h"
#include "app/commands.h"

namespace kvarol {
class ModemCall;
class SteadyLineClock;
}  // namespace kvarol

namespace kvarol::cli {

class ConsoleView;

// Exit statuses of the modem link (the others are those of the exchange).
inline constexpr int kExitModemSilent = 21;    // "Модем не отвечает"
inline constexpr int kExitNoLeasedLine = 22;   // "Модем не работает на выделенной линии"
inline constexpr int kExitNoPhone = 23;        // "Не указан номер телефона"
inline constexpr int kExitNoCity = 24;         // "Не указан код города"
inline constexpr int kExitNoInstrument = 25;   // "Прибор не отвечает"
inline constexpr int kExitAdapterSilent = 26;  // "Адаптер удаленного модема не отвечает"
inline constexpr int kExitModemNoData = 27;    // "Данные не поступают"
inline constexpr int kExitGaveUp = 28;         // a question answered "no": the call was given up
inline constexpr int kExitCallTimeout = 29;    // no connection within --call-timeout

// The exit status for an error text, modem texts included.
int ModemExitStatus(const std::string& text);

struct ModemCliOptions {
  bool modem = false;
  std::string phone;
  std::string city;
  bool trunk = false;
  int access = -1;  // 0..9 a digit for an outside line, 10 direct; -1: from "prm"
  bool tone = false;
  bool pulse = false;
  bool leased = false;
  int redial = 0;       // questions answered "yes" before giving up
  int callTimeoutS = 0; // 0: wait for the connection as long as it takes
  bool answer = false;  // values: wait for an incoming call instead of dialling
};

void AddModemOptions(CLI::App* cmd, ModemCliOptions& o, bool values);

// The settings record the modem uses: "prm" of `directory` when it holds a
// whole record (read only, never changed), else the defaults; then the
// options over it.
SettingsRecord ModemLineRecord(const std::string& directory, const ModemCliOptions& o);

// One modem call of the command line tool, on the exchange's port.
class ModemSession {
 public:
  ModemSession(RunState& state, ConsoleView& view, PortOpener& opener, TaskRunner& runner, WallClock& clock,
               ExchangeCommands& commands, const ModemCliOptions& options);
  ~ModemSession();

  // "Архив": call, transfer, report. The exit status.
  int Read(const std::atomic<bool>& interrupted);
  // "Текущие": until the call hands over to the values poll (-1, the poll
  // then runs as over a cable) or ends (its exit status).
  int StartValues(const std::atomic<bool>& interrupted);

 private:
  class AnsweringView;
  // TimerM every 300 ms while it runs; a status when the call was stopped
  // by the operator or by --call-timeout, else -1.
  int Drive(const std::atomic<bool>& interrupted);
  bool KindAllowed() const;

  RunState& state_;
  ConsoleView& console_;
  ExchangeCommands& commands_;
  ModemCliOptions options_;
  SettingsRecord record_;
  std::unique_ptr<AnsweringView> view_;
  std::unique_ptr<SteadyLineClock> sleeper_;
  std::unique_ptr<ModemCall> call_;
};

}  // namespace kvarol::cli
