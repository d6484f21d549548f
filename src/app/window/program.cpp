/*
 * Owns the run's state and windows and connects them. Settings load first, since the windows are
 * built on state and record. The main window receives pointers to the others once all exist, and
 * the modem link comes last because it needs three finished windows.
 */
#include "app/window/program.h"

#include "app/shell.h"
#include "app/window/dialogs.h"
#include "app/window/main_window.h"
#include "app/window/modem_forms.h"
#include "modem/window/modem_window_link.h"
#include "views/window/graph_window.h"
#include "views/window/text_window.h"

namespace kvarol {

Program::Program(const std::string& startDirectory, PortOpener& opener, WindowDialogs& dialogs,
                 PrintDialogs& printDialogs)
    : printers_(printDialogs) {
  settingsIo_ = Shell::Start(startDirectory, record_, state_);
  auto made = [this](QObject& o) { created_ << o.objectName(); };
  main_ = std::make_unique<TKvarolForm>(state_, record_, opener, dialogs);
  made(*main_);
  modConfig_ = std::make_unique<TModConfigForm>();
  made(*modConfig_);
  phone_ = std::make_unique<TPhoneForm>();
  made(*phone_);
  text_ = std::make_unique<TSecondaryForm>(state_, printers_, dialogs);
  made(*text_);
  graph_ = std::make_unique<TArGrForm>(state_, printers_, dialogs);
  made(*graph_);
  main_->AttachWindows(text_.get(), graph_.get(), phone_.get(), modConfig_.get());
  modem_ = std::make_unique<ModemWindowLink>(state_, record_, *main_, opener, *phone_, *modConfig_);
}

// Members are destroyed in reverse order, so the other windows go before the main one; detaching
// them first leaves it no dangling pointers.
Program::~Program() {
  // The main window finishes its work first; the others only look at it.
  if (main_) main_->AttachWindows(nullptr, nullptr, nullptr, nullptr);
}

void Program::Show() { main_->show(); }

}  // namespace kvarol
