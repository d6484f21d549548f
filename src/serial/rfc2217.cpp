/*
 * Builds the Telnet bytes a client sends to a serial server and takes the server's stream apart
 * again. The builders keep no state and nest: option verbs and escaped subnegotiations make up the
 * opening message. On the way back a state machine in Decoder sorts the bytes into data, option
 * requests to answer and reports about the line, and remembers its place between calls.
 */
#include "serial/rfc2217.h"

namespace kvarol::rfc2217 {

namespace {

// Options this side performs when the server sends DO. The COM port option is missing from
// RemoteAccepted() because the opening requests offer it from the client's side only.
bool LocalAccepted(uint8_t option) {
  return option == kOptBinary || option == kOptSuppressGoAhead || option == kOptComPort;
}
bool RemoteAccepted(uint8_t option) { return option == kOptBinary || option == kOptSuppressGoAhead; }

std::string Verb(uint8_t verb, uint8_t option) {
  return std::string{char(kIac), char(verb), char(option)};
}

}  // namespace

std::string EscapeData(std::string_view data) {
  std::string out;
  out.reserve(data.size() + 4);
  for (const char c : data) {
    out += c;
    // The cast matters where char is signed: there the byte 255 is -1 and would not equal kIac.
    if (uint8_t(c) == kIac) out += c;
  }
  return out;
}

// Only the value is escaped; the framing 255s must stay single. A speed of 9600 (0x2580) gives 255
// 250 44 1 0 0 37 128 255 240.
std::string Subnegotiation(uint8_t command, std::string_view value) {
  std::string out{char(kIac), char(kSb), char(kOptComPort), char(command)};
  out += EscapeData(value);
  out += char(kIac);
  out += char(kSe);
  return out;
}

std::string OpeningRequests(uint32_t baud) {
  std::string out = Verb(kWill, kOptBinary) + Verb(kDo, kOptBinary) + Verb(kWill, kOptSuppressGoAhead) +
                    Verb(kDo, kOptSuppressGoAhead) + Verb(kWill, kOptComPort);
  const std::string speed{char(baud >> 24), char(baud >> 16), char(baud >> 8), char(baud)};
  out += Subnegotiation(kSetBaudRate, speed);
  out += Subnegotiation(kSetDataSize, std::string(1, char(8)));
  out += Subnegotiation(kSetParity, std::string(1, char(kParityNone)));
  out += Subnegotiation(kSetStopSize, std::string(1, char(kStopBits1)));
  out += Subnegotiation(kSetControl, std::string(1, char(kControlNoFlow)));
  out += Subnegotiation(kSetControl, std::string(1, char(kControlDtrOn)));
  out += Subnegotiation(kSetControl, std::string(1, char(kControlRtsOn)));
  out += Subnegotiation(kPurgeData, std::string(1, char(kPurgeBoth)));
  return out;
}

void Decoder::AssumeOpeningRequests() {
  local_[kOptBinary] = local_[kOptSuppressGoAhead] = local_[kOptComPort] = true;
  remote_[kOptBinary] = remote_[kOptSuppressGoAhead] = true;
}

// DO and DONT concern local_, WILL and WONT remote_. A refused option stays false, so a repeated
// request for it is refused again.
void Decoder::Negotiate(uint8_t verb, uint8_t option, std::string& reply) {
  // Answer only a change of state, so that two parties never echo each
  // other's answers for ever.
  switch (verb) {
    case kDo:
      if (!local_[option]) {
        if (LocalAccepted(option)) {
          local_[option] = true;
          reply += Verb(kWill, option);
        } else {
          reply += Verb(kWont, option);
        }
      }
      break;
    case kDont:
      if (local_[option]) {
        local_[option] = false;
        reply += Verb(kWont, option);
      }
      break;
    case kWill:
      if (!remote_[option]) {
        if (RemoteAccepted(option)) {
          remote_[option] = true;
          reply += Verb(kDo, option);
        } else {
          reply += Verb(kDont, option);
        }
      }
      break;
    case kWont:
      if (remote_[option]) {
        remote_[option] = false;
        reply += Verb(kDont, option);
      }
      break;
    default:
      break;
  }
}

void Decoder::Subcommand() {
  if (sub_.size() < 2 || sub_[0] != kOptComPort) return;
  const uint8_t command = sub_[1];
  // Six bytes are the option, the command and a speed with its highest byte first: 44 101 0 0 37
  // 128 reports 9600. A shorter answer is ignored.
  if (command == kServerOffset + kSetBaudRate && sub_.size() >= 6) {
    baud_ = uint32_t(sub_[2]) << 24 | uint32_t(sub_[3]) << 16 | uint32_t(sub_[4]) << 8 | uint32_t(sub_[5]);
  } else if (command == kServerOffset + kNotifyModemState && sub_.size() >= 3) {
    modemState_ = sub_[2];
    if (modemState_ & (kModemCarrier | kModemDsr | kModemCts)) linesSeen_ = true;
  }
}

// A command or a CR NUL pair may be split between two calls; state_, verb_, sub_ and lastCr_ carry
// it over.
void Decoder::Feed(const uint8_t* bytes, size_t size, std::vector<uint8_t>& data, std::string& reply) {
  for (size_t i = 0; i < size; ++i) {
    const uint8_t b = bytes[i];
    switch (state_) {
      case State::Data:
        if (b == kIac) {
          state_ = State::Iac;
          break;
        }
        // Outside binary mode a carriage return travels as CR NUL.
        if (!(b == 0 && lastCr_ && !remote_[kOptBinary])) data.push_back(b);
        lastCr_ = b == '\r';
        break;
      case State::Iac:
        if (b == kIac) {
          data.push_back(b);
          lastCr_ = false;
          state_ = State::Data;
        } else if (b == kWill || b == kWont || b == kDo || b == kDont) {
          verb_ = b;
          state_ = State::Option;
        } else if (b == kSb) {
          sub_.clear();
          state_ = State::Sub;
        } else {
          state_ = State::Data;  // NOP, GA, and the like
        }
        break;
      case State::Option:
        Negotiate(verb_, b, reply);
        state_ = State::Data;
        break;
      case State::Sub:
        // Bytes past the 64th are dropped, but the scan goes on to the closing IAC, so an overlong
        // subnegotiation neither grows sub_ nor spills into the data.
        if (b == kIac)
          state_ = State::SubIac;
        else if (sub_.size() < 64)
          sub_.push_back(b);
        break;
      case State::SubIac:
        if (b == kIac) {
          if (sub_.size() < 64) sub_.push_back(b);
          state_ = State::Sub;
        } else {
          // Any byte but SE after the IAC abandons the subnegotiation unread.
          if (b == kSe) Subcommand();
          state_ = State::Data;
        }
        break;
    }
  }
}

}  // namespace kvarol::rfc2217
