// The commands of the main window that use the line, and their endings.
// Each command starts a job on the line worker and returns at once; the
// job's events come back on the window's thread through the dispatcher
// and change the run state, the phase (and so the menu), the labels and
// the status line. Nothing here waits on the line.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/main_view.h"
#include "app/background_work.h"
#include "app/menu_rules.h"
#include "app/run_state.h"
#include "app/settings.h"
#include "exchange/wall_clock.h"
#include "modem/call_job.h"
#include "lines/site_line.h"
#include "serial/line_clock.h"
#include "serial/line_worker.h"
#include "serial/status.h"

namespace kvarol {

struct ReportStepResult;

// Runs a function on the window's thread, in the order posted. Safe from
// any thread.
class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  virtual void Post(std::function<void()> fn) = 0;
};

// A readout of one site from the sites window: its instrument, modem
// button and telephone line as lines::SiteLineOf gives them, and its port,
// for that readout only.
struct SiteReadout {
  lines::SiteLine site;
  int portNumber = 0;  // the site's COMn; 0: the port opener knows the site's device
};

// The end of a site's readout: what came of it and, when it succeeded,
// the data file as it was read.
using SiteReadDone = std::function<void(const Outcome& outcome, const std::vector<uint8_t>& file)>;

class Controller {
 public:
  Controller(RunState& state, SettingsRecord& settings, MainView& view, LineWorker& worker, Dispatcher& dispatcher,
             LineClock& clock, WallClock& wallClock);
  // Cancels a job still running and waits for it.
  ~Controller();

  // The decimal separator of the user's locale, for the value labels.
  void SetDecimalSeparator(char sep) { decimalSeparator_ = sep; }
  // The period of the current values poll (1000 ms; the command-line tool
  // may ask for another).
  void SetValuesPeriod(std::chrono::milliseconds period) { valuesPeriod_ = period; }

  // "Прием" / "Архив": a direct readout, or a call with the modem button down.
  void ReadArchive();
  // "Прочитать сейчас" of the sites window: "Архив" with the site's
  // instrument, port, modem button and telephone line. The port, the
  // modem button and the line are the operator's again when the readout
  // ends; the instrument stays the site's while its archive is the one
  // loaded, the settings keep the operator's. `done` runs once on the
  // window's thread when the readout has ended (its messages shown as
  // for "Архив"). False, nothing started, while the line is busy.
  bool ReadSite(const SiteReadout& site, SiteReadDone done);
  // "Прием" / "Текущие".
  void StartValues();
  // "Прием" / "Закончить".
  void StopValues();
  // Esc and "Отмена": stops the job on the line (a reception, a call).
  void Cancel();
  // The modem button after its state changed: `down` is its new state.
  void ModemButton(bool down);

  // "настройка модема": the modem is checked on the line; `done(true)`
  // opens the dialog. Refused (done(false), nothing touched) while a job
  // holds the line.
  void CheckModemForTerminal(std::function<void(bool ok)> done);
  // "ввод команды": the modem's raw bytes come to `bytes` as they arrive;
  // `done(text, closeDialog)` at the end with the whole answer as the box
  // shows it (closeDialog when the line failed).
  void SendTerminalLine(const std::string& commandLine, std::function<void(const std::string& bytes)> bytes,
                        std::function<void(const std::string& text, bool closeDialog)> done);
  // The dialog closes: so does the port it opened, unless a command has
  // opened another since.
  void CloseTerminal();

  // The program closes: a job still running is cancelled and makes its
  // orderly end, a call that may be in progress is hung up, the port is
  // closed; then `done` runs on the window's thread.
  void Shutdown(std::function<void()> done);

  // What the exchanges stored, and what the file commands changed.
  void SetLoaded(Loaded loaded);
  void FileChanged(FileChange change);
  // Sets every menu item and the line's controls from the phase (the
  // window calls it once its menus exist; later changes come by
  // themselves).
  void RefreshMenus() {
    menusApplied_ = false;
    ApplyMenus();
  }
  const Phase& phase() const { return phase_; }
  // What became of the last command on the line (Ok until one failed, was
  // given up or cancelled), for callers that act on it rather than show it.
  const Outcome& LastOutcome() const { return lastOutcome_; }
  // A job holds the line, or a readout's report is still being written.
  bool LineBusy() const { return worker_.Busy() || holder_ != LineHolder::Nobody; }
  // Work off the window's thread that needs no line (a CSV export): `done`
  // runs on the window's thread after it, in the order given.
  void RunInBackground(std::function<void()> work, std::function<void()> done) {
    background_.Run(std::move(work), std::move(done));
  }
  const MenuState& menus() const { return menus_; }

 private:
  // What holds the line (and the working files) now: a job on the line
  // worker, a call or auto-answer (a job that the modem button ends), or a
  // readout's report step and history in the background.
  enum class LineHolder { Nobody, Job, Call, Report };
  class Bridge;
  friend class Bridge;

  void SetActivity(Activity activity);
  void ApplyMenus();
  // Starts `job` on the worker with a fresh bridge; `finished` runs on the
  // window's thread after the job's last event.
  bool StartJob(std::function<void(Line&, JobEvents&)> job, std::function<void()> finished,
                LineHolder holder = LineHolder::Job);
  void ShowOutcome(const Outcome& outcome);
  // A site's readout has ended: the operator's port, modem mode and line
  // come back, then its `done` runs.
  void EndSiteRead(const Outcome& outcome, const std::vector<uint8_t>& file);

  // A call (pending request 85 for the archive, 33 for the values), or
  // with `answering` the wait for an incoming call.
  void StartModemJob(uint8_t pendingRequest, bool answering);
  void FinishCall(const CallResult& result, bool valuesStarted);
  // The telephone line a call uses now: the site's while a site is read,
  // else the settings'.
  LineParameters CurrentLine() const;
  // For a job on `line`: the telephone line parameters as the settings
  // hold them when asked, read on the window's thread.
  std::function<LineParameters()> LineNow(const Line& line, const LineParameters& fallback);
  void FinishDirectValues(const Outcome& outcome, bool started);
  // The archive is stored: its items on, the report generated, the
  // readout kept in the history, then the report shown.
  // `stored`: a warning of the data file's writing (its folder not
  // flushed), shown once the report is.
  void ArchiveStored(const Cause& stored);
  void ReportStepDone(const ReportStepResult& rep, const Cause& stored);
  void EndValuesDisplay();
  // Hangs up a line the last job left open (a leased line after its
  // transfer): closing the program does so only when a call may be in
  // progress, releasing the modem button always.
  void HangUpIdleLine(bool forExit, std::function<void()> then);
  // The line released for the program's end, after the background work.
  void ReleaseForExit(std::function<void()> done);

  // Events of the running job, on the window's thread.
  void OnNotice(LineNotice notice, int poll);
  void OnValues(float a, float b);

  RunState& state_;
  SettingsRecord& settings_;
  MainView& view_;
  LineWorker& worker_;
  Dispatcher& dispatcher_;
  BackgroundWork background_{dispatcher_};
  LineClock& clock_;
  WallClock& wallClock_;
  char decimalSeparator_ = '.';
  std::chrono::milliseconds valuesPeriod_ = kValuesPeriod;

  Phase phase_;
  MenuState menus_;
  bool menusApplied_ = false;
  LineHolder holder_ = LineHolder::Nobody;
  bool JobRunning() const { return holder_ == LineHolder::Job || holder_ == LineHolder::Call; }
  // The running job's current values poll has begun (its labels are shown).
  bool ValuesShown() const {
    return phase_.activity == Activity::ValuesDirect || phase_.activity == Activity::ValuesOverModem ||
           phase_.activity == Activity::Stopping;
  }
  uint64_t portGeneration_ = 0;  // of the port the last job left on the line
  std::function<void()> afterJob_;  // runs once the running job has ended
  std::function<void(const std::string&)> terminalText_;
  Outcome lastOutcome_;
  std::atomic<CallEnd> callEnd_{CallEnd::Stop};
  uint64_t terminalPort_ = 0;  // generation of the port the terminal opened
  bool shuttingDown_ = false;
  // Shared with the bridges: cleared when the controller goes, so that a
  // late event finds nobody to tell.
  std::shared_ptr<std::atomic<bool>> alive_;
  // The site's readout in progress, with what it changed.
  struct SiteRead {
    uint8_t portNumber = 0;
    bool modemMode = false;
    SiteReadDone done;
  };
  std::optional<SiteRead> siteRead_;
  std::optional<LineParameters> siteLine_;  // the site's telephone line while it is read
};

}  // namespace kvarol
