/*
 * Runs a dialogue with a modem: ModConfigItemClick opens the port and checks for an answer,
 * btnSendClick then exchanges one command line per call, and FormClose gives the port up. The port
 * is held by commands_, while own_ only remembers which one was opened here. A failed read closes
 * the port and is reported through view_.
 */
#include "app/modem_terminal.h"

#include "modem/modem_commands.h"

namespace kvarol {

using namespace modem_text;

bool ModemTerminal::ModConfigItemClick() {
  if (commands_.ReceptionRunning() || commands_.PollRunning() || (modem_ && modem_->Busy())) return false;
  view_.SetCursor(CursorShape::Busy);
  if (state_.PortIsOpen || commands_.port()) commands_.ClosePort();
  // Takes the busy cursor back before the error shows; `close` is false when no port was adopted
  // or when it is to stay open.
  auto fail = [this](const std::string& text, bool close) {
    if (close) commands_.ClosePort();
    view_.SetCursor(CursorShape::Arrow);
    view_.ShowError(text);
    return false;
  };

  // 2400 bit/s whatever the instrument.
  OpenResult r = opener_.Open(state_.PortNumber, 2400);
  state_.IoStatus = uint8_t(r.status);
  if (r.status != OpenStatus::Ok) {
    r.port.reset();
    state_.PortIsOpen = false;
    return fail(OpenFailureText(kOpenPortTerminal, r.error), false);
  }
  commands_.AdoptPort(std::move(r.port));
  Port& port = *commands_.port();
  own_ = &port;
  if (!port.Purge(Direction::Input)) return fail(kPurge, true);
  if (!SendModemString(port, modem_cmd::kInit, sleeper_)) return fail(kSend, true);
  port.SetReadTimeout(modem_timeout::kTerminal);
  // Replies to the init string are read off first, so that none is taken for the answer to
  // kAttention.
  state_.IoStatus = uint8_t(DrainReplies(port, sleeper_));
  if (state_.IoStatus == uint8_t(IoStatus::Failure)) return fail(kReceive, true);
  SendModemString(port, modem_cmd::kAttention, sleeper_);
  state_.IoStatus = uint8_t(ReadModemReply(port, state_.ModemReply));
  if (state_.IoStatus == uint8_t(IoStatus::Failure)) return fail(kReceive, true);
  // The port stays open when the modem does not answer "0".
  if (state_.IoStatus != uint8_t(IoStatus::Done) || state_.ModemReply != 0) return fail(kModemSilent, false);
  view_.SetCursor(CursorShape::Arrow);
  return true;
}

ModemTerminal::Answer ModemTerminal::btnSendClick(std::string_view commandLine) {
  Answer answer;
  // Cut before the carriage return is added, so an overlong line still ends with one.
  std::string line(commandLine.substr(0, kTerminalLineMax));
  line += '\r';
  Port* port = commands_.port();
  if (!port || !SendModemString(*port, line, sleeper_)) {
    commands_.ClosePort();
    view_.ShowError(kSend);
    answer.closeDialog = true;
    return answer;
  }
  // A status other than Done ends the answer; bytes received before a failure are still returned.
  std::string bytes;
  uint8_t byte = 0;
  IoStatus status;
  while ((status = port->ReadByte(byte)) == IoStatus::Done) bytes += char(byte);
  answer.text = TerminalText(bytes);
  if (status == IoStatus::Failure) {
    commands_.ClosePort();
    view_.ShowError(kReceive);
    answer.closeDialog = true;
  }
  return answer;
}

void ModemTerminal::FormClose() {
  // own_ is only compared, never dereferenced: the port may have been replaced meanwhile.
  if (state_.PortIsOpen && own_ && commands_.port() == own_) commands_.ClosePort();
  own_ = nullptr;
}

}  // namespace kvarol
