// The modem programming dialog without the window: opening the port and
// checking that a modem answers, sending a typed command line and
// collecting the modem's answer until the line is silent for 300 ms.
#pragma once

#include <string>
#include <string_view>

#include "app/commands.h"
#include "app/main_view.h"
#include "app/run_state.h"
#include "serial/modem_io.h"
#include "modem/terminal_job.h"
#include "serial/port.h"

namespace kvarol {


class ModemTerminal {
 public:
  ModemTerminal(RunState& state, MainView& view, ExchangeCommands& commands, PortOpener& opener, LineClock& sleeper,
                const ModemLink* modem = nullptr)
      : state_(state), view_(view), commands_(commands), opener_(opener), sleeper_(sleeper), modem_(modem) {}

  // "настройка модема": true when the dialog is to be shown. Refused
  // (false, nothing touched) while an exchange is using the port.
  bool ModConfigItemClick();

  struct Answer {
    std::string text;          // the bytes received; every CR, LF or CR LF is one "\n"
    bool closeDialog = false;  // the line failed: the port is closed
  };
  // "ввод команды": the line (without its carriage return) goes out; an
  // empty line sends the escape sequence instead.
  Answer btnSendClick(std::string_view commandLine);

  // The dialog closes: so does the port it opened. A port that a receive
  // command has opened since belongs to that command and stays open.
  void FormClose();

 private:
  RunState& state_;
  MainView& view_;
  ExchangeCommands& commands_;
  PortOpener& opener_;
  LineClock& sleeper_;
  const ModemLink* modem_;
  const Port* own_ = nullptr;  // the port this dialog opened
};


}  // namespace kvarol
