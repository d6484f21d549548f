// The main window's own logic without the window: what it does when it is
// shown, the instrument and port selection, the view toggles and the steps
// of closing. The window forwards its events here.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "app/main_view.h"
#include "app/run_state.h"
#include "app/settings.h"

namespace kvarol {

// What the shell sets on the window beyond MainView.
class ShellView {
 public:
  virtual ~ShellView() = default;
  // Checks the "Прибор" item of kind 1, 3, 4 or 5 (the group unchecks the rest).
  virtual void CheckInstrumentItem(int kind) = 0;
  // Checks the "Порт" item COM1..COM8.
  virtual void CheckPortItem(int port) = 0;
  virtual void SetModemButtonEnabled(bool enabled) = 0;
  // Lets the modem button up without running its click handler.
  virtual void ReleaseModemButton() = 0;
  // Puts the check mark on "Архив-текст" (true) or "Архив-график" (false).
  virtual void CheckTextView(bool text) = 0;
};

class Shell {
 public:
  Shell(RunState& state, SettingsRecord& record, MainView& view, ShellView& shellView)
      : state_(state), record_(record), view_(view), shell_(shellView) {}

  // Loads "prm" from the start directory into the record and the run state
  // (before any window exists).
  static SettingsIo Start(const std::string& startDirectory, SettingsRecord& record, RunState& state);

  // The view as the window starts: the text view checked.
  void ApplyInitialMenus();
  // Window shown: the checks of the stored kind and port, the archive size
  // and the modem button of the kind.
  void WindowShown();

  // "Прибор": kinds 1, 3, 4, 5.
  void SelectInstrument(int kind);
  // "Порт": COM1..COM8.
  void SelectPort(int port);

  // "Архив-текст" and "Архив-график".
  void ShowTextView();
  void ShowGraphView();

  // The closing steps after the controller has released the line (a call
  // that may be in progress hung up, the port closed): working files
  // deleted, the archive buffer released, "prm" written. Nothing here asks
  // or stops the closing; the problems met are returned (the window prints
  // them, it shows no message on its way out).
  std::vector<std::string> Close();

 private:
  RunState& state_;
  SettingsRecord& record_;
  MainView& view_;
  ShellView& shell_;
};

}  // namespace kvarol
