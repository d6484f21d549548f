// Shared state of one program run and the instrument-kind table.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "archive/report_types.h"

namespace kvarol {

// One row of the instrument-kind table.
struct InstrumentKind {
  uint8_t kind;             // InstrumentType, 1..5
  const char* caption;      // menu caption (UTF-8), empty for kind 2
  uint16_t archiveSize;     // bytes sent after the archive request, checksum included
  uint32_t readoutBaud;     // line speed of a direct archive readout
  bool modemAllowed;
  uint8_t archiveRequest;   // request byte of a direct archive readout
};

// Row of the table for kind 1..5, or nullptr for any other value.
const InstrumentKind* FindInstrumentKind(int kind);

// ArchiveSize the window sets for a kind; an unknown kind leaves the value
// the run state started with (1026).
uint16_t ArchiveSizeForKind(int kind);
// Line speed of a direct archive readout: 9600 for kind 4, else 2400.
uint32_t ReadoutBaudForKind(int kind);
// Archive request of a direct readout: 30 for kind 4, else 29.
uint8_t ArchiveRequestForKind(int kind);
// Current values are read at 2400 bit/s for every kind.
inline constexpr uint32_t kValuesBaud = 2400;
// Kinds whose readout may go through modems (1, 3, 5).
bool ModemAllowedForKind(int kind);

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
  bool IdentAwaited = false;
  uint8_t PendingRequest = 0;

  bool PortIsOpen = false;
  uint8_t IoStatus = 0;
  uint8_t ModemReply = 0;
  char AccessDigit = '\0';

  std::array<uint8_t, 8> IdentFrame{};  // bytes 1..7; index 0 unused
  uint8_t InstrumentIdCode = 0;
  float FullScaleLevel = 0.0f;
  float FullScaleValue = 0.0f;
  bool FullScaleKnown = false;

  bool BufferAllocated = false;
  bool BlockSizeOk = false;
  uint8_t FailCount = 0;

  std::string StartDirectory;
  std::string DataFilePath;
  std::string TextFilePath;

  GraphTables Tables;
  // The data file as the last report generator read it (ArchiveBuffer);
  // empty when no data file is loaded.
  std::vector<uint8_t> ArchiveBuffer;
};

}  // namespace kvarol
