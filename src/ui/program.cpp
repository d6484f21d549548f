#include "ui/program.h"

#include <QScreen>
#include <iostream>

#include "app/messages.h"

#include "app/shell.h"
#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/modem_dialogs.h"
#include "ui/archive_graph_window.h"
#include "ui/report_text_window.h"

namespace kvarol {

Program::Program(const std::string& startDirectory, PortOpener& opener, WindowDialogs& dialogs,
                 PrintDialogs& printDialogs)
    : printers_(printDialogs) {
  settingsIo_ = Shell::Start(startDirectory, record_, state_);
  auto made = [this](QObject& o) { created_ << o.objectName(); };
  main_ = std::make_unique<MainWindow>(state_, record_, opener, dialogs);
  made(*main_);
  modemTerminal_ = std::make_unique<ModemTerminalDialog>();
  made(*modemTerminal_);
  phone_ = std::make_unique<PhoneLineDialog>();
  made(*phone_);
  text_ = std::make_unique<ReportTextWindow>(state_, printers_, dialogs);
  made(*text_);
  graph_ = std::make_unique<ArchiveGraphWindow>(state_, printers_, dialogs);
  made(*graph_);
  main_->AttachWindows(text_.get(), graph_.get(), phone_.get(), modemTerminal_.get());
  main_->AttachPrinters(&printers_);
  phoneParams_ = std::make_unique<PhoneParams>(state_, record_);
  phone_->Attach(phoneParams_.get());
  modemTerminal_->Attach(&main_->Line());
}

std::unique_ptr<Program> Program::Start(const std::string& startDirectory, PortOpener& opener,
                                       WindowDialogs& dialogs, PrintDialogs& printDialogs) {
  auto lock = std::make_unique<StartDirectoryLock>();
  switch (lock->Acquire(startDirectory)) {
    case StartDirectoryLock::Result::Held: break;
    case StartDirectoryLock::Result::Busy:
      dialogs.Error(nullptr, QString::fromUtf8(file_msg::kAlreadyRunning));
      return nullptr;
    case StartDirectoryLock::Result::Failed:
      // A directory where no lock file can be made (read-only, say) still
      // lets the program start, as it always has; the operator hears why
      // there is no protection.
      std::cerr << "kvarol232: не удается создать файл " << startDirectory << "/" << kStartLockFileName << ": "
                << SystemErrorText(lock->error()) << "\n";
      lock.reset();
      break;
  }
  auto program = std::make_unique<Program>(startDirectory, opener, dialogs, printDialogs);
  program->lock_ = std::move(lock);
  return program;
}

Program::~Program() {
  // The main window finishes its work first; the others only look at it.
  if (main_) main_->AttachWindows(nullptr, nullptr, nullptr, nullptr);
}

void Program::Show() {
  // Centred on the screen it opens on.
  if (QScreen* screen = main_->screen()) {
    QRect frame = main_->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    main_->move(frame.topLeft());
  }
  main_->show();
}

}  // namespace kvarol
