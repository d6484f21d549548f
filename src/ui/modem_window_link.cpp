#include "ui/modem_window_link.h"

#include <QEvent>

#include "ui/main_window.h"
#include "ui/qt_task_runner.h"
#include "ui/modem_terminal_dialog.h"
#include "ui/phone_line_dialog.h"

namespace kvarol {

ModemWindowLink::ModemWindowLink(RunState& state, SettingsRecord& record, MainWindow& main, PortOpener& opener,
                                 PhoneLineDialog& phone, ModemTerminalDialog& modConfig)
    : main_(main), params_(state, record) {
  call_ = std::make_unique<ModemCall>(state, record, main, main.Exchange(), opener, main.Runner(), clock_, sleeper_);
  terminal_ = std::make_unique<ModemTerminal>(state, main, main.Exchange(), opener, sleeper_, call_.get());
  main.Exchange().SetModemLink(call_.get());
  ModemHooks hooks;
  hooks.phoneButtonClick = [this](bool down) { call_->btnPhoneClick(down); };
  hooks.modemTimer = [this] { call_->TimerMTimer(); };
  hooks.checkBeforeConfig = [this] { return terminal_->ModConfigItemClick(); };
  hooks.hangUpForExit = [this] { call_->HangUpForExit(); };
  main.SetModemHooks(std::move(hooks));
  phone.Attach(&params_);
  modConfig.Attach(terminal_.get());
  main.installEventFilter(this);
}

// The main window is gone by now (the program destroys it first, so that
// the work it drains can still report here): nothing of it is touched.
ModemWindowLink::~ModemWindowLink() = default;

bool ModemWindowLink::eventFilter(QObject* watched, QEvent* event) {
  if (watched == &main_ && event->type() == QEvent::Close && call_->Busy()) {
    // The reception stops at its next byte; its ending hangs up and closes
    // the port before the window's own closing steps run.
    call_->CancelTransfer();
    main_.Runner().Drain();
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace kvarol
