// A whole window program in a start directory of its own, with scripted
// dialogs and a PDF printer, as the tests drive it.
#pragma once

#include <gtest/gtest.h>

#include <QAction>
#include <filesystem>
#include <memory>

#include "ui/main_window.h"
#include "ui/program.h"
#include "gui/gui_support.h"
#include "serial/com_port.h"
#include "support/temp_dir.h"
#include "ui/archive_graph_window.h"
#include "ui/report_text_window.h"

namespace kvarol {

class ProgramTest : public ::testing::Test {
 protected:
  ~ProgramTest() override {
    // The program goes before the directory it started in.
    program.reset();
  }

  // Starts the program; `prm`, when given, is the settings file found.
  void Start(const std::string& prm = {}) {
    if (!prm.empty()) WriteFile("prm", prm);
    opener = std::make_unique<PosixPortOpener>(dir.path());
    program = Program::Start(dir.path(), *opener, dialogs, prints);
    ASSERT_TRUE(program) << (dialogs.errors.empty() ? "" : dialogs.errors[0]);
    program->Show();
  }

  MainWindow& Main() { return program->Main(); }
  RunState& State() { return program->State(); }
  void Click(MenuItem item) {
    ASSERT_TRUE(Main().Item(item)->isEnabled()) << "item " << int(item) << " is disabled";
    Main().Item(item)->trigger();
  }

  // The menu row in the order of the enabling table: OD SD CD OT ST CT RA
  // RV RE AT AG, 1 for enabled.
  std::string Row() {
    std::string s;
    for (int i = 0; i < kMenuItemCount; ++i) s += Main().Item(MenuItem(i))->isEnabled() ? '1' : '0';
    return s;
  }

  void WriteFile(const std::string& name, const std::string& data) { kvarol::WriteFile(dir.file(name), data); }

  TempDir dir;
  ScriptedDialogs dialogs;
  PdfPrintDialogs prints;
  std::unique_ptr<PosixPortOpener> opener;
  std::unique_ptr<Program> program;
};

// A 48-byte settings record with kind and port.
inline std::string Prm(uint8_t kind, uint8_t port) {
  std::string s(48, '\0');
  s[0] = static_cast<char>(kind);
  s[1] = static_cast<char>(port);
  s[8] = 10;
  return s;
}

}  // namespace kvarol
