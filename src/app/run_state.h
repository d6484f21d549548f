// Shared state of one program run and the instrument-kind table.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "archive/instrument_kind.h"
#include "archive/report_types.h"

namespace kvarol {

// The kind table's values for the run state (unknown kinds as the table
// says).
inline uint16_t ArchiveSizeForKind(int kind) { return KindInfo(kind).archiveSize; }
inline uint32_t ReadoutBaudForKind(int kind) { return KindInfo(kind).readoutBaud; }
inline uint8_t ArchiveRequestForKind(int kind) { return KindInfo(kind).archiveRequest; }
inline bool ModemAllowedForKind(int kind) { return KindInfo(kind).modemAllowed; }

// Variables that every part of the program shares during a run. The serial
// port itself is owned by the exchange layer; PortIsOpen mirrors it.
struct RunState {
  uint8_t InstrumentType = 3;
  uint8_t PortNumber = 2;
  uint16_t ArchiveSize = kDefaultArchiveSize;

  bool ModemMode = false;
  bool AutoAnswer = false;
  bool ModemConnecting = false;
  bool ModemConnected = false;

  bool PortIsOpen = false;
  char AccessDigit = '\0';

  uint8_t InstrumentIdCode = 0;
  float FullScaleLevel = 0.0f;
  float FullScaleValue = 0.0f;
  bool FullScaleKnown = false;

  bool BufferAllocated = false;
  bool BlockSizeOk = false;

  std::string StartDirectory;
  // "prm" was there at the start but could not be read: it is kept as it
  // is at exit rather than replaced by the defaults this run used.
  bool SettingsFileUnread = false;
  std::string DataFilePath;
  std::string TextFilePath;
  // The readout history: where a complete readout is also kept (empty: not
  // kept), and the window's switch of it.
  std::string HistoryDirectory;
  bool HistoryEnabled = true;

  // The kind the operator chose, when a readout of a site left its own
  // kind in place (its archive is the one shown): the settings keep the
  // operator's choice. Cleared by the next choice of an instrument.
  std::optional<uint8_t> ChosenInstrumentType;

  GraphTables Tables;
  // The data file as the last report generator read it (ArchiveBuffer);
  // empty when no data file is loaded.
  std::vector<uint8_t> ArchiveBuffer;
};

// Whether a modem call may be in progress on the open line: auto-answer
// armed, or a connection being made or held. Closing the program then
// hangs up with auto-answer off.
inline bool CallMayBeInProgress(const RunState& s) {
  return s.PortIsOpen && s.ModemMode && (s.AutoAnswer || s.ModemConnected || s.ModemConnecting);
}

}  // namespace kvarol
