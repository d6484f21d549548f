/*
 * Turns window events into changes of the shared run state and matching calls on the two view
 * interfaces, so that menu checks and state stay in step. Start fills the record and the state
 * before any window exists; WindowShown then shows the kind and port found there, and later
 * selections overwrite them. Close empties what the session held and only then saves, with
 * SaveSettings taking kind and port from the state.
 */
#include "app/shell.h"
#include "app/messages.h"

#include "app/readout_history.h"
#include "files/file_io.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kvarol {

SettingsIo Shell::Start(const std::string& startDirectory, SettingsRecord& record, RunState& state) {
  SettingsIo io = LoadSettings(startDirectory, record, state);
  state.HistoryDirectory = HistoryFolder();
  state.HistoryEnabled = LoadHistorySetting(startDirectory);
  return io;
}

void Shell::ApplyInitialMenus() {
  // The menu items follow the phase (the controller sets them); the view
  // starts with the text view checked.
  shell_.CheckTextView(true);
}

void Shell::WindowShown() {
  if (const InstrumentKind* k = FindInstrumentKind(state_.InstrumentType)) {
    state_.ArchiveSize = k->archiveSize;
    // A kind without a menu item (2) leaves the checks as they are.
    if (*k->caption) shell_.CheckInstrumentItem(k->kind);
    shell_.SetModemButtonEnabled(k->modemAllowed);
  }
  // A stored port outside 1..8 checks no item, and the state keeps the value as it is.
  if (state_.PortNumber >= 1 && state_.PortNumber <= 8) shell_.CheckPortItem(state_.PortNumber);
}

void Shell::SelectInstrument(int kind) {
  const InstrumentKind* k = FindInstrumentKind(kind);
  // Tested before the first assignment, so an unknown kind or one with an empty caption changes
  // neither state nor menu.
  if (!k || !*k->caption) return;
  state_.InstrumentType = k->kind;
  state_.ChosenInstrumentType.reset();
  state_.ArchiveSize = k->archiveSize;
  shell_.CheckInstrumentItem(kind);
  if (k->modemAllowed) {
    shell_.SetModemButtonEnabled(true);
  } else {
    // Releasing the button runs no click handler, so ModemMode has to be cleared here as well.
    shell_.ReleaseModemButton();
    state_.ModemMode = false;
    shell_.SetModemButtonEnabled(false);
  }
}

void Shell::SelectPort(int port) {
  if (port < 1 || port > 8) return;
  state_.PortNumber = static_cast<uint8_t>(port);
  shell_.CheckPortItem(port);
}

void Shell::ShowTextView() {
  shell_.CheckTextView(true);
  if (state_.BufferAllocated) view_.ShowArchiveWindow(ArchiveWindow::Text);
}

void Shell::ShowGraphView() {
  shell_.CheckTextView(false);
  view_.ShowArchiveWindow(ArchiveWindow::Graph);
}

std::vector<std::string> Shell::Close() {
  std::vector<std::string> problems;
  for (const std::string* path : {&state_.TextFilePath, &state_.DataFilePath}) {
    if (path->empty()) continue;
    // A file that is already gone (ENOENT) counts as deleted; after any other failure the loop
    // still goes on to the next path.
    if (::unlink(path->c_str()) != 0 && errno != ENOENT)
      problems.push_back("не удается удалить файл " + *path + ": " + SystemErrorText(errno));
  }
  state_.PortIsOpen = false;
  state_.ArchiveBuffer.clear();
  // clear() alone would keep the capacity, so the memory is asked back separately.
  state_.ArchiveBuffer.shrink_to_fit();
  state_.BufferAllocated = false;
  SettingsIo io = SaveSettings(record_, state_);
  if (!io.ok || !io.error.empty()) problems.push_back(io.error);
  if (!state_.StartDirectory.empty())
    if (std::string err = SaveHistorySetting(state_.StartDirectory, state_.HistoryEnabled); !err.empty())
      problems.push_back(err);
  return problems;
}

}  // namespace kvarol
