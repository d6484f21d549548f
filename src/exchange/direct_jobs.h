// The exchanges of a direct link as jobs on the line worker: the archive
// readout and the current values, each plain blocking code from the
// opening of the port to its end. The values poll is shared with the
// modem link, which runs it over an established connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "exchange/wall_clock.h"
#include "exchange/job_events.h"
#include "exchange/protocol.h"
#include "serial/line_clock.h"
#include "serial/line_worker.h"
#include "serial/status.h"

namespace kvarol {

// Current values are read at 2400 bit/s for every kind; the poll's period.
inline constexpr uint32_t kValuesLineBaud = 2400;
inline constexpr std::chrono::milliseconds kValuesPeriod{1000};
// The silence a failed step of the poll waits for before it repeats its
// request (shorter than the period, so that the step keeps its tick).
inline constexpr int kResyncSilenceMs = 300;

// Full scales of an identification frame for the instrument kind: the
// first value is the level's, the second the flow's (per second for
// kinds 1 and 2, made per hour).
struct FullScales {
  float level = 0;
  float value = 0;
  bool known = false;
};
FullScales FullScalesFromFrame(int kind, const Frame7& frame);

struct DirectReadoutRequest {
  int kind = 3;
  uint16_t archiveSize = 1026;
  int portNumber = 2;
  uint32_t baud = 2400;
  uint8_t archiveRequest = 29;
  // Where the finished data file goes; it is received under a temporary
  // name beside it and appears only whole.
  std::string dataFilePath;
};

struct DirectReadoutResult {
  Outcome outcome;
  uint8_t instrumentIdCode = 0;
  std::optional<bool> fullScaleKnown;  // kinds 1, 3, 5: ident byte 6 is not 255
};

// Opens the port (closing one still open), purges its input and runs the
// readout. A cancel removes the partial file and closes the port. The
// port stays open after a success and after a damaged checksum or a file
// that could not be written, as it always has; every other failure closes
// it.
DirectReadoutResult ReadArchiveDirect(Line& line, const DirectReadoutRequest& request, JobEvents& events,
                                      WallClock& wallClock);

// How a values poll ended and what the line needs for it.
struct PollEnd {
  Outcome outcome;
  bool closePort = true;
  bool clearConnected = true;  // the modem link's connection is over
  enum class HangUp { None, Plain, Busy } hangUp = HangUp::None;
};

// The poll of current values on an open port, one step per period: reads
// the frame answering the last request, shows it, and asks for the next.
// The first request has been sent. Over modems the first frame is the
// identification (its full scales are taken, not shown). A step that
// failed (a time-out, a damaged frame) lets the line fall silent and
// empties the input before it repeats its request, so that the late rest
// of a cut reply cannot shift the frames after it. Runs until a failure
// or a cancel (Status::Cancelled, nothing else done).
PollEnd PollValues(Port& port, int kind, bool overModem, LineClock& clock, const CancelToken& cancel,
                   JobEvents& events, std::chrono::milliseconds period = kValuesPeriod);

// The current values command over a direct link: opens the port at 2400 bit/s, reads the
// identification, then polls until stopped (Status::Cancelled: the port is
// closed) or a failure ends it.
Outcome ReadValuesDirect(Line& line, int kind, int portNumber, JobEvents& events, LineClock& clock,
                         std::chrono::milliseconds period = kValuesPeriod);

// Opens the port for a job as every command does: a port still open is
// closed first, the new one opened at `baud` and its input purged. The
// outcome says what failed (the port is then closed); an opening the
// job's cancel cut short is Cancelled.
Outcome OpenLine(Line& line, int portNumber, uint32_t baud, Status openFailure = Status::OpenFailed);

}  // namespace kvarol
