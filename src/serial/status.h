// What became of a job on the line, carried from the port up as a value.
// The window turns a status into the text an operator reads (one message
// table); the command-line tool turns it into its exit status. Neither
// reads the other's texts.
#pragma once

#include <string>

#include "files/cause.h"

namespace kvarol {

enum class Status {
  Ok,
  OpenFailed,          // the port could not be opened
  TerminalOpenFailed,  // the same, when the modem programming dialog opens it
  PurgeFailed,         // the input buffer could not be emptied
  SendFailed,          // a byte or command could not be written
  ReceiveFailed,       // a read failed (a pulled adapter, a hung-up line)
  NoData,              // nothing came through the port
  Corrupt,             // a checksum did not agree
  NoMemory,            // the report's buffer could not be had
  BlockSize,           // the data file had the wrong length for the kind
  CarrierLost,         // the carrier went during a call
  RemoteNoData,        // the remote modem stopped sending
  ModemSilent,         // the local modem did not answer "OK"
  NoLeasedLine,        // the modem refused the leased-line connect
  NoPhone,             // no telephone number to dial
  NoCity,              // a long-distance call without a city code
  BadPhone,            // the telephone number holds a character no modem dials
  BadCity,             // so does the city code of a long-distance call
  NoInstrument,        // the remote adapter found no instrument
  AdapterSilent,       // the remote adapter never answered
  ModemNoData,         // no archive came over the connection
  NoReport,            // the kind has no report (the data are stored)
  FileError,           // a file could not be read or written; the cause says which
  GaveUp,              // the operator answered "no" to a question of the call
  CallTimeout,         // no connection within the command-line tool's limit
  Cancelled,           // the operator stopped the job
  Busy,                // the number stayed busy through the redials the poller allows
  Dropped,             // the line fell silent once the transfer began, and no carrier line tells more
};

// A status with the cause beside it (empty when there is nothing to add).
// An outcome that is ok may still carry a warning: a file written whose
// folder could not be flushed.
struct Outcome {
  Status status = Status::Ok;
  Cause cause;

  bool ok() const { return status == Status::Ok; }
  static Outcome Of(Status s, Cause cause = {}) { return Outcome{s, std::move(cause)}; }
};

// Texts of the status line a job asks for while it runs.
enum class LineNotice {
  Clear,          // the status line emptied
  Dialling,       // waiting for the connection after a dial
  AutoAnswer,     // waiting for an incoming call
  AdapterPoll,    // carrier detected: waiting for the remote adapter, poll n
  AdapterWait,    // waiting for the remote adapter again
  IdCode,         // receiving the instrument's identifier code
  RemoteData,     // receiving data from the remote modem
};

// Questions a call asks the operator; the answer "yes" retries.
enum class Question {
  NoDialTone,   // redial?
  NoAnswer,     // call again?
  NoCarrier,    // call again?
  Corrupt,      // request again?
};

}  // namespace kvarol
