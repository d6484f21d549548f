/*
 * Plays a Hayes modem with an instrument at the far end of the call. Receive takes the caller's
 * bytes one by one: in command mode they build a line that Execute runs, online they pass through
 * the escape detector to Remote, which returns the instrument's answer. Nothing here waits or
 * reads a clock. Dialling only records a result and its time, so the owner must ask WakeAt when to
 * come back and then call Wake with that time. `carrier_` and `online_` are separate: a call held
 * after an escape has the first without the second.
 */
#include "sim/hayes_modem.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace kvarol::sim {

namespace {

// Codes not listed, such as 5, read as a plain CONNECT, so a script may choose another connect
// code and still get a sensible text.
const char* ResultText(uint8_t code) {
  switch (code) {
    case 0: return "OK";
    case 1: return "CONNECT";
    case 2: return "RING";
    case 3: return "NO CARRIER";
    case 4: return "ERROR";
    case 6: return "NO DIALTONE";
    case 7: return "BUSY";
    case 8: return "NO ANSWER";
    case 10: return "CONNECT 2400";
    default: return "CONNECT";
  }
}

uint8_t OutcomeCode(DialOutcome o, uint8_t connectCode) {
  switch (o) {
    case DialOutcome::Connect: return connectCode;
    case DialOutcome::Busy: return 7;
    case DialOutcome::NoDialTone: return 6;
    case DialOutcome::NoAnswer: return 8;
    case DialOutcome::NoCarrier: return 3;
  }
  return connectCode;
}

// The same byte has two meanings. The first one is answered by the adapter and arms
// `adapterReady_`; the next one is passed on as the archive request.
constexpr uint8_t kPoll = 30;

}  // namespace

std::optional<DialOutcome> ParseDialOutcome(const std::string& name) {
  if (name == "connect") return DialOutcome::Connect;
  if (name == "busy") return DialOutcome::Busy;
  if (name == "no-dialtone") return DialOutcome::NoDialTone;
  if (name == "no-answer") return DialOutcome::NoAnswer;
  if (name == "no-carrier") return DialOutcome::NoCarrier;
  return std::nullopt;
}

HayesModem::HayesModem(Instrument& instrument, ModemScript script)
    : instrument_(&instrument), script_(std::move(script)) {
  PublishCarrier();
}

// No instrument is attached until Dial finds one in the directory, and Remote returns nothing
// while the pointer is null.
HayesModem::HayesModem(Directory directory, ModemScript script)
    : instrument_(nullptr), directory_(std::move(directory)), script_(std::move(script)) {
  PublishCarrier();
}

// Writes a temporary file and renames it over the real one, so a reader polling the file sees the
// old state or the new one, not a half-written file.
void HayesModem::PublishCarrier() const {
  if (script_.carrierFile.empty()) return;
  const std::string tmp = script_.carrierFile + ".tmp";
  if (std::FILE* f = std::fopen(tmp.c_str(), "w")) {
    std::fputs(carrier_ ? "1\n" : "0\n", f);
    std::fclose(f);
    std::rename(tmp.c_str(), script_.carrierFile.c_str());
  }
}

void HayesModem::Result(uint8_t code, std::vector<uint8_t>& out) const {
  if (quiet_) return;
  std::string s;
  if (verbose_)
    s = std::string("\r\n") + ResultText(code) + "\r\n";
  else
    s = std::to_string(code) + "\r";
  out.insert(out.end(), s.begin(), s.end());
}

std::vector<uint8_t> HayesModem::Receive(std::span<const uint8_t> bytes, SimClock::time_point now) {
  std::vector<uint8_t> out;
  for (const uint8_t b : bytes) {
    // The mode is looked up for each byte because a byte can change it: after the "\r" of an "ATO"
    // that succeeds, the rest of the same buffer is already data.
    if (online_)
      DataByte(b, now, out);
    else
      CommandByte(b, now, out);
  }
  return out;
}

// ------------------------------------------------------------- data mode

void HayesModem::DataByte(uint8_t b, SimClock::time_point now, std::vector<uint8_t>& out) {
  const bool silentBefore = now - lastData_ >= script_.guardTime;
  // The first "+" needs a guard time of silence before it, the second and third must follow within
  // a guard time of the one before. They are held back here; Wake completes the escape after a
  // further silence. With a guard of 1 s, "+" at 5.0, 5.2 and 5.4 escapes at 6.4.
  if (b == '+' && ((pluses_ == 0 && silentBefore) || (pluses_ > 0 && pluses_ < 3 && now - lastPlus_ < script_.guardTime))) {
    ++pluses_;
    lastPlus_ = now;
    lastData_ = now;
    return;
  }
  // Anything else, or a "+" too late or too many: the "+" so far were data.
  FlushPluses(now, out);
  lastData_ = now;
  Remote(b, out);
}

void HayesModem::FlushPluses(SimClock::time_point, std::vector<uint8_t>& out) {
  // A flushed "+" can itself reach the drop limit in Remote. The carrier is then gone and the
  // count already zeroed before the decrement, so the loop has to stop on `online_` and the count
  // is set again below.
  for (; pluses_ > 0 && online_; --pluses_) Remote('+', out);
  pluses_ = 0;
}

void HayesModem::Remote(uint8_t b, std::vector<uint8_t>& out) {
  if (!online_ || !instrument_) return;
  std::vector<uint8_t> answer;
  bool isArchive = false;
  if (script_.adapterSilent) {
    // Nothing comes back from the far end.
  } else if (!adapterReady_ && b == kPoll) {
    // With the instrument away the adapter answers "(" and stays unarmed, so a repeated poll gets
    // "(" again.
    answer.push_back(script_.instrumentAway ? '(' : '.');
    adapterReady_ = !script_.instrumentAway;
  } else {
    // A request for the instrument: over modems the archive is asked for
    // with 30 whatever the kind.
    const uint8_t archiveRequest = KindInfo(instrument_->config().kind).archiveRequest;
    const uint8_t request = (adapterReady_ && b == kPoll) ? archiveRequest : b;
    // One "." serves one request: three polls in a row bring ".", the archive, then "." again.
    adapterReady_ = false;
    answer = instrument_->Answer(request);
    isArchive = request == archiveRequest;
  }
  // How much more goes over before the line drops, if it does.
  std::optional<size_t> left;
  // The min keeps the unsigned subtraction from wrapping: a limit of 100 with 60 sent leaves 40,
  // with 120 sent leaves 0. `remoteSent_` runs on across calls, while `archiveSent_` restarts with
  // each directory call.
  if (script_.dropAfter) left = *script_.dropAfter - std::min(remoteSent_, *script_.dropAfter);
  if (callDropAfter_ && isArchive) {
    const size_t archiveLeft = *callDropAfter_ - std::min(archiveSent_, *callDropAfter_);
    left = left ? std::min(*left, archiveLeft) : archiveLeft;
  }
  // Reaching the limit exactly also drops the line. With 40 left, a 50-byte answer is cut to 40
  // and NO CARRIER follows. Both limits are then cleared, so the scripted drop happens once.
  if (left && answer.size() >= *left) {
    out.insert(out.end(), answer.begin(), answer.begin() + static_cast<long>(*left));
    remoteSent_ += *left;
    script_.dropAfter.reset();
    callDropAfter_.reset();
    DropCarrier();
    Result(3, out);
    return;
  }
  remoteSent_ += answer.size();
  if (isArchive) archiveSent_ += answer.size();
  out.insert(out.end(), answer.begin(), answer.end());
}

// ---------------------------------------------------------- command mode

void HayesModem::CommandByte(uint8_t b, SimClock::time_point now, std::vector<uint8_t>& out) {
  if (echo_) out.push_back(b);
  if (b == '\r') {
    const std::string line = line_;
    line_.clear();
    Execute(line, now, out);
  } else if (b == 8) {
    if (!line_.empty()) line_.pop_back();
  } else if (b != '\n') {
    line_ += char(b);
  }
}

// Parses an upper-case copy but keeps `raw` at the same positions, so the log and the dialled
// number keep their case. Commands run left to right with one result at the end; an unknown one
// gives ERROR, and those before it stay in force.
void HayesModem::Execute(const std::string& raw, SimClock::time_point now, std::vector<uint8_t>& out) {
  std::string line;
  for (char c : raw) line += char(std::toupper(static_cast<unsigned char>(c)));
  const size_t at = line.find("AT");
  if (at == std::string::npos) return;  // not a command: ignored
  commands_.push_back(raw.substr(at));
  size_t i = at + 2;
  // Moves `i` past the digits it reads; without digits it returns the fallback, so "ATE" means the
  // same as "ATE0".
  auto number = [&](int fallback) {
    while (i < line.size() && line[i] == ' ') ++i;
    if (i >= line.size() || !std::isdigit(static_cast<unsigned char>(line[i]))) return fallback;
    int v = 0;
    while (i < line.size() && std::isdigit(static_cast<unsigned char>(line[i]))) v = v * 10 + (line[i++] - '0');
    return v;
  };
  while (i < line.size()) {
    const char c = line[i++];
    switch (c) {
      case ' ':
        break;
      case 'E': echo_ = number(0) != 0; break;
      case 'Q': quiet_ = number(0) != 0; break;
      case 'V': verbose_ = number(0) != 0; break;
      case 'X': number(0); break;
      case 'Z':
        number(0);
        echo_ = true, quiet_ = false, verbose_ = true, s0_ = 0, leasedMode_ = false;
        break;
      case 'H':
        number(0);
        ++hangUps_;
        DropCarrier();
        // A hang-up also cancels a dial result or ring still waiting, otherwise Wake could connect
        // after the caller hung up.
        resultAt_.reset();
        ringAt_.reset();
        break;
      case 'S': {
        const int reg = number(-1);
        while (i < line.size() && line[i] == ' ') ++i;
        if (i < line.size() && line[i] == '=') {
          ++i;
          const int v = number(0);
          if (reg == 0) {
            s0_ = v;
            if (s0_ > 0 && script_.ringAfter)
              ringAt_ = now + *script_.ringAfter;
            else
              ringAt_.reset();
          }
        } else if (i < line.size() && line[i] == '?') {
          ++i;
        }
        break;
      }
      case '&':
        if (i < line.size() && line[i] == 'L') {
          ++i;
          leasedMode_ = number(0) == 1;
        } else if (i < line.size()) {
          ++i;
          number(0);
        }
        break;
      case 'I': {
        number(0);
        const std::string id = "\r\nkvarol-sim Hayes modem\r\n";
        out.insert(out.end(), id.begin(), id.end());
        break;
      }
      // Whatever follows D goes along, the dialling letter included: "ATDT123" passes "T123".
      case 'D':
        // The rest of the line is the number; the result comes later.
        Dial(leasedMode_, raw.substr(i), now);
        return;
      case 'O':
        number(0);
        if (carrier_) {
          online_ = true;
          Result(script_.connectCode, out);
          return;
        }
        Result(3, out);
        return;
      default:
        Result(4, out);
        return;
    }
  }
  Result(0, out);
}

void HayesModem::Dial(bool leased, const std::string& number, SimClock::time_point now) {
  ++dials_;
  // A new call replaces one still held in command mode.
  DropCarrier();
  if (directory_) {
    const CallTarget target = leased ? CallTarget{} : directory_(number);
    DialOutcome outcome = target.outcome;
    // A number may be set to connect and still have no instrument; it then ends as NO CARRIER.
    if (outcome == DialOutcome::Connect && !target.instrument) outcome = DialOutcome::NoCarrier;
    instrument_ = outcome == DialOutcome::Connect ? target.instrument : nullptr;
    resultCode_ = OutcomeCode(outcome, script_.connectCode);
    callDropAfter_ = target.dropAfterArchive;
    archiveSent_ = 0;
  } else if (leased) {
    resultCode_ = script_.leasedLine ? script_.connectCode : 4;
  } else {
    DialOutcome o = DialOutcome::Connect;
    if (!script_.dialOutcomes.empty()) {
      o = script_.dialOutcomes.front();
      // Outcomes are used up in order and the last one repeats: busy, connect gives busy once,
      // then connect on every later call.
      if (script_.dialOutcomes.size() > 1) script_.dialOutcomes.erase(script_.dialOutcomes.begin());
    }
    resultCode_ = OutcomeCode(o, script_.connectCode);
  }
  resultAt_ = now + script_.resultDelay;
}

void HayesModem::Connect(SimClock::time_point now, std::vector<uint8_t>& out) {
  carrier_ = true;
  lastData_ = now;  // the guard time before an escape counts from here
  online_ = true;
  adapterReady_ = false;
  pluses_ = 0;
  PublishCarrier();
  Result(script_.connectCode, out);
}

void HayesModem::DropCarrier() {
  const bool was = carrier_;
  carrier_ = false;
  online_ = false;
  adapterReady_ = false;
  pluses_ = 0;
  if (was) PublishCarrier();
}

// ------------------------------------------------------------ time

std::optional<SimClock::time_point> HayesModem::WakeAt() const {
  // Empty when nothing is pending. Receive and Wake can both change the answer, so ask again after
  // either.
  std::optional<SimClock::time_point> w;
  auto earliest = [&w](std::optional<SimClock::time_point> t) {
    if (t && (!w || *t < *w)) w = t;
  };
  earliest(resultAt_);
  earliest(ringAt_);
  if (online_ && pluses_ == 3) earliest(lastPlus_ + script_.guardTime);
  return w;
}

std::vector<uint8_t> HayesModem::Wake(SimClock::time_point now) {
  std::vector<uint8_t> out;
  if (online_ && pluses_ == 3 && now - lastPlus_ >= script_.guardTime) {
    // The escape: command mode with the connection held.
    pluses_ = 0;
    online_ = false;
    ++escapes_;
    Result(0, out);
  }
  if (ringAt_ && now >= *ringAt_) {
    ringAt_.reset();
    Result(2, out);
    // S0=1: answered on the first ring.
    resultCode_ = script_.connectCode;
    resultAt_ = now + script_.resultDelay;
  }
  if (resultAt_ && now >= *resultAt_) {
    resultAt_.reset();
    const uint8_t code = resultCode_;
    // These codes end the attempt and anything else connects, so a script's connect code must not
    // be one of them.
    if (code == 3 || code == 4 || code == 6 || code == 7 || code == 8)
      Result(code, out);
    else
      Connect(now, out);
  }
  return out;
}

}  // namespace kvarol::sim
