// How one attempt at a site ended, in the poller's own terms: what it
// decides retries by, and the name an attempt is kept under in the store
// ("ok", "no_data", "busy", …). The lines turn a job's outcome into one.
#pragma once

#include <optional>
#include <string>

namespace kvarol::poll {

enum class AttemptOutcome {
  Ok,
  NoPort,         // the port does not exist (a missing device, an unknown host)
  OpenFailed,     // it exists and could not be opened (busy, refused, no rights)
  PurgeFailed,
  SendFailed,
  ReceiveFailed,
  NoData,
  Corrupt,
  NoMemory,
  BlockSize,
  CarrierLost,
  RemoteNoData,
  ModemSilent,
  NoLeasedLine,
  NoPhone,
  NoCity,
  BadPhone,
  BadCity,
  NoInstrument,
  AdapterSilent,
  ModemNoData,
  NoReport,
  FileError,
  GaveUp,       // a question of the call answered "no" (none of those below)
  NoDialTone,   // the call gave up on "no dial tone"
  NoAnswer,     // … on "the remote modem does not answer"
  NoCarrier,    // … on "the line dropped"
  Busy,         // a number still busy after the poller's redials
  Dropped,      // the line dropped once the transfer began (no carrier line told it)
  CallTimeout,  // the poller's limit ended the attempt
  Cancelled,    // stopped with the poller
  StoreRefused, // read, and refused by the store (set aside)
  Unknown,
};

// The name the store keeps; and back (Unknown for a name not known).
const char* OutcomeName(AttemptOutcome o);
AttemptOutcome OutcomeNamed(const std::string& name);

// How a failed attempt is followed.
enum class Retry {
  Soon,        // after the back-off, within the window (a busy number, a damaged block, …)
  NextWindow,  // not before the schedule's next window (no such port, no number to dial, …)
};
Retry RetryFor(AttemptOutcome o);
// The same for an attempt the store kept.
Retry RetryFor(const std::string& outcomeName);

}  // namespace kvarol::poll
