// Program start: the settings are loaded, then the five windows are made
// in their fixed order (main window, modem programming, telephone line,
// archive text, archive graph); only the main window is shown.
#pragma once

#include <QStringList>
#include <memory>
#include <string>

#include "app/run_state.h"
#include "app/phone_params.h"
#include "app/settings.h"
#include "files/file_io.h"
#include "ui/printing.h"

namespace kvarol {

class PortOpener;
class WindowDialogs;
class MainWindow;
class ModemTerminalDialog;
class PhoneLineDialog;
class ReportTextWindow;
class ArchiveGraphWindow;

class Program {
 public:
  Program(const std::string& startDirectory, PortOpener& opener, WindowDialogs& dialogs, PrintDialogs& printDialogs);
  ~Program();

  // The program as it starts: the start directory's lock is taken before
  // anything in the directory is read, and kept while the program runs.
  // When another program holds it, the operator is told and nothing is
  // made (nullptr); nothing in the directory is touched.
  static std::unique_ptr<Program> Start(const std::string& startDirectory, PortOpener& opener,
                                        WindowDialogs& dialogs, PrintDialogs& printDialogs);

  // Shows the main window.
  void Show();

  const SettingsIo& SettingsLoad() const { return settingsIo_; }
  // Object names of the windows in the order they were made.
  const QStringList& CreationOrder() const { return created_; }

  RunState& State() { return state_; }
  PrinterHub& Printers() { return printers_; }
  MainWindow& Main() { return *main_; }
  ModemTerminalDialog& ModemTerminal() { return *modemTerminal_; }
  PhoneLineDialog& Phone() { return *phone_; }
  ReportTextWindow& Text() { return *text_; }
  ArchiveGraphWindow& Graph() { return *graph_; }

 private:
  std::unique_ptr<StartDirectoryLock> lock_;
  RunState state_;
  SettingsRecord record_;
  SettingsIo settingsIo_;
  std::unique_ptr<PhoneParams> phoneParams_;
  PrinterHub printers_;
  QStringList created_;
  // Destroyed in reverse: the other windows go before the main window,
  // whose line they use.
  std::unique_ptr<MainWindow> main_;
  std::unique_ptr<ModemTerminalDialog> modemTerminal_;
  std::unique_ptr<PhoneLineDialog> phone_;
  std::unique_ptr<ReportTextWindow> text_;
  std::unique_ptr<ArchiveGraphWindow> graph_;
};

}  // namespace kvarol
