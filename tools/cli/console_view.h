// The window's side of the command logic on a terminal: errors and the
// status line go to standard error, the progress bar is drawn there when
// it is a terminal, each value frame is printed on standard output, and
// the questions of a call are answered from --redial.
#pragma once

#include <string>

#include "app/main_view.h"
#include "serial/port.h"
#include "serial/status.h"
#include "exit_status.h"

namespace kvarol::cli {

class ConsoleView : public MainView {
 public:
  // `printValues`: each value frame as a line "Q<TAB>Y<TAB>progress".
  // `yes`: questions answered "yes" before the first "no".
  ConsoleView(bool showProgress, bool printValues, int yes);

  void SetItemEnabled(MenuItem, bool) override {}
  bool TextViewChecked() const override { return true; }
  void ShowError(const std::string& text) override;
  bool Ask(const std::string& text) override;
  void SetStatus(const std::string& text) override;
  void SetValueLabels(const std::string& q, const std::string& y) override;
  void SetProgress(int position) override;
  void SetCursor(CursorShape) override {}
  void ShowArchiveWindow(ArchiveWindow) override {}
  void CloseArchiveWindows() override {}

  int valuesShown = 0;
  // --count: frames past this many are not printed (0: no limit). The
  // poll is stopped once it is reached, but frames the worker had already
  // posted by then still arrive.
  int valuesLimit = 0;
  // A value line could not be written to standard output (a full disk, a
  // closed pipe); nothing more is printed.
  bool outputFailed = false;
  int outputError = 0;  // its errno

 private:
  void EndProgressLine();

  bool showProgress_;
  bool printValues_;
  int yes_;
  int progress_ = 0;
  int drawn_ = -1;
};


}  // namespace kvarol::cli
