// The modem command catalogue, the dial string rule and the texts the
// modem link shows. Commands follow ITU-T V.250 with numeric result codes.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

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

// Empty, or blanks only.
bool IsBlank(std::string_view text);

// Reads and discards single bytes until a read times out, fails or is
// cancelled (the reply to the initialisation); returns that last status.
// A line that keeps sending ends the drain after 256 bytes or 2 s, with
// Done.
inline constexpr size_t kDrainLimitBytes = 256;
inline constexpr std::chrono::milliseconds kDrainLimitTime{2000};
IoStatus DrainReplies(Port& port, LineClock& clock);

// Texts of the modem link as the operator sees them.
namespace modem_text {
inline constexpr const char* kOpenPort = "Ошибка при попытке открыть порт";
inline constexpr const char* kOpenPortTerminal = "Ошибка при открытии порта";
inline constexpr const char* kPurge = "Не удается очистить буфер приема порта";
// The "e" in "перeдать" is a Latin letter, as everywhere in the program.
inline constexpr const char* kSend = "Ошибка при попытке перeдать символ";
inline constexpr const char* kReceive = "Ошибка при попытке принять символ";
inline constexpr const char* kModemSilent = "Модем не отвечает";
inline constexpr const char* kNoLeasedLine = "Модем не работает на выделенной линии";
inline constexpr const char* kNoPhone = "Не указан номер телефона";
inline constexpr const char* kNoCity = "Не указан код города";
inline constexpr const char* kCarrierLost = "Обрыв связи";
inline constexpr const char* kNoInstrument = "Прибор не отвечает";
inline constexpr const char* kAdapterSilent = "Адаптер удаленного модема не отвечает";
inline constexpr const char* kNoData = "Данные не поступают";
inline constexpr const char* kNoRemoteData = "Данные от удаленного модема не поступают";
inline constexpr const char* kCorrupt = "Принятые данные искажены";
inline constexpr const char* kNoMemory = "Мало памяти";
inline constexpr const char* kBlockSize = "Ошибка размера блока данных";

inline constexpr const char* kAskNoDialTone = "Нет гудка. Повторить набор?";
inline constexpr const char* kAskNoAnswer = "Удаленный модем не отвечает. Повторить вызов?";
inline constexpr const char* kAskNoCarrier = "Разрыв соединения. Повторить вызов?";
inline constexpr const char* kAskCorrupt = "Принятые данные искажены. Повторить запрос?";

inline constexpr const char* kStatusDialling = "ожидание соединения";
inline constexpr const char* kStatusAutoAnswer = "ожидание соединения в режиме автоответа";
inline constexpr const char* kStatusAdapter = "ожидание готовности адаптера удаленного модема";
inline constexpr const char* kStatusIdCode = "прием кода идентификатора прибора";
inline constexpr const char* kStatusData = "прием данных от удаленного модема";
}  // namespace modem_text

// A failed open's message, with the cause an operator can act on when the
// serial layer gave one.
std::string OpenFailureText(const char* message, const std::string& cause);

// The status after the carrier is detected: the adapter text with the
// number of the poll being answered (11 - AdapterRetries).
std::string AdapterStatusWithPoll(int pollNumber);

}  // namespace kvarol
