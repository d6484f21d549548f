// The window's side of the command logic on a terminal: errors and the
// status line go to standard error, the progress bar is drawn there when
// it is a terminal, each value frame is printed on standard output, and
// the questions of a call are answered from --redial.
#pragma once

#include <string>

#include "app/main_view.h"
#include "serial/port.h"
#include "serial/status.h"

namespace kvarol::cli {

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

// The exit status of an outcome.
int ExitStatusFor(Status status);

class ConsoleView : public MainView {
 public:
  // `printValues`: each value frame as a line "Q<TAB>Y<TAB>progress".
  // `yes`: questions answered "yes" before the first "no".
  ConsoleView(bool showProgress, bool printValues, int yes);

  void SetItemEnabled(MenuItem, bool) override {}
  bool TextViewChecked() const override { return true; }
  void ShowError(const std::string& text) override;
  bool Ask(const std::string& text) override;
  void SetStatus(const std::string& text) override;
  void SetValueLabels(const std::string& q, const std::string& y) override;
  void SetProgress(int position) override;
  void SetCursor(CursorShape) override {}
  void ShowArchiveWindow(ArchiveWindow) override {}
  void CloseArchiveWindows() override {}

  int valuesShown = 0;
  // --count: frames past this many are not printed (0: no limit). The
  // poll is stopped once it is reached, but frames the worker had already
  // posted by then still arrive.
  int valuesLimit = 0;
  // A value line could not be written to standard output (a full disk, a
  // closed pipe); nothing more is printed.
  bool outputFailed = false;
  int outputError = 0;  // its errno

 private:
  void EndProgressLine();

  bool showProgress_;
  bool printValues_;
  int yes_;
  int progress_ = 0;
  int drawn_ = -1;
};

// Opens one device path whatever port number is asked for; an optional
// read time-out replaces the usual 3000 ms (for tests and slow links).
class DeviceOpener : public PortOpener {
 public:
  DeviceOpener(std::string device, int readTimeoutMs) : device_(std::move(device)), timeoutMs_(readTimeoutMs) {}
  OpenResult Open(int portNumber, uint32_t baud) override;

 private:
  std::string device_;
  int timeoutMs_;
};

}  // namespace kvarol::cli
