// A call over modems as one job on the line worker, from the modem's
// initialisation to the hang-up: the dial (or the leased-line connect),
// the call sequence on its 300 ms cadence with redials, the carrier wait,
// the dialogue with the remote adapter, and then either the archive
// transfer or the current values poll. Auto-answer arms the modem and
// runs the same sequence for an incoming call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "exchange/wall_clock.h"
#include "exchange/direct_jobs.h"
#include "exchange/job_events.h"
#include "modem/modem_commands.h"
#include "serial/line_clock.h"
#include "serial/line_worker.h"
#include "serial/status.h"

namespace kvarol {

// What a cancel means for the call: the stop item, Esc or the cancel button hang up
// ("AT H0"); releasing the modem button also switches auto-answer off
// ("AT H0 S0=0"); closing the program does the latter only when a call
// may be in progress.
enum class CallEnd : uint8_t { Stop, Release, Exit };

inline constexpr std::chrono::milliseconds kCallTick{300};

struct CallRequest {
  int kind = 1;
  uint16_t archiveSize = 1026;
  int portNumber = 2;
  uint32_t baud = 2400;  // towards the local modem
  LineParameters line;
  // The telephone line as the operator's dialog holds it now, for a
  // redial (the dialog stays open to changes while a call waits); unset:
  // `line`.
  std::function<LineParameters()> lineNow;
  // 33: current values; 85: the archive (identifier code first).
  uint8_t pendingRequest = 85;
  std::string dataFilePath;
  std::chrono::milliseconds valuesPeriod = kValuesPeriod;

  // Bounds of an unattended call (the poller's); the window and `read`
  // leave them unset and call as an operator does.
  //
  // Immediate redials of a busy number before the call ends as Busy;
  // unset: a busy number is redialled for as long as the call lasts.
  std::optional<int> busyRedials;
  // A connection that falls silent once the transfer began (the adapter
  // answered "." and the request went out) ends as CarrierLost where the
  // carrier line tells so, else as Dropped; never as a silent adapter.
  bool tellDrops = false;
};

struct CallResult {
  Outcome outcome;
  // The data file holds a new archive with its trailer (the report is
  // the caller's).
  bool archiveStored = false;
  uint8_t instrumentIdCode = 0;
  bool fullScaleKnown = false;  // set with archiveStored when the trailer holds a full scale
  // A leased line stays connected after a transfer, with the port open.
  bool stillConnected = false;
  // Auto-answer could not be armed: the modem button goes up.
  bool releaseButton = false;
};

// The archive or the current values command with the modem button down.
CallResult RunModemCall(Line& line, const CallRequest& request, const std::atomic<CallEnd>& end,
                        JobEvents& events, LineClock& clock, WallClock& wallClock);

// The modem button pressed with auto-answer set: the port opened at
// 9600 bit/s, the modem told to answer, then the call sequence for an
// incoming call, handing over to the current values.
CallResult AnswerModemCall(Line& line, const CallRequest& request, const std::atomic<CallEnd>& end,
                           JobEvents& events, LineClock& clock, WallClock& wallClock);

// Closing the program with a call that may be in progress: the escape
// sequence and "AT H0 S0=0", no reply read; then the port is closed.
void HangUpForExit(Line& line, LineClock& clock);

}  // namespace kvarol
