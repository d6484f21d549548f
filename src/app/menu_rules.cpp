#include "app/menu_rules.h"

namespace kvarol {
namespace {

using M = MenuItem;

void Set(MenuState& s, std::initializer_list<MenuItem> items, bool on) {
  for (MenuItem i : items) s.items[static_cast<size_t>(i)] = on;
}

// The menu while the line is idle, by what the working files hold.
MenuState ForLoaded(Loaded loaded, bool text) {
  MenuState s;
  if (text) {
    // A text file can only be opened over no data or a stored archive
    // without report, whose saving and closing stay on.
    Set(s, {M::SaveTextAs, M::CloseText, M::ShowText}, true);
    if (loaded == Loaded::StoredArchive) Set(s, {M::SaveDataAs, M::CloseData}, true);
    return s;
  }
  switch (loaded) {
    case Loaded::Nothing:
      Set(s, {M::OpenData, M::OpenText, M::ReadArchive, M::StartValues}, true);
      break;
    case Loaded::StoredArchive:
      // Stored, before its report (and so when the report fails).
      Set(s, {M::SaveDataAs, M::CloseData, M::OpenText, M::ReadArchive, M::StartValues}, true);
      break;
    case Loaded::ReceivedArchive:
      Set(s, {M::SaveDataAs, M::CloseData, M::SaveTextAs, M::ShowText, M::ShowGraph}, true);
      break;
    case Loaded::OpenedArchive:
      Set(s, {M::CloseData, M::SaveTextAs, M::ShowText, M::ShowGraph}, true);
      break;
  }
  return s;
}

}  // namespace

void ApplyFileChange(Phase& phase, FileChange change) {
  switch (change) {
    case FileChange::DataOpened:
      phase.loaded = Loaded::OpenedArchive;
      break;
    case FileChange::DataClosed:
      phase.loaded = Loaded::Nothing;
      phase.text = false;
      break;
    case FileChange::TextOpened:
      phase.text = true;
      break;
    case FileChange::TextClosed:
      phase.text = false;
      break;
  }
}

MenuState MenusFor(const Phase& phase) {
  MenuState s = ForLoaded(phase.loaded, phase.text);
  switch (phase.activity) {
    case Activity::Idle:
      break;
    case Activity::Answering:
      // The modem waits for a call (the modem button ends the wait): the
      // line is taken, so nothing that needs it can start.
      Set(s, {M::ReadArchive, M::StartValues}, false);
      s.lineFree = false;
      break;
    case Activity::ReceivingArchive:
      s.items.fill(false);
      s.settings = false;
      s.cancel = true;
      s.lineFree = false;
      break;
    case Activity::Calling:
      Set(s, {M::OpenData, M::OpenText, M::ReadArchive, M::StartValues}, false);
      s.cancel = true;
      s.lineFree = false;
      break;
    case Activity::ValuesDirect:
      s.items.fill(false);
      s.items[static_cast<size_t>(M::StopValues)] = true;
      s.cancel = true;
      s.lineFree = false;
      break;
    case Activity::ValuesOverModem:
      Set(s, {M::OpenData, M::OpenText, M::ReadArchive, M::StartValues}, false);
      s.items[static_cast<size_t>(M::StopValues)] = true;
      s.cancel = true;
      s.lineFree = false;
      break;
    case Activity::Stopping:
      Set(s, {M::OpenData, M::OpenText, M::ReadArchive, M::StartValues, M::StopValues}, false);
      s.lineFree = false;
      break;
    case Activity::ModemCheck:
      Set(s, {M::ReadArchive, M::StartValues}, false);
      s.lineFree = false;
      break;
    case Activity::Opening:
      // The file items stay as they were until the exchange's first step
      // is done; the line is taken, and Esc already stops it.
      Set(s, {M::ReadArchive, M::StartValues}, false);
      s.lineFree = false;
      s.cancel = true;
      break;
  }
  s.exportCsv = s[M::SaveDataAs];
  return s;
}

}  // namespace kvarol
