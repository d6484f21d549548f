/*
 * Turns the typed outcome of a line job, or a failure of the records, into the number the process
 * exits with. Neither switch has a default, so a compiler that warns of unhandled enumerators can
 * point out a new one; the return after each switch takes a value without a case.
 */
#include "exit_status.h"

namespace kvarol::cli {

// A values poll that ended as Cancelled does not get here: Session::ExitStatus returns kExitOk for
// it first.
int ExitStatusFor(Status status) {
  switch (status) {
    case Status::Ok:
    case Status::NoReport:  // the archive is stored; its kind has no report
      return 0;
    // Both failures to open give 10; the status alone does not tell them apart.
    case Status::OpenFailed:
    case Status::TerminalOpenFailed: return kExitOpenPort;
    case Status::PurgeFailed: return kExitPurge;
    case Status::SendFailed: return kExitSend;
    case Status::ReceiveFailed: return kExitReceive;
    case Status::NoData: return kExitNoData;
    case Status::Corrupt: return kExitCorrupt;
    case Status::NoMemory: return kExitNoMemory;
    case Status::BlockSize: return kExitBlockSize;
    case Status::CarrierLost: return kExitCarrierLost;
    case Status::RemoteNoData: return kExitRemoteSilent;
    case Status::Cancelled: return kExitInterrupted;
    case Status::ModemSilent: return kExitModemSilent;
    case Status::NoLeasedLine: return kExitNoLeasedLine;
    case Status::NoPhone: return kExitNoPhone;
    case Status::NoCity: return kExitNoCity;
    case Status::BadPhone: return kExitBadPhone;
    case Status::BadCity: return kExitBadCity;
    case Status::NoInstrument: return kExitNoInstrument;
    case Status::AdapterSilent: return kExitAdapterSilent;
    case Status::ModemNoData: return kExitModemNoData;
    case Status::GaveUp: return kExitGaveUp;
    case Status::CallTimeout: return kExitCallTimeout;
    case Status::FileError: return kExitFile;
    case Status::Busy: return kExitBusy;
    case Status::Dropped: return kExitDropped;
  }
  // A value outside the cases ends as a file error, 2, never as success.
  return kExitFile;
}

int RecordsExitStatus(records::Failure f) {
  using records::Failure;
  switch (f) {
    case Failure::CannotOpen: return kExitStoreOpen;
    case Failure::TooNew: return kExitStoreTooNew;
    case Failure::ServerRefused: return kExitServerRefused;
    case Failure::ServerLost: return kExitServerLost;
    // Both give 45, which is also the fallback below.
    case Failure::StatementFailed:
    case Failure::StatementRefused: return kExitStoreFailed;
    case Failure::UnknownSite: return kExitUnknownSite;
    case Failure::SiteExists: return kExitSiteExists;
    case Failure::SiteHasReadouts: return kExitSiteHasReadouts;
    case Failure::BadSite: return kExitBadSite;
    // Gives 3, shared with the other subcommands, while the failures above use 40 to 48.
    case Failure::WrongLength: return kExitBadLength;
  }
  return kExitStoreFailed;
}

}  // namespace kvarol::cli
