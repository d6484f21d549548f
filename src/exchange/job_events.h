// What a job on the line tells while it runs. The calls come on the line
// worker's thread; the window's bridge carries them to its own thread,
// the command-line tool prints them. Every call but Ask returns at once.
#pragma once

#include <cstdint>
#include <string>

#include "exchange/protocol.h"
#include "serial/status.h"

namespace kvarol {

class JobEvents {
 public:
  virtual ~JobEvents() = default;

  // Bytes of a block received so far, of `total`.
  virtual void Progress(uint32_t done, uint32_t total) { (void)done, (void)total; }
  // The status line; `poll` is the number of the adapter poll for
  // LineNotice::AdapterPoll.
  virtual void Notice(LineNotice notice, int poll = 0) { (void)notice, (void)poll; }
  // Blocking line work that the operator waits for (a hang-up, a modem
  // check): the busy cursor.
  virtual void Busy(bool busy) { (void)busy; }
  // Asks the operator; blocks until answered. A cancel answers "no".
  virtual bool Ask(Question question) = 0;

  // Full scales taken from an identification frame.
  virtual void FullScale(float level, float value, bool known) { (void)level, (void)value, (void)known; }
  // Current values are being polled from here on (the menu's stop item
  // applies).
  virtual void ValuesStarted(bool overModem) { (void)overModem; }
  // One good value frame.
  virtual void Values(float a, float b) { (void)a, (void)b; }
  // A modem call has been set up and dialled (the call sequence's row).
  virtual void CallStarted() {}
  // The modem link's state, as the run state mirrors it.
  virtual void ModemState(bool connecting, bool connected) { (void)connecting, (void)connected; }
  // Bytes the modem sent to the programming terminal, as they come.
  virtual void TerminalBytes(const std::string& bytes) { (void)bytes; }
};

}  // namespace kvarol
