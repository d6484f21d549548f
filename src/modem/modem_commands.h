// The modem command catalogue and the dial string rule. Commands follow
// ITU-T V.250 with numeric result codes; what the operator reads about the
// modem link is in the message table (app/messages).
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "archive/dial_text.h"
#include "serial/line_clock.h"
#include "serial/port.h"

namespace kvarol {

// Every command line ends with a carriage return. The escape sequence is
// sent by SendModemString with an empty string (serial/modem_io.h).
namespace modem_cmd {
inline constexpr std::string_view kInit = "AT E0 Q0 V0 X4\r";  // no echo, numeric codes, busy/dial tone detection
inline constexpr std::string_view kAttention = "AT\r";
inline constexpr std::string_view kLeasedConnect = "AT &L1 D\r";
inline constexpr std::string_view kAutoAnswerOn = "AT S0=1\r";
inline constexpr std::string_view kHangUp = "AT H0\r";
inline constexpr std::string_view kHangUpAutoAnswerOff = "AT H0 S0=0\r";
}  // namespace modem_cmd

// Numeric result codes the call sequence acts on.
enum : uint8_t {
  kResultOk = 0,
  kResultConnect = 1,
  kResultRing = 2,
  kResultNoCarrier = 3,
  kResultError = 4,
  kResultNoDialTone = 6,
  kResultBusy = 7,
  kResultNoAnswer = 8,
};

// Bytes of the dialogue with the remote modem adapter.
enum : uint8_t {
  kAdapterPoll = 30,      // "are you ready?"; also the archive request over modems
  kAdapterReady = '.',    // ready
  kAdapterNoInstrument = '(',  // the instrument behind the adapter does not answer
  kLineDropped = '3',     // NO CARRIER from the local modem in the data stream
};

// Read time-outs of the modem link, in milliseconds.
namespace modem_timeout {
inline constexpr int kDrain = 1000;       // swallowing the reply to the initialisation
inline constexpr int kDialled = 200;      // result codes after dialling
inline constexpr int kAutoAnswer = 1000;  // result codes while waiting for a call
inline constexpr int kIdCode = 1000;      // identifier code over modems
inline constexpr int kArchiveByte = 5000; // each archive byte over modems
inline constexpr int kAdapterRepoll = 300;
inline constexpr int kTerminal = 300;     // the modem programming dialog
}  // namespace modem_timeout

// The telephone line parameters as the dial rule reads them.
struct LineParameters {
  int32_t lineType = 0;     // 1 leased, anything else switched
  int32_t accessMode = 10;  // 0..9 dial that digit first; 10 or more direct
  int32_t trunkCall = 0;    // 1 long-distance
  std::string cityCode;     // as entered, blanks included
  std::string phoneNumber;  // as entered, blanks included
  bool toneDialing = false;
  char accessDigit = '\0';  // RunState.AccessDigit
};

inline bool IsLeasedLine(int32_t lineType) { return lineType == 1; }

// The dial command for the line parameters, ending in a carriage return.
// Pieces are inserted unchanged, blanks included; nothing is cut.
std::string ComposeDialString(const LineParameters& line);

// IsDialable (archive/dial_text.h) tells the characters a modem dials.

// Empty, or blanks only.
bool IsBlank(std::string_view text);

}  // namespace kvarol
