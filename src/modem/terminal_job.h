// The modem programming terminal's exchange as jobs on the line worker:
// the check that a modem answers before the dialog opens, and one typed
// command line with the modem's answer.
#pragma once

#include <string>
#include <string_view>

#include "exchange/job_events.h"
#include "serial/line_clock.h"
#include "serial/line_worker.h"
#include "serial/status.h"

namespace kvarol {

// At most this many typed characters go out; longer lines are cut.
inline constexpr size_t kTerminalLineMax = 254;
// The answer keeps the last 64 KB of what the modem sent.
inline constexpr size_t kTerminalKeep = 64 * 1024;
inline constexpr uint32_t kTerminalBaud = 2400;

// Opens the port at 2400 bit/s (closing one still open), initialises the
// modem and checks that "AT" is answered with "0". The port stays open
// after a success, and when the modem answers otherwise.
Outcome CheckModemForTerminal(Line& line, int portNumber, LineClock& clock);

struct TerminalAnswer {
  Outcome outcome;
  std::string text;  // CR, LF and CR LF each end a line ("\n"); the last 64 KB
};

// Sends the line (cut to 254 characters) with a carriage return, or the
// escape sequence for an empty line, and collects the modem's answer until
// the line is silent for the read time-out (300 ms) or the job is
// cancelled; the bytes are also told as they come. A failed write or read
// closes the port.
TerminalAnswer SendTerminalLine(Line& line, std::string_view commandLine, JobEvents& events, LineClock& clock);

// The received bytes as the answer box shows them: CR, LF and CR LF each
// end a line ("\n").
std::string TerminalText(std::string_view bytes);

}  // namespace kvarol
