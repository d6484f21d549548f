// Program start: the settings are loaded, then the five windows are made
// in their fixed order (main window, modem programming, telephone line,
// archive text, archive graph); only the main window is shown.
#pragma once

#include <QStringList>
#include <memory>
#include <string>

#include "app/run_state.h"
#include "app/settings.h"
#include "views/window/printing.h"

namespace kvarol {

class PortOpener;
class WindowDialogs;
class TKvarolForm;
class TModConfigForm;
class TPhoneForm;
class TSecondaryForm;
class TArGrForm;
class ModemWindowLink;

class Program {
 public:
  Program(const std::string& startDirectory, PortOpener& opener, WindowDialogs& dialogs, PrintDialogs& printDialogs);
  ~Program();

  // Shows the main window.
  void Show();

  const SettingsIo& SettingsLoad() const { return settingsIo_; }
  // Object names of the windows in the order they were made.
  const QStringList& CreationOrder() const { return created_; }

  RunState& State() { return state_; }
  PrinterHub& Printers() { return printers_; }
  TKvarolForm& Main() { return *main_; }
  TModConfigForm& ModConfig() { return *modConfig_; }
  TPhoneForm& Phone() { return *phone_; }
  TSecondaryForm& Text() { return *text_; }
  TArGrForm& Graph() { return *graph_; }

 private:
  RunState state_;
  SettingsRecord record_;
  SettingsIo settingsIo_;
  PrinterHub printers_;
  QStringList created_;
  // Destroyed in reverse: the archive windows go before the main window,
  // and the modem link outlives the main window whose work reports to it.
  std::unique_ptr<ModemWindowLink> modem_;
  std::unique_ptr<TKvarolForm> main_;
  std::unique_ptr<TModConfigForm> modConfig_;
  std::unique_ptr<TPhoneForm> phone_;
  std::unique_ptr<TSecondaryForm> text_;
  std::unique_ptr<TArGrForm> graph_;
};

}  // namespace kvarol
