// The Telnet framing of a serial line behind a network server (RFC 854
// with the COM-PORT-OPTION of RFC 2217): escaping of the byte 255 in the
// data, the option negotiation a client owes the server, and the server's
// answers about the line (the speed it set, the modem lines). Pure code
// over bytes; the socket is the network port's business.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kvarol::rfc2217 {

inline constexpr uint8_t kIac = 255;
inline constexpr uint8_t kSe = 240;
inline constexpr uint8_t kSb = 250;
inline constexpr uint8_t kWill = 251;
inline constexpr uint8_t kWont = 252;
inline constexpr uint8_t kDo = 253;
inline constexpr uint8_t kDont = 254;

inline constexpr uint8_t kOptBinary = 0;
inline constexpr uint8_t kOptEcho = 1;
inline constexpr uint8_t kOptSuppressGoAhead = 3;
inline constexpr uint8_t kOptComPort = 44;

// Client-to-server commands of the COM port option; the server answers
// with the same number plus 100.
enum Command : uint8_t {
  kSetBaudRate = 1,
  kSetDataSize = 2,
  kSetParity = 3,
  kSetStopSize = 4,
  kSetControl = 5,
  kNotifyModemState = 7,
  kPurgeData = 12,
};
inline constexpr uint8_t kServerOffset = 100;

inline constexpr uint8_t kParityNone = 1;
inline constexpr uint8_t kStopBits1 = 1;
inline constexpr uint8_t kControlNoFlow = 1;
inline constexpr uint8_t kControlDtrOn = 8;
inline constexpr uint8_t kControlRtsOn = 11;
inline constexpr uint8_t kPurgeReceive = 1;   // what the server has from the line
inline constexpr uint8_t kPurgeTransmit = 2;  // what the server has yet to send
inline constexpr uint8_t kPurgeBoth = 3;

// Modem state bits of NOTIFY-MODEMSTATE.
inline constexpr uint8_t kModemCarrier = 0x80;
inline constexpr uint8_t kModemDsr = 0x20;
inline constexpr uint8_t kModemCts = 0x10;

// The data with every 255 doubled.
std::string EscapeData(std::string_view data);
// IAC SB COM-PORT-OPTION command value IAC SE, 255 in the value doubled.
std::string Subnegotiation(uint8_t command, std::string_view value);
// What a client sends right after connecting: binary both ways, no
// go-ahead, the COM port option, then the line at `baud` 8N1 without flow
// control, DTR and RTS raised, and both buffers purged.
std::string OpeningRequests(uint32_t baud);

// Takes the server's byte stream apart.
class Decoder {
 public:
  // Data bytes are appended to `data`; answers owed to the server's
  // option requests to `reply`.
  void Feed(const uint8_t* bytes, size_t size, std::vector<uint8_t>& data, std::string& reply);

  // The speed the server reported after SET-BAUDRATE, once it has.
  std::optional<uint32_t> baudReply() const { return baud_; }
  // The last modem state the server reported, and whether carrier, DSR or
  // CTS has been seen on at any time.
  uint8_t modemState() const { return modemState_; }
  bool modemLinesSeen() const { return linesSeen_; }

 private:
  enum class State { Data, Iac, Option, Sub, SubIac };
  void Negotiate(uint8_t verb, uint8_t option, std::string& reply);
  void Subcommand();

  State state_ = State::Data;
  uint8_t verb_ = 0;
  std::vector<uint8_t> sub_;
  bool lastCr_ = false;
  // Options in force: ours (WILL) and the server's (DO).
  bool local_[256] = {};
  bool remote_[256] = {};
  std::optional<uint32_t> baud_;
  uint8_t modemState_ = 0;
  bool linesSeen_ = false;

 public:
  // The options OpeningRequests() offers, counted as in force from the
  // start so that the server's agreement is not answered again.
  void AssumeOpeningRequests();
};

}  // namespace kvarol::rfc2217
