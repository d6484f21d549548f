// The main window's own logic: start-up, instrument and port selection,
// view toggles and the closing steps.
#include "app/shell.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "kit/scripted_port.h"
#include "kit/test_clocks.h"
#include "support/controller_rig.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;

class RecordingShellView : public ShellView {
 public:
  void CheckInstrumentItem(int kind) override { instrument = kind; }
  void CheckPortItem(int port) override { this->port = port; }
  void SetModemButtonEnabled(bool on) override { modemEnabled = on; }
  void ReleaseModemButton() override {
    modemDown = false;
    log.push_back("release");
  }
  void CheckTextView(bool text) override { textChecked = text; }

  // The form's initial checks: "ЗИВ-Р", "COM2", modem button enabled, up.
  int instrument = 1;
  int port = 2;
  bool modemEnabled = true;
  bool modemDown = false;
  bool textChecked = true;
  std::vector<std::string> log;
};

class ShellTest : public ::testing::Test {
 protected:
  ShellTest() : shell(state, record, view, shellView) {}

  void Start(const std::string& prm) {
    if (!prm.empty()) std::ofstream(dir.file("prm"), std::ios::binary) << prm;
    Shell::Start(dir.path(), record, state);
  }

  TempDir dir;
  RunState state;
  SettingsRecord record;
  RecordingView view;
  RecordingShellView shellView;
  Shell shell;
};

std::string Prm(uint8_t kind, uint8_t port) {
  std::string s(48, '\0');
  s[0] = static_cast<char>(kind);
  s[1] = static_cast<char>(port);
  s[8] = 10;  // AccessMode: dial directly
  return s;
}

TEST_F(ShellTest, WindowShownFollowsTheStoredKindAndPort) {
  struct Case {
    uint8_t kind, port;
    int checkedKind, checkedPort;
    uint16_t archiveSize;
    bool modemEnabled;
  };
  const Case cases[] = {
      {1, 1, 1, 1, 1026, true},   {2, 8, 1, 8, 32481, false}, {3, 2, 3, 2, 1026, true},
      {4, 5, 4, 5, 32589, false}, {5, 3, 5, 3, 1025, true},
      // Out of range: the form's initial checks stay and nothing changes.
      {9, 0, 1, 2, 1026, true},   {0, 9, 1, 2, 1026, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " port " << int(c.port));
    state = RunState();
    shellView = RecordingShellView();
    fs::remove(dir.file("prm"));
    Start(Prm(c.kind, c.port));
    shell.WindowShown();
    EXPECT_EQ(shellView.instrument, c.checkedKind);
    EXPECT_EQ(shellView.port, c.checkedPort);
    EXPECT_EQ(state.ArchiveSize, c.archiveSize);
    EXPECT_EQ(shellView.modemEnabled, c.modemEnabled);
    // The stored port is kept even when no item shows it.
    EXPECT_EQ(state.PortNumber, c.port);
  }
}

TEST_F(ShellTest, TheStartRowEnablesOnlyTheOpeningAndReadoutCommands) {
  auto line = std::make_shared<LineScript>();
  ScriptedOpener opener(line);
  ManualClock clock;
  FixedClock wallClock{LocalTime{}};
  ControllerRig<> rig(opener, clock, wallClock);
  rig.view.enabled.fill(true);
  rig.view.cancel = true;
  rig.view.settings = false;
  rig.controller->RefreshMenus();
  const bool expected[kMenuItemCount] = {true, false, false, true, false, false, true, true, false, false, false};
  for (int i = 0; i < kMenuItemCount; ++i) EXPECT_EQ(rig.view.enabled[i], expected[i]) << MenuItemName(MenuItem(i));
  EXPECT_FALSE(rig.view.cancel);
  EXPECT_TRUE(rig.view.settings);
  shell.ApplyInitialMenus();
  EXPECT_TRUE(shellView.textChecked);
}

TEST_F(ShellTest, SelectingAnInstrumentSetsKindSizeAndModemButton) {
  Start("");
  shell.WindowShown();
  state.ModemMode = true;
  shellView.modemDown = true;

  // The portable flowmeter lets the button up without a click and clears
  // the modem mode; a flowmeter after it enables the button but leaves it up.
  shell.SelectInstrument(4);
  EXPECT_EQ(state.InstrumentType, 4);
  EXPECT_EQ(state.ArchiveSize, 32589);
  EXPECT_FALSE(state.ModemMode);
  EXPECT_FALSE(shellView.modemDown);
  EXPECT_FALSE(shellView.modemEnabled);

  shell.SelectInstrument(1);
  EXPECT_EQ(shellView.instrument, 1);
  EXPECT_EQ(state.ArchiveSize, 1026);
  EXPECT_TRUE(shellView.modemEnabled);
  EXPECT_FALSE(shellView.modemDown);

  // Enabling keeps the modem mode as it is for kinds 1, 3 and 5.
  state.ModemMode = true;
  shellView.log.clear();
  shell.SelectInstrument(5);
  EXPECT_TRUE(state.ModemMode);
  EXPECT_EQ(state.ArchiveSize, 1025);
  EXPECT_TRUE(shellView.log.empty());

  // Changing the kind closes no port.
  state.PortIsOpen = true;
  shell.SelectInstrument(3);
  EXPECT_TRUE(state.PortIsOpen);

  shell.SelectPort(7);
  EXPECT_EQ(state.PortNumber, 7);
  EXPECT_EQ(shellView.port, 7);
}

TEST_F(ShellTest, ViewTogglesShowOneWindowAndCloseTheOther) {
  shell.ShowTextView();
  EXPECT_TRUE(shellView.textChecked);
  EXPECT_TRUE(view.shown.empty()) << "no report loaded: nothing to show";

  shell.ShowGraphView();
  EXPECT_FALSE(shellView.textChecked);
  EXPECT_EQ(view.shown, "graph");

  state.BufferAllocated = true;
  shell.ShowTextView();
  EXPECT_TRUE(shellView.textChecked);
  EXPECT_EQ(view.shown, "text");
}

// The exit's hang-up ("AT H0 S0=0") is due only when a call may be in
// progress on the open line.
TEST(ExitHangUp, DueOnlyWhileACallMayBeInProgress) {
  struct Case {
    const char* name;
    bool portOpen, modemMode, autoAnswer, connected, connecting;
    bool hangUp;
  };
  const Case cases[] = {
      {"no port", false, true, true, true, true, false},
      {"direct link", true, false, false, true, false, false},
      {"modem button down, no call", true, true, false, false, false, false},
      {"auto-answer armed", true, true, true, false, false, true},
      {"connecting", true, true, false, false, true, true},
      {"connected", true, true, false, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunState s;
    s.PortIsOpen = c.portOpen;
    s.ModemMode = c.modemMode;
    s.AutoAnswer = c.autoAnswer;
    s.ModemConnected = c.connected;
    s.ModemConnecting = c.connecting;
    EXPECT_EQ(CallMayBeInProgress(s), c.hangUp);
  }
}

TEST_F(ShellTest, ClosingDeletesWorkingFilesAndWritesSettings) {
  Start("");
  std::ofstream(state.TextFilePath) << "stale";
  std::ofstream(state.DataFilePath) << "stale";
  state.PortIsOpen = true;
  state.ArchiveBuffer.assign(100, 1);
  state.BufferAllocated = true;
  state.InstrumentType = 5;
  state.PortNumber = 6;

  EXPECT_TRUE(shell.Close().empty());
  EXPECT_FALSE(state.PortIsOpen);
  EXPECT_FALSE(fs::exists(state.TextFilePath));
  EXPECT_FALSE(fs::exists(state.DataFilePath));
  EXPECT_TRUE(state.ArchiveBuffer.empty());
  EXPECT_FALSE(state.BufferAllocated);
  ASSERT_EQ(fs::file_size(dir.file("prm")), 48u);
  std::ifstream in(dir.file("prm"), std::ios::binary);
  EXPECT_EQ(in.get(), 5);
  EXPECT_EQ(in.get(), 6);
}

TEST_F(ShellTest, ClosingGoesOnWhateverFails) {
  Start("");
  // A working file that cannot be deleted and a settings file that cannot
  // be written: both are reported, neither stops the closing.
  fs::create_directory(state.TextFilePath);
  std::ofstream(state.TextFilePath + "/x") << "x";
  fs::create_directory(dir.file("prm"));
  std::ofstream(dir.file("prm") + "/x") << "x";
  std::ofstream(state.DataFilePath) << "stale";
  state.PortIsOpen = true;
  auto problems = shell.Close();
  EXPECT_EQ(problems.size(), 2u);
  EXPECT_FALSE(state.PortIsOpen);
  EXPECT_FALSE(fs::exists(state.DataFilePath));
}

}  // namespace
}  // namespace kvarol
