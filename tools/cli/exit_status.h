// Every exit status of kvarol232-cli in one table: the subcommands'
// shared ones, one per outcome of a job on the line, one per failure of
// the records; and the two mappings from the typed outcomes.
#pragma once

#include "records/sql_db.h"
#include "serial/status.h"

namespace kvarol::cli {

// Exit statuses shared by the subcommands.
inline constexpr int kExitOk = 0;
inline constexpr int kExitUsage = 1;      // bad command line
inline constexpr int kExitFile = 2;       // a file cannot be read or written
inline constexpr int kExitBadLength = 3;  // data file of a length the kind does not accept

// Exit statuses of the exchange subcommands, one per outcome.
inline constexpr int kExitOpenPort = 10;       // the port could not be opened
inline constexpr int kExitPurge = 11;          // its input could not be purged
inline constexpr int kExitSend = 12;           // a byte could not be sent
inline constexpr int kExitReceive = 13;        // a read failed
inline constexpr int kExitNoData = 14;         // nothing came through the port
inline constexpr int kExitCorrupt = 15;        // damaged data
inline constexpr int kExitNoMemory = 16;       // no memory for the report
inline constexpr int kExitBlockSize = 17;      // a data file of the wrong length
inline constexpr int kExitCarrierLost = 18;    // the carrier went
inline constexpr int kExitRemoteSilent = 19;   // the remote modem stopped sending
inline constexpr int kExitInterrupted = 20;    // stopped by the operator (Ctrl+C, SIGTERM)
inline constexpr int kExitModemSilent = 21;    // the local modem does not answer
inline constexpr int kExitNoLeasedLine = 22;   // no leased line
inline constexpr int kExitNoPhone = 23;        // no telephone number
inline constexpr int kExitNoCity = 24;         // no city code
inline constexpr int kExitNoInstrument = 25;   // no instrument behind the remote adapter
inline constexpr int kExitAdapterSilent = 26;  // the remote adapter does not answer
inline constexpr int kExitModemNoData = 27;    // no archive over the connection
inline constexpr int kExitGaveUp = 28;         // a question answered "no": the call was given up
inline constexpr int kExitCallTimeout = 29;    // no connection within --call-timeout
inline constexpr int kExitBadPhone = 30;       // a character no modem dials in the number
inline constexpr int kExitBadCity = 31;        // the same in the city code
inline constexpr int kExitBusy = 32;           // the poller's call: the number stayed busy
inline constexpr int kExitDropped = 33;        // the poller's call: the line fell silent mid-transfer


// Exit statuses of the records (sites and records subcommands, read --site).
inline constexpr int kExitStoreOpen = 40;       // the records cannot be opened or are no records store
inline constexpr int kExitStoreTooNew = 41;     // the records were made by a newer program
inline constexpr int kExitUnknownSite = 42;     // no site of that name
inline constexpr int kExitServerRefused = 43;   // the PostgreSQL server refused the connection
inline constexpr int kExitServerLost = 44;      // the connection to PostgreSQL dropped
inline constexpr int kExitStoreFailed = 45;     // the store refused a change (disk full, locked, …)
inline constexpr int kExitSiteExists = 46;      // a site of that name exists already
inline constexpr int kExitSiteHasReadouts = 47; // sites remove without --with-records
inline constexpr int kExitBadSite = 48;         // a site's fields or a row of a sites table are wrong

// Exit statuses of the poller and of the sites' health.
inline constexpr int kExitSitesFailed = 50;     // poll --once: a due site was not read
inline constexpr int kExitPollerRunning = 51;   // another poller works on the SQLite records
inline constexpr int kExitDeadlinePassed = 52;  // sites status: a site is past its deadline
inline constexpr int kExitNoPoller = 53;        // pollers --check: no poller is running
inline constexpr int kExitClockAhead = 54;      // sites status: a site's stamps lie ahead of now (52 wins)


// The exit status of a job's outcome.
int ExitStatusFor(Status status);
// The exit status of a failure of the records.
int RecordsExitStatus(records::Failure failure);

}  // namespace kvarol::cli
