// The local modem and the remote site of a modem link, as one device on the
// simulator's line: a Hayes modem that takes AT commands (echo, verbosity
// and numeric result codes as E, Q and V set them), answers dial commands
// with a scripted outcome, leaves data mode only on an escape sequence with
// its guard times, hangs up on H0, rings and answers with S0=1 and connects
// a leased line with &L1; once connected, the bytes go to the remote modem
// adapter, which talks to the instrument behind it. Carrier detect is
// published in a small file, since a pseudo-terminal has no modem lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "sim/instrument.h"
#include "sim/line_device.h"

namespace kvarol::sim {

enum class DialOutcome { Connect, Busy, NoDialTone, NoAnswer, NoCarrier };

// "connect", "busy", "no-dialtone", "no-answer", "no-carrier"; nullopt for
// anything else.
std::optional<DialOutcome> ParseDialOutcome(const std::string& name);

struct ModemScript {
  // Outcome of each dial command in turn; the last one repeats. Empty:
  // every call connects.
  std::vector<DialOutcome> dialOutcomes;
  // From the dial (or the ring) to its result code.
  std::chrono::milliseconds resultDelay{300};
  // The code of a connection: 1 (CONNECT) or one that carries a speed.
  uint8_t connectCode = 1;
  // "AT &L1 D" connects; otherwise it is answered with ERROR.
  bool leasedLine = true;
  // An incoming call this long after auto-answer was switched on (S0 > 0).
  std::optional<std::chrono::milliseconds> ringAfter;
  // Silence the modem needs before and after "+++" (S12).
  std::chrono::milliseconds guardTime{1000};

  // The remote modem adapter.
  bool adapterSilent = false;   // never answers
  bool instrumentAway = false;  // answers its poll with "("
  // The line drops once the remote side has sent this many bytes over
  // the connection: the modem sends NO CARRIER and the carrier goes.
  std::optional<size_t> dropAfter;

  // Where carrier detect is written ("1" or "0" and a newline); empty: not
  // published.
  std::string carrierFile;
};

// Where a dialled number leads, for a modem that reaches many sites.
struct CallTarget {
  DialOutcome outcome = DialOutcome::NoCarrier;
  Instrument* instrument = nullptr;  // the site's instrument when the call connects
  // The line drops once this many bytes of the archive have come over
  // the call.
  std::optional<size_t> dropAfterArchive;
};
// The target of the number dialled (the text after D, as sent).
using Directory = std::function<CallTarget(const std::string& number)>;

class HayesModem : public LineDevice {
 public:
  // Every call reaches `instrument`, with the outcomes of the script.
  HayesModem(Instrument& instrument, ModemScript script);
  // Each call goes where `directory` says; the script's dial outcomes are
  // not used, a leased line reaches nobody.
  HayesModem(Directory directory, ModemScript script);

  std::vector<uint8_t> Receive(std::span<const uint8_t> bytes, SimClock::time_point now) override;
  std::optional<SimClock::time_point> WakeAt() const override;
  std::vector<uint8_t> Wake(SimClock::time_point now) override;
  uint32_t DefaultBaud() const override { return 2400; }

  bool carrier() const { return carrier_; }
  bool online() const { return online_; }  // in data mode
  int dials() const { return dials_; }
  int escapes() const { return escapes_; }
  int hangUps() const { return hangUps_; }
  const std::vector<std::string>& commands() const { return commands_; }

 private:
  void CommandByte(uint8_t b, SimClock::time_point now, std::vector<uint8_t>& out);
  void DataByte(uint8_t b, SimClock::time_point now, std::vector<uint8_t>& out);
  void Execute(const std::string& line, SimClock::time_point now, std::vector<uint8_t>& out);
  void Result(uint8_t code, std::vector<uint8_t>& out) const;
  void Dial(bool leased, const std::string& number, SimClock::time_point now);
  void Connect(SimClock::time_point now, std::vector<uint8_t>& out);
  void DropCarrier();
  void FlushPluses(SimClock::time_point now, std::vector<uint8_t>& out);
  // The remote adapter's answer to one byte, cut where the line drops.
  void Remote(uint8_t b, std::vector<uint8_t>& out);
  void PublishCarrier() const;

  Instrument* instrument_;
  Directory directory_;
  ModemScript script_;

  bool echo_ = true, quiet_ = false, verbose_ = true;
  int s0_ = 0;
  bool leasedMode_ = false;
  std::string line_;
  std::vector<std::string> commands_;

  bool carrier_ = false;
  bool online_ = false;
  // A result on its way: when, and which code.
  std::optional<SimClock::time_point> resultAt_;
  uint8_t resultCode_ = 0;
  std::optional<SimClock::time_point> ringAt_;

  // Escape: "+" characters after a guard time of silence.
  SimClock::time_point lastData_{};
  SimClock::time_point lastPlus_{};
  int pluses_ = 0;

  bool adapterReady_ = false;  // "." sent: the next byte is a request
  size_t remoteSent_ = 0;
  // A call from the directory that drops within the archive.
  std::optional<size_t> callDropAfter_;
  size_t archiveSent_ = 0;
  int dials_ = 0, escapes_ = 0, hangUps_ = 0;
};

}  // namespace kvarol::sim
