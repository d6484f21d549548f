/*
 * Gives the operator a direct exchange with the modem. CheckModemForTerminal opens and tests the
 * port, and SendTerminalLine then uses that same open port, held by the Line, for each typed
 * command. Replies are passed on in bursts while they arrive and returned once more as cleaned-up
 * text at the end.
 */
#include "modem/terminal_job.h"

#include "exchange/direct_jobs.h"
#include "exchange/line_drain.h"
#include "modem/modem_commands.h"
#include "serial/modem_io.h"

namespace kvarol {

Outcome CheckModemForTerminal(Line& line, int portNumber, LineClock& clock) {
  Outcome opened = OpenLine(line, portNumber, kTerminalBaud, Status::TerminalOpenFailed);
  if (!opened.ok()) return opened;
  Port& port = *line.port();
  auto closeWith = [&](Status s) {
    // The error is fetched before closing, so that it describes the failed operation.
    const Cause cause = s == Status::Cancelled ? Cause() : port.LastError();
    line.Close();
    return Outcome::Of(s, cause);
  };
  if (!SendModemString(port, modem_cmd::kInit, clock))
    return closeWith(line.Cancelled() ? Status::Cancelled : Status::SendFailed);
  port.SetReadTimeout(modem_timeout::kTerminal);
  // Replies to the initialisation must be gone before "AT" is sent, or a leftover "0" would pass
  // for its answer.
  IoStatus status = DrainReplies(port, clock);
  if (status == IoStatus::Cancelled) return closeWith(Status::Cancelled);
  if (status == IoStatus::Failure) return closeWith(Status::ReceiveFailed);
  SendModemString(port, modem_cmd::kAttention, clock);
  uint8_t reply = 0;
  status = ReadModemReply(port, reply);
  if (status == IoStatus::Cancelled) return closeWith(Status::Cancelled);
  if (status == IoStatus::Failure) return closeWith(Status::ReceiveFailed);
  // The port stays open when the modem does not answer "0".
  if (status != IoStatus::Done || reply != kResultOk) return Outcome::Of(Status::ModemSilent);
  return {};
}

TerminalAnswer SendTerminalLine(Line& line, std::string_view commandLine, JobEvents& events, LineClock& clock) {
  TerminalAnswer answer;
  std::string command(commandLine.substr(0, kTerminalLineMax));
  // Added after the cut, so even an overlong line still ends its command.
  command += '\r';
  Port* port = line.port();
  // Without an open port this reports SendFailed with an empty cause.
  if (!port || !SendModemString(*port, command, clock)) {
    const bool cancelled = line.Cancelled();
    const Cause cause = port && !cancelled ? port->LastError() : Cause();
    line.Close();
    answer.outcome = Outcome::Of(cancelled ? Status::Cancelled : Status::SendFailed, cause);
    return answer;
  }
  std::string bytes, burst;
  uint8_t byte = 0;
  IoStatus status;
  auto flush = [&] {
    if (burst.empty()) return;
    events.TerminalBytes(burst);
    burst.clear();
  };
  // A time-out is the normal end of an answer and leaves the outcome at its default.
  while ((status = port->ReadByte(byte)) == IoStatus::Done) {
    bytes += char(byte);
    burst += char(byte);
    if (burst.size() >= 256) flush();
    // A modem that never stops sending keeps only its latest answer.
    if (bytes.size() > 2 * kTerminalKeep) bytes.erase(0, bytes.size() - kTerminalKeep);
  }
  flush();
  if (bytes.size() > kTerminalKeep) bytes.erase(0, bytes.size() - kTerminalKeep);
  // Set before the status is examined, so a failed or cancelled read still returns what had
  // arrived.
  answer.text = TerminalText(bytes);
  if (status == IoStatus::Failure) {
    const Cause cause = port->LastError();
    line.Close();
    answer.outcome = Outcome::Of(Status::ReceiveFailed, cause);
  } else if (status == IoStatus::Cancelled) {
    answer.outcome = Outcome::Of(Status::Cancelled);
  }
  return answer;
}

// Turns CR, LF and the pair CR LF into one newline each: "\r\nOK\r\n" becomes "\nOK\n", while
// "\n\r" gives two newlines.
std::string TerminalText(std::string_view bytes) {
  std::string text;
  for (size_t i = 0; i < bytes.size(); ++i) {
    const char c = bytes[i];
    if (c == '\r') {
      text += '\n';
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else if (c == '\n') {
      text += '\n';
    } else {
      text += c;
    }
  }
  return text;
}

}  // namespace kvarol
