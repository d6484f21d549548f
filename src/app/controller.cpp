/*
 * Runs the archive readout, current values, modem calls and modem terminal as jobs on a worker
 * thread. A command copies its inputs out of `state_`, sets the phase and gives StartJob a job and
 * a finishing function. The job reports through Bridge, which posts each event to the window's
 * thread, where the state, menus and labels change; the finishing function is posted after those
 * events and so sees their effects. A stored archive then passes to a background report step,
 * which still counts as holding the line. `holder_` and the worker's own busy state refuse
 * overlapping commands.
 */
#include "app/controller.h"

#include <chrono>
#include <future>

#include "app/messages.h"
#include "app/phone_params.h"
#include "app/readout_history.h"
#include "app/report_state.h"
#include "exchange/report_step.h"
#include "archive/value_format.h"
#include "exchange/archive_readout.h"
#include "exchange/direct_jobs.h"
#include "exchange/protocol.h"
#include "modem/terminal_job.h"

namespace kvarol {
namespace {

// Runs `fn` on the window's thread and waits for its value; a job that is
// cancelled meanwhile (the modem button released, the window closed)
// stops waiting with `fallback`.
template <class T>
T OnWindowThread(Dispatcher& dispatcher, const CancelToken& cancel, std::function<T()> fn, T fallback) {
  // The promise is shared because the posted function may still run after a cancelled caller has
  // returned; it then sets a value nobody reads instead of writing to a dead stack frame.
  auto answer = std::make_shared<std::promise<T>>();
  std::future<T> future = answer->get_future();
  dispatcher.Post([answer, fn = std::move(fn)] { answer->set_value(fn()); });
  // The 20 ms slices bound how long a cancel goes unnoticed. Calling this from the window's thread
  // would block the very thread that has to produce the answer.
  while (future.wait_for(std::chrono::milliseconds(20)) != std::future_status::ready)
    if (cancel.Cancelled()) return fallback;
  return future.get();
}

}  // namespace

// The job's side of the window: every event is posted to the window's
// thread; a question waits there for its answer, or for the job's cancel.
class Controller::Bridge : public JobEvents {
 public:
  Bridge(Controller& c, std::shared_ptr<std::atomic<bool>> alive, const CancelToken& cancel)
      : c_(c), alive_(std::move(alive)), cancel_(cancel) {}

  void Progress(uint32_t done, uint32_t total) override {
    const int position = ProgressPosition(done, total);
    Post([position](Controller& c) { c.view_.SetProgress(position); });
  }
  void Notice(LineNotice notice, int poll) override {
    Post([notice, poll](Controller& c) { c.OnNotice(notice, poll); });
  }
  void Busy(bool busy) override {
    Post([busy](Controller& c) { c.view_.SetCursor(busy ? CursorShape::Busy : CursorShape::Arrow); });
  }
  // Yields false, as if the operator had declined, when the job is cancelled, the controller is
  // gone or the program is closing. The last two are tested on the window's thread just before the
  // question would appear.
  bool Ask(Question question) override {
    auto alive = alive_;
    Controller* c = &c_;
    // The job waits for the operator, and stops waiting when it is
    // cancelled.
    return OnWindowThread<bool>(
        c_.dispatcher_, cancel_,
        [alive, c, question] { return *alive && !c->shuttingDown_ && c->view_.Ask(QuestionText(question)); },
        false);
  }
  void FullScale(float level, float value, bool known) override {
    // The three fields travel in one posted function, so OnValues cannot run between them and
    // compute with a new level and an old value.
    Post([=](Controller& c) {
      c.state_.FullScaleLevel = level;
      c.state_.FullScaleValue = value;
      c.state_.FullScaleKnown = known;
    });
  }
  void ValuesStarted(bool overModem) override {
    // `PortIsOpen` is otherwise updated when a job ends; a values poll keeps the port for as long
    // as it runs, so it is marked open here already.
    Post([overModem](Controller& c) {
      c.state_.PortIsOpen = true;
      if (overModem) {
        c.SetActivity(Activity::ValuesOverModem);
      } else {
        c.SetActivity(Activity::ValuesDirect);
      }
    });
  }
  void Values(float a, float b) override {
    Post([a, b](Controller& c) { c.OnValues(a, b); });
  }
  void CallStarted() override {
    Post([](Controller& c) { c.SetActivity(Activity::Calling); });
  }
  void ModemState(bool connecting, bool connected) override {
    Post([=](Controller& c) {
      c.state_.ModemConnecting = connecting;
      c.state_.ModemConnected = connected;
    });
  }
  // Bytes are dropped when no terminal command is waiting: `terminalText_` is empty outside
  // SendTerminalLine's job.
  void TerminalBytes(const std::string& bytes) override {
    Post([bytes](Controller& c) {
      if (c.terminalText_) c.terminalText_(bytes);
    });
  }

 private:
  // `alive_` is tested when the function runs, not when it is posted, so an event still queued
  // when the destructor clears the flag never touches the dead controller. The flag is copied
  // because the bridge itself may be gone by then.
  void Post(std::function<void(Controller&)> fn) {
    auto alive = alive_;
    Controller* c = &c_;
    c_.dispatcher_.Post([alive, c, fn = std::move(fn)] {
      if (*alive) fn(*c);
    });
  }

  Controller& c_;
  std::shared_ptr<std::atomic<bool>> alive_;
  // Refers to the token of the job's line, so a bridge must not outlive its job; StartJob keeps it
  // on the job's own stack.
  const CancelToken& cancel_;
};

Controller::Controller(RunState& state, SettingsRecord& settings, MainView& view, LineWorker& worker,
                       Dispatcher& dispatcher, LineClock& clock, WallClock& wallClock)
    : state_(state),
      settings_(settings),
      view_(view),
      worker_(worker),
      dispatcher_(dispatcher),
      clock_(clock),
      wallClock_(wallClock),
      alive_(std::make_shared<std::atomic<bool>>(true)) {
  // The window starts with the menu of an idle line and nothing loaded:
  // only changes from it are sent.
  menus_ = MenusFor(phase_);
  // Set without sending anything to the view. RefreshMenus clears it again to force a full send
  // once the menus exist.
  menusApplied_ = true;
}

Controller::~Controller() {
  *alive_ = false;
  // The job uses this object's clocks and `callEnd_` by reference, so the members may not be
  // destroyed until the worker is idle. `alive_` is cleared first, which turns the finishing
  // function posted by this last job into a no-op.
  worker_.Cancel();
  worker_.WaitIdle();
}

// ------------------------------------------------------------ phase

void Controller::SetActivity(Activity activity) {
  phase_.activity = activity;
  ApplyMenus();
}

void Controller::SetLoaded(Loaded loaded) {
  phase_.loaded = loaded;
  ApplyMenus();
}

void Controller::FileChanged(FileChange change) {
  ApplyFileChange(phase_, change);
  ApplyMenus();
}

// Compares the menu derived from the phase with the one last sent and passes on the differences.
// Settings, cancel and line state go out together when one of the three differs.
void Controller::ApplyMenus() {
  const MenuState next = MenusFor(phase_);
  for (int i = 0; i < kMenuItemCount; ++i)
    if (!menusApplied_ || next.items[i] != menus_.items[i]) view_.SetItemEnabled(MenuItem(i), next.items[i]);
  if (!menusApplied_ || next.settings != menus_.settings || next.cancel != menus_.cancel ||
      next.lineFree != menus_.lineFree)
    view_.SetLineState(next.settings, next.cancel, next.lineFree);
  if (!menusApplied_ || next.exportCsv != menus_.exportCsv) view_.SetExportEnabled(next.exportCsv);
  menus_ = next;
  menusApplied_ = true;
}

void Controller::ShowOutcome(const Outcome& outcome) {
  // Recorded even when the outcome has no text to show, because LastOutcome() and the end of a
  // site's readout rely on it.
  lastOutcome_ = outcome;
  const std::string text = OutcomeText(outcome);
  if (!text.empty()) view_.ShowError(text);
}

void Controller::OnNotice(LineNotice notice, int poll) { view_.SetStatus(NoticeText(notice, poll)); }

void Controller::OnValues(float a, float b) {
  const ValueDisplay d = ComputeValueDisplay(state_.InstrumentType, a, b, state_.FullScaleValue,
                                             state_.FullScaleLevel, state_.FullScaleKnown, decimalSeparator_);
  view_.SetProgress(d.progress);
  view_.SetValueLabels(d.q, d.y);
}

// Starts `job` on the worker and returns at once; false means the worker refused it and `finished`
// will not run. `job` runs off the window's thread and must reach the window through its
// JobEvents; `finished` runs on the window's thread and may start another job.
bool Controller::StartJob(std::function<void(Line&, JobEvents&)> job, std::function<void()> finished,
                          LineHolder holder) {
  struct LineAfter {
    uint64_t generation = 0;
    bool open = false;
  };
  // Filled by the worker after the job and read on the window's thread in the finishing function,
  // so the window learns the port's final state without touching the Line.
  auto after = std::make_shared<LineAfter>();
  auto alive = alive_;
  // Taken before the start so that LineBusy() is already true when the job's first event arrives,
  // and given back below if the worker refuses.
  holder_ = holder;
  lastOutcome_ = {};
  const bool started = worker_.Start(
      [this, alive, after, job = std::move(job)](Line& line) {
        Bridge bridge(*this, alive, line.cancel());
        job(line, bridge);
        after->generation = line.generation();
        after->open = line.IsOpen();
      },
      [this, alive, after, finished = std::move(finished)] {
        dispatcher_.Post([this, alive, after, finished] {
          if (!*alive) return;
          // Freed before `finished()` runs, because that function may take the line again:
          // ArchiveStored sets Report, HangUpIdleLine starts a new job. The checks after it read
          // `holder_` to see whether that happened.
          holder_ = LineHolder::Nobody;
          portGeneration_ = after->generation;
          state_.PortIsOpen = after->open;
          finished();
          // A site's readout that ended without an archive to store.
          if (siteRead_ && holder_ == LineHolder::Nobody) EndSiteRead(lastOutcome_, {});
          // If `finished()` started a further job, the deferred action stays and waits for that
          // one too. It is moved out and cleared before it runs, so it may set a new `afterJob_`
          // of its own. A report being written does not hold it back.
          if (!JobRunning() && afterJob_) {
            auto next = std::move(afterJob_);
            afterJob_ = nullptr;
            next();
          }
        });
      });
  if (!started) holder_ = LineHolder::Nobody;
  return started;
}

// ------------------------------------------------------------ archive

void Controller::ReadArchive() {
  if (LineBusy() || shuttingDown_) return;
  if (state_.ModemMode) {
    StartModemJob(kRequestIdCode, false);
    return;
  }
  // Everything the worker needs from `state_` is copied here, on the window's thread, so later
  // changes by the operator do not reach a running readout.
  DirectReadoutRequest req;
  req.kind = state_.InstrumentType;
  req.archiveSize = state_.ArchiveSize;
  req.portNumber = state_.PortNumber;
  req.baud = ReadoutBaudForKind(state_.InstrumentType);
  req.archiveRequest = ArchiveRequestForKind(state_.InstrumentType);
  req.dataFilePath = state_.DataFilePath;
  auto result = std::make_shared<DirectReadoutResult>();
  view_.SetCursor(CursorShape::Busy);
  SetActivity(Activity::ReceivingArchive);
  StartJob([this, req, result](Line& line, JobEvents& ev) { *result = ReadArchiveDirect(line, req, ev, wallClock_); },
           [this, result] {
             const DirectReadoutResult& r = *result;
             SetActivity(Activity::Idle);
             view_.SetCursor(CursorShape::Arrow);
             view_.SetProgress(0);
             if (!r.outcome.ok()) {
               ShowOutcome(r.outcome);
               return;
             }
             // Must be in `state_` before ArchiveStored, which builds the report request from it.
             state_.InstrumentIdCode = r.instrumentIdCode;
             // The result is optional: absent leaves the flag alone, present may set it to true or
             // false.
             if (r.fullScaleKnown) state_.FullScaleKnown = *r.fullScaleKnown;
             ArchiveStored(r.outcome.cause);
           });
}

bool Controller::ReadSite(const SiteReadout& site, SiteReadDone done) {
  if (LineBusy() || shuttingDown_) return false;
  const InstrumentKind* kind = FindInstrumentKind(site.site.kind);
  if (!kind) return false;
  // Saved before the site's values replace them below; EndSiteRead puts both back.
  siteRead_ = SiteRead{state_.PortNumber, state_.ModemMode, std::move(done)};
  // Set once, so a chain of site readouts keeps the operator's own type. With type A chosen by the
  // operator, reading a site of type B stores A; a later site of type C finds it set and leaves A
  // in place.
  if (!state_.ChosenInstrumentType) state_.ChosenInstrumentType = state_.InstrumentType;
  state_.InstrumentType = kind->kind;
  state_.ArchiveSize = kind->archiveSize;
  // With port number 0 the operator's current number stays in use.
  if (site.portNumber > 0) state_.PortNumber = static_cast<uint8_t>(site.portNumber);
  state_.ModemMode = site.site.modem;
  // CurrentLine() prefers this over the settings for as long as it is set.
  if (site.site.modem) siteLine_ = site.site.line;
  ReadArchive();
  // Not started (the worker refused it): ended at once.
  if (siteRead_ && holder_ == LineHolder::Nobody) EndSiteRead(lastOutcome_, {});
  return true;
}

// Puts back the port number and modem mode saved by ReadSite; instrument type and archive size
// stay the site's. `siteRead_` must be set on entry.
void Controller::EndSiteRead(const Outcome& outcome, const std::vector<uint8_t>& file) {
  // Moved out and reset first, so that this readout cannot be ended twice and `done` finds no site
  // readout in progress.
  SiteRead read = std::move(*siteRead_);
  siteRead_.reset();
  siteLine_.reset();
  state_.PortNumber = read.portNumber;
  state_.ModemMode = read.modemMode;
  // A leased line stays connected after its transfer: the site's call
  // ends with its readout.
  if (state_.PortIsOpen && state_.ModemConnected && !shuttingDown_) {
    state_.ModemConnected = false;
    // This only starts the hang-up job; `done` below runs without waiting for it to end.
    HangUpIdleLine(false, nullptr);
  }
  if (read.done) read.done(outcome, file);
}

// Runs the report step and the history write in the background, then applies their results on the
// window's thread. `InstrumentIdCode` and the other inputs of the report must be in `state_`
// before the call.
void Controller::ArchiveStored(const Cause& stored) {
  SetLoaded(Loaded::StoredArchive);
  view_.SetCursor(CursorShape::Busy);
  // The report with its durable writes, and the history, run off the
  // window's thread; the readout counts as done once both are on disk.
  const ReportStepRequest request = ReportStepRequestFrom(state_);
  // The history settings, time and type are copied now, so a change made while the report is being
  // written does not affect where or how this archive is kept.
  const bool history = state_.HistoryEnabled && !state_.HistoryDirectory.empty();
  const std::string folder = state_.HistoryDirectory;
  const LocalTime at = wallClock_.Now();
  const int kind = state_.InstrumentType;
  auto rep = std::make_shared<ReportStepResult>();
  auto written = std::make_shared<std::optional<HistoryWrite>>();
  SetActivity(Activity::ReceivingArchive);
  // No job is on the worker now, so this is what keeps LineBusy() true and a new readout away from
  // the working files. JobRunning() is false meanwhile, so Cancel() has no effect on the report.
  holder_ = LineHolder::Report;
  background_.Run(
      [request, rep, written, history, folder, at, kind] {
        *rep = RunReportStep(request);
        // The history gets the data file as it was read and the report as
        // it was written; an archive the generator refused (and deleted)
        // is not kept.
        const Status s = rep->outcome.status;
        if (!history || rep->file.empty() || s == Status::NoMemory || s == Status::BlockSize) return;
        const std::string_view data(reinterpret_cast<const char*>(rep->file.data()), rep->file.size());
        std::optional<std::string_view> report;
        // Without a generated report the optional stays empty, which tells the history apart from
        // a report with empty text.
        if (rep->report.generatorRan) report = rep->report.text;
        *written = KeepInHistory(folder, at, kind, data, report);
      },
      [this, rep, written, stored] {
        holder_ = LineHolder::Nobody;
        SetActivity(Activity::Idle);
        ApplyReport(rep->report, rep->file, state_);
        // Done before the shutdown check below, so the operator's port and modem mode return and
        // the site's `done` runs even while the program is closing.
        if (siteRead_) {
          const Status s = rep->outcome.status;
          const bool kept = !rep->file.empty() && s != Status::NoMemory && s != Status::BlockSize;
          // NoReport counts as success for a site: its data file was read, so `done` gets an Ok
          // outcome and the file. With BlockSize or NoMemory it gets that outcome and an empty
          // file.
          const bool reported = rep->outcome.ok() || s == Status::NoReport;
          EndSiteRead(reported ? Outcome{} : rep->outcome, kept ? rep->file : std::vector<uint8_t>());
        }
        if (shuttingDown_) return;
        ReportStepDone(*rep, stored);
        if (*written && !(*written)->ok()) view_.ShowError(HistoryFailedText((*written)->error));
      });
}

// Shows the end of a readout in one of three ways: stored without a report, failed with its
// message, or the archive window opened. Only the last moves the loaded state on from
// StoredArchive.
void Controller::ReportStepDone(const ReportStepResult& rep, const Cause& stored) {
  view_.SetCursor(CursorShape::Arrow);
  if (rep.outcome.status == Status::NoReport) {
    // An archive without a report: stored and ready to be saved.
    if (!stored.empty()) view_.ShowError(CauseText(stored));
    return;
  }
  if (!rep.outcome.ok()) {
    ShowOutcome(rep.outcome);
    return;
  }
  SetLoaded(Loaded::ReceivedArchive);
  view_.ShowArchiveWindow(view_.TextViewChecked() ? ArchiveWindow::Text : ArchiveWindow::Graph);
  // The files are written; a disk that did not confirm their folder is
  // said once.
  const Cause& warning = stored.empty() ? rep.outcome.cause : stored;
  if (!warning.empty()) view_.ShowError(CauseText(warning));
}

// ------------------------------------------------------------ values

void Controller::StartValues() {
  if (LineBusy() || shuttingDown_) return;
  if (state_.ModemMode) {
    StartModemJob(kRequestIdent, false);
    return;
  }
  const int kind = state_.InstrumentType;
  const int port = state_.PortNumber;
  const auto period = valuesPeriod_;
  auto outcome = std::make_shared<Outcome>();
  SetActivity(Activity::Opening);
  // ValuesShown() is evaluated as an argument, before FinishDirectValues sets the phase to Idle;
  // asked any later it would be false and the labels would stay on screen.
  StartJob([this, kind, port, period, outcome](Line& line, JobEvents& ev) {
             *outcome = ReadValuesDirect(line, kind, port, ev, clock_, period);
           },
           [this, outcome] { FinishDirectValues(*outcome, ValuesShown()); });
}

void Controller::FinishDirectValues(const Outcome& outcome, bool started) {
  // Failures before the poll began leave the menu and the labels as they
  // were.
  SetActivity(Activity::Idle);
  ShowOutcome(outcome);
  if (started) EndValuesDisplay();
}

void Controller::EndValuesDisplay() {
  view_.SetValueLabels("", "");
  view_.SetProgress(0);
}

// Requests the stop and returns; the job's finishing function does the clearing. Stopping still
// counts as ValuesShown(), so the labels are cleared then, and a second call falls out at the
// first test.
void Controller::StopValues() {
  if (phase_.activity != Activity::ValuesDirect && phase_.activity != Activity::ValuesOverModem) return;
  // A call ends with "AT H0" (every call starts so) unless the modem button
  // was released or the program is closing meanwhile: their hang-up also
  // switches auto-answer off and must not be undone.
  SetActivity(Activity::Stopping);
  worker_.Cancel();
}

// Waiting for an incoming call and the terminal's modem work are left running: the first ends with
// the modem button, the second with CloseTerminal.
void Controller::Cancel() {
  if (!JobRunning() || phase_.activity == Activity::Answering || phase_.activity == Activity::ModemCheck) return;
  if (phase_.activity == Activity::ValuesDirect || phase_.activity == Activity::ValuesOverModem) {
    StopValues();
    return;
  }
  // As for "Закончить": the end a call already has is kept.
  worker_.Cancel();
}

// ------------------------------------------------------------ modem

void Controller::ModemButton(bool down) {
  state_.ModemMode = down;
  if (!down && state_.AutoAnswer) state_.AutoAnswer = false;
  if (!down) {
    if (holder_ == LineHolder::Call) {
      // Written before the cancel, so that the job cannot notice the cancel while `callEnd_` still
      // says Stop.
      callEnd_ = CallEnd::Release;
      worker_.Cancel();
    } else if (!JobRunning() && state_.PortIsOpen && state_.ModemConnected) {
      // A leased line left connected after its transfer.
      HangUpIdleLine(false, [this] {
        EndValuesDisplay();
        view_.SetStatus("");
      });
    }
    return;
  }
  // Pressing the button starts a job only with auto-answer on; otherwise it just selects modem
  // mode for the next command. Releasing it above leaves a direct readout running, since its
  // holder is Job, not Call.
  if (state_.AutoAnswer && !LineBusy() && !shuttingDown_) StartModemJob(kRequestIdent, true);
}

void Controller::StartModemJob(uint8_t pendingRequest, bool answering) {
  CallRequest req;
  req.kind = state_.InstrumentType;
  req.archiveSize = state_.ArchiveSize;
  req.portNumber = state_.PortNumber;
  req.baud = ReadoutBaudForKind(state_.InstrumentType);
  req.line = CurrentLine();
  req.pendingRequest = pendingRequest;
  req.dataFilePath = state_.DataFilePath;
  req.valuesPeriod = valuesPeriod_;
  // Every call starts afresh: nothing of an earlier connection carries over.
  state_.ModemConnected = false;
  state_.ModemConnecting = false;
  // Resets a Release or Exit left by an earlier call, which would otherwise decide how this one
  // ends. The member is atomic because the window's thread writes it while the worker reads it.
  callEnd_ = CallEnd::Stop;
  // Waiting for a call leaves the menu as it is; a call's set-up shows the
  // line taken until the dial has gone out.
  SetActivity(answering ? Activity::Answering : Activity::Opening);
  auto result = std::make_shared<CallResult>();
  StartJob([this, req, answering, result](Line& line, JobEvents& ev) {
             CallRequest call = req;
             // Added inside the job because it needs the Line, which exists for the code only
             // there; `req` is captured as a constant, hence the copy.
             call.lineNow = LineNow(line, req.line);
             *result = answering ? AnswerModemCall(line, call, callEnd_, ev, clock_, wallClock_)
                                 : RunModemCall(line, call, callEnd_, ev, clock_, wallClock_);
           },
           [this, result] { FinishCall(*result, ValuesShown()); },
           LineHolder::Call);
}

LineParameters Controller::CurrentLine() const {
  return siteLine_ ? *siteLine_ : LineParametersFrom(settings_, state_.AccessDigit);
}

// The returned function is called on the worker and fetches CurrentLine() from the window's
// thread, so settings edited after the call began are picked up. It holds `line` by reference and
// must not outlive the job. On cancel it returns `fallback`, the parameters copied when the call
// was started.
std::function<LineParameters()> Controller::LineNow(const Line& line, const LineParameters& fallback) {
  auto alive = alive_;
  return [this, alive, &line, fallback] {
    return OnWindowThread<LineParameters>(
        dispatcher_, line.cancel(),
        [this, alive, fallback] {
          return *alive ? CurrentLine() : fallback;
        },
        fallback);
  };
}

// `valuesStarted` has to be taken before this call, because the phase is set to Idle at once.
void Controller::FinishCall(const CallResult& r, bool valuesStarted) {
  SetActivity(Activity::Idle);
  state_.ModemConnecting = false;
  state_.ModemConnected = r.stillConnected;
  if (r.releaseButton) {
    state_.ModemMode = false;
    view_.ReleaseModemButton();
  }
  // A cancelled call shows no message, but its outcome is recorded by hand, since ShowOutcome is
  // bypassed.
  if (r.outcome.status == Status::Cancelled) {
    lastOutcome_ = r.outcome;
    EndValuesDisplay();
    return;
  }
  if (r.outcome.ok()) {
    if (r.archiveStored) {
      state_.InstrumentIdCode = r.instrumentIdCode;
      // Unlike the direct readout, a call can only switch this on.
      if (r.fullScaleKnown) state_.FullScaleKnown = true;
      ArchiveStored(r.outcome.cause);
    }
    return;
  }
  ShowOutcome(r.outcome);
  if (valuesStarted) EndValuesDisplay();
}

void Controller::HangUpIdleLine(bool forExit, std::function<void()> then) {
  // Decided here because `state_` belongs to the window's thread. Releasing the button passes
  // false and so hangs up in every case; at exit without a possible call the port is just closed.
  const bool hangUp = !forExit || CallMayBeInProgress(state_);
  view_.SetCursor(CursorShape::Busy);
  // Runs under the default holder Job, not Call, so releasing the modem button meanwhile does not
  // cancel the hang-up.
  StartJob(
      [this, hangUp](Line& line, JobEvents&) {
        if (hangUp)
          HangUpForExit(line, clock_);
        else
          line.Close();
      },
      [this, then] {
        state_.ModemConnected = false;
        state_.ModemConnecting = false;
        view_.SetCursor(CursorShape::Arrow);
        if (then) then();
      });
}

// ------------------------------------------------------------ terminal

void Controller::CheckModemForTerminal(std::function<void(bool ok)> done) {
  if (LineBusy() || shuttingDown_) {
    done(false);
    return;
  }
  const int port = state_.PortNumber;
  auto outcome = std::make_shared<Outcome>();
  view_.SetCursor(CursorShape::Busy);
  SetActivity(Activity::ModemCheck);
  // The `kvarol::` prefix is needed: inside the class the plain name finds this member function,
  // not the free one.
  StartJob([this, port, outcome](Line& line, JobEvents&) { *outcome = kvarol::CheckModemForTerminal(line, port, clock_); },
           [this, outcome, done] {
             SetActivity(Activity::Idle);
             view_.SetCursor(CursorShape::Arrow);
             if (!outcome->ok()) {
               ShowOutcome(*outcome);
               done(false);
               return;
             }
             // StartJob has just stored the generation of the port this check left open. Later
             // terminal commands compare against it to know that the port is still theirs.
             terminalPort_ = portGeneration_;
             done(true);
           });
}

void Controller::SendTerminalLine(const std::string& commandLine, std::function<void(const std::string&)> text,
                                  std::function<void(const std::string& text, bool closeDialog)> done) {
  // Refused without calling `done`, so the caller must not count on an answer to every line sent.
  if (LineBusy() || shuttingDown_) return;
  // The dialog talks only to the modem its own check found: once another
  // command has opened the line (a readout leaves its port open, so does a
  // leased-line transfer) its text would go to the instrument or through
  // the connected modems.
  if (!state_.PortIsOpen || terminalPort_ == 0 || portGeneration_ != terminalPort_) {
    view_.ShowError(file_msg::kTerminalLineTaken);
    done({}, true);
    return;
  }
  terminalText_ = std::move(text);
  auto answer = std::make_shared<TerminalAnswer>();
  auto taken = std::make_shared<bool>(false);
  const uint64_t expected = terminalPort_;
  SetActivity(Activity::ModemCheck);
  StartJob([this, commandLine, answer, taken, expected](Line& line, JobEvents& ev) {
             // Tested again on the worker against the Line itself, because `portGeneration_` only
             // tells what the previous job left behind.
             if (!line.IsOpen() || line.generation() != expected) {
               *taken = true;
               return;
             }
             *answer = kvarol::SendTerminalLine(line, commandLine, ev, clock_);
           },
           [this, answer, taken, done] {
             SetActivity(Activity::Idle);
             // Cleared in the finishing function, which is posted after the job's last bytes, so
             // none of them are lost.
             terminalText_ = nullptr;
             if (*taken) {
               view_.ShowError(file_msg::kTerminalLineTaken);
               done({}, true);
               return;
             }
             const Status s = answer->outcome.status;
             // Only a failed send or receive closes the dialog. Any other ending, a cancel
             // included, hands over the text collected so far and leaves the dialog open.
             const bool failed = s == Status::SendFailed || s == Status::ReceiveFailed;
             if (failed) ShowOutcome(answer->outcome);
             done(answer->text, failed);
           });
}

void Controller::CloseTerminal() {
  // The port is checked when this runs, not when the dialog closes, since it may be deferred until
  // the running job has ended and left its own state.
  auto close = [this] {
    if (!state_.PortIsOpen || terminalPort_ == 0 || portGeneration_ != terminalPort_) return;
    StartJob([](Line& line, JobEvents&) { line.Close(); }, [] {});
  };
  // ModemCheck marks the terminal's own jobs, so a readout or call that holds the line is not
  // cancelled by closing the dialog.
  if (JobRunning() && phase_.activity == Activity::ModemCheck) {
    callEnd_ = CallEnd::Stop;
    worker_.Cancel();
    afterJob_ = close;
    return;
  }
  if (!LineBusy()) close();
}

// ------------------------------------------------------------ closing

void Controller::Shutdown(std::function<void()> done) {
  // Set first: from here on commands are refused and the job's questions are answered with false,
  // so a cancelled job cannot put up a new dialog.
  shuttingDown_ = true;
  auto release = [this, done] { ReleaseForExit(done); };
  if (JobRunning()) {
    // A release of the modem button just before keeps its hang-up.
    if (callEnd_ != CallEnd::Release) callEnd_ = CallEnd::Exit;
    worker_.Cancel();
    // Replaces a close left by CloseTerminal; the release closes the port itself.
    afterJob_ = release;
    return;
  }
  release();
}

void Controller::ReleaseForExit(std::function<void()> done) {
  // A report still being written finishes before the working files go.
  if (background_.Busy()) {
    // An empty task queued behind the running ones: its finishing function comes after theirs and
    // calls this method again, which repeats the check in case more work was queued meanwhile.
    background_.Run([] {}, [this, done] { ReleaseForExit(done); });
    return;
  }
  // Reliable here because the last job's end has already updated it from the Line. With no port
  // open there is nothing to wait for and `done` runs at once.
  if (state_.PortIsOpen) {
    HangUpIdleLine(true, done);
  } else {
    done();
  }
}

}  // namespace kvarol
