// Why something did not work, as data: what failed, the system's error
// number, and the names and numbers a message quotes. The layers that
// meet a failure (the file helpers, the ports, the network) fill it in and
// never word it; the message table turns it into the operator's text.
#pragma once

#include <cstdint>
#include <string>

namespace kvarol {

// An error code of its own beside the errno values: the path names
// something other than a regular file (a FIFO, a device, a socket).
inline constexpr int kNotRegularFile = -1000;

enum class CauseKind : uint8_t {
  None,

  // A file; `subject` the path, `err` the system's error.
  FileOpen,
  FileRead,
  FileCreate,
  FileWrite,
  // The file was replaced but the rename in its folder could not be
  // flushed to the disk; the new content is in place (a warning).
  FolderNotSynced,
  // A file opened as a trace or output; `subject` the path, `err`.
  FileUnusable,

  // The "ports" file; `subject` its path.
  PortsUnreadable,     // `err`
  PortsTooLarge,       // `number`: the limit in KB
  PortsUnwritable,     // `err`
  PortsLineNul,        // `number`: the line
  PortsLineUnclear,    // `number`: the line, `detail`: the entry as written
  PortsLineRepeated,   // `number`: the line, `number2`: the COM number
  PortsMoreWarnings,   // `number`: warnings not shown
  PortNameUnknown,     // `subject`: the name given
  ComNumberMissing,    // `number`: the COM number

  // A serial device; `subject` the device.
  DeviceNoAccess,
  DeviceMissing,
  DeviceBusy,
  DeviceError,         // `err`
  DeviceNotOpen,
  LineDropped,
  // A step on an open device that failed with `err`.
  LineGetState,
  LineSpeed,           // `number`: the speed asked for
  LineSetState,
  LineNotTaken,
  LineBlocking,
  LineTimeouts,
  LinePurgeAll,
  LinePurge,
  LineRead,
  LineWait,
  LineWrite,

  // A network serial server; `subject` the address as given (or
  // HOST:PORT where the server is meant).
  AddressUnclear,
  ServerInterrupted,   // the opening was cancelled
  HostUnknown,         // `detail`: the resolver's words
  ServerRefused,
  ServerTimeout,       // `number`: seconds
  ServerUnreachable,
  ServerError,         // `err`
  ServerNoSpeed,       // `number`: seconds
  ServerSaid,          // `detail`: what the server wrote before it closed
  ServerSpeed,         // `number`: the speed set, `number2`: the one asked for
  ConnectionDropped,
  ServerNotTaking,     // `number`: milliseconds
};

struct Cause {
  CauseKind kind = CauseKind::None;
  int err = 0;
  std::string subject;
  std::string detail;
  long long number = 0;
  long long number2 = 0;

  bool empty() const { return kind == CauseKind::None; }
  // Whether what was asked for did not happen: a warning (the folder of
  // a written file not flushed) is no failure.
  bool failed() const { return kind != CauseKind::None && kind != CauseKind::FolderNotSynced; }

  static Cause Of(CauseKind kind, std::string subject = {}, int err = 0) {
    Cause c;
    c.kind = kind;
    c.subject = std::move(subject);
    c.err = err;
    return c;
  }
  Cause& WithNumber(long long n, long long n2 = 0) {
    number = n;
    number2 = n2;
    return *this;
  }
  Cause& WithDetail(std::string d) {
    detail = std::move(d);
    return *this;
  }
  bool operator==(const Cause& o) const {
    return kind == o.kind && err == o.err && subject == o.subject && detail == o.detail && number == o.number &&
           number2 == o.number2;
  }
};

}  // namespace kvarol
