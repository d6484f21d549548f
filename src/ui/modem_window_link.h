// Plugs the modem link into the window program: the call sequence behind
// the modem button and TimerM, the telephone line dialog's logic, and the
// modem programming terminal, all on the main window's one port.
#pragma once

#include <QObject>
#include <memory>

#include "app/run_state.h"
#include "app/settings.h"
#include "app/modem_call.h"
#include "app/modem_terminal.h"
#include "app/phone_params.h"
#include "serial/modem_io.h"

namespace kvarol {

class PortOpener;
class MainWindow;
class PhoneLineDialog;
class ModemTerminalDialog;

class ModemWindowLink : public QObject {
  Q_OBJECT

 public:
  ModemWindowLink(RunState& state, SettingsRecord& record, MainWindow& main, PortOpener& opener, PhoneLineDialog& phone,
                  ModemTerminalDialog& modConfig);
  ~ModemWindowLink() override;

  ModemCall& Call() { return *call_; }

 protected:
  // Closing the main window stops a reception over the modem first.
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  MainWindow& main_;
  SteadyLineClock sleeper_;
  SystemWallClock clock_;
  PhoneParams params_;
  std::unique_ptr<ModemCall> call_;
  std::unique_ptr<ModemTerminal> terminal_;
};

}  // namespace kvarol
