// `read` and `values`: the archive readout and the current values, over a
// cable or through a pair of modems (--modem), run by the same controller
// and line worker as the window, on a port given by name ("COM3" through
// the port map of the current directory) or by path. The questions the
// window would ask are answered by --redial; Ctrl+C and SIGTERM stop the
// job the way the window's "Отмена" or the modem button would.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>

#include "app/controller.h"
#include "app/dispatch_queue.h"
#include "app/messages.h"
#include "app/phone_params.h"
#include "app/readout_history.h"
#include "archive/report_types.h"
#include "app/run_state.h"
#include "app/settings.h"
#include "commands.h"
#include "console_view.h"
#include "files/file_io.h"
#include "read_site.h"
#include "serial/com_port.h"
#include "serial/line_clock.h"
#include "serial/line_worker.h"

namespace kvarol::cli {
namespace {

std::atomic<bool> gInterrupted{false};

void OnInterrupt(int) { gInterrupted = true; }

void InstallInterruptHandler() {
  struct sigaction sa{};
  sa.sa_handler = OnInterrupt;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
}

struct ExchangeOptions {
  int kind = 3;
  std::string port;
  int timeoutMs = 0;
  std::string trace;  // the line's trace file; empty: none
};

struct ModemOptions {
  bool modem = false;
  std::string phone;
  std::string city;
  bool trunk = false;
  int access = -1;  // 0..9 a digit for an outside line, 10 direct; -1: from "prm"
  bool tone = false;
  bool pulse = false;
  bool leased = false;
  int redial = 0;          // questions answered "yes" before giving up
  int callTimeoutS = 300;  // 0: wait for the connection as long as it takes
  bool answer = false;     // values: wait for an incoming call instead of dialling
  // read --site: the site's telephone line (lines::SiteLineOf) in place of
  // "prm", the options above given as well winning.
  std::optional<LineParameters> siteLine;
};

void AddExchangeOptions(CLI::App* cmd, ExchangeOptions& o) {
  cmd->add_option("--kind", o.kind, "вид прибора: 1 ЗИВ-Р, 3 ВЕРТИ, 4 ВЕРТИ порт., 5 ЗИВ-АС")
      ->required()
      ->check(CLI::IsMember({1, 2, 3, 4, 5}));
  cmd->add_option("--port", o.port, "порт: COM1..COM8 (через файл ports) или путь к устройству")->required();
  cmd->add_option("--trace", o.trace, "журнал обмена: каждый байт и событие линии в файл");
  cmd->add_option("--timeout-ms", o.timeoutMs, "время ожидания байта, мс (обычно 3000)")
      ->check(CLI::Range(1, 600000));
}

void AddModemOptions(CLI::App* cmd, ModemOptions& o, bool values) {
  auto* modem = cmd->add_flag("--modem", o.modem, "через модемы (параметры линии из файла prm и опций)");
  auto needs = [modem](CLI::Option* opt) { opt->needs(modem); };
  needs(cmd->add_option("--phone", o.phone, "номер телефона (до 20 знаков)")
            ->check([](const std::string& s) { return s.size() <= 20 ? "" : "не длиннее 20 знаков"; }));
  needs(cmd->add_option("--city", o.city, "код города (до 6 знаков)")
            ->check([](const std::string& s) { return s.size() <= 6 ? "" : "не длиннее 6 знаков"; }));
  needs(cmd->add_flag("--trunk", o.trunk, "междугородный вызов (8, код города)"));
  needs(cmd->add_option("--access", o.access, "цифра выхода в город 0..9, 10 напрямую")->check(CLI::Range(0, 10)));
  auto* tone = cmd->add_flag("--tone", o.tone, "тональный набор");
  auto* pulse = cmd->add_flag("--pulse", o.pulse, "импульсный набор");
  needs(tone);
  needs(pulse);
  tone->excludes(pulse);
  needs(cmd->add_flag("--leased", o.leased, "выделенная линия (AT &L1 D)"));
  needs(cmd->add_option("--redial", o.redial,
                        "ответить \"да\" на столько вопросов о повторе (набора, вызова, запроса), потом прекратить")
            ->check(CLI::NonNegativeNumber));
  needs(cmd->add_option("--call-timeout", o.callTimeoutS,
                        "прекратить вызов без соединения через столько секунд (0: ждать без ограничения)")
            ->capture_default_str()
            ->check(CLI::NonNegativeNumber));
  if (values) {
    auto* answer = cmd->add_flag("--answer", o.answer, "ждать входящего вызова (автоответ) вместо набора");
    needs(answer);
    answer->excludes("--leased");
  }
}

// The settings record the modem uses: the site's line, or "prm" of
// `directory` when it holds a whole record (read only, never changed),
// else the defaults; then the options over it.
SettingsRecord ModemLineRecord(const std::string& directory, const ModemOptions& o) {
  SettingsRecord r;
  r.ApplyDefaults();
  if (o.siteLine) {
    PutLineParameters(*o.siteLine, r);
  } else {
    std::string bytes;
    ReadFileBounded(directory + "/" + kSettingsFileName, kSettingsSize, bytes);
    if (bytes.size() == kSettingsSize) std::copy_n(bytes.begin(), kSettingsSize, r.Bytes().begin());
  }
  if (!o.phone.empty()) r.SetPhoneNumber(o.phone);
  if (!o.city.empty()) r.SetCityCode(o.city);
  if (o.trunk) r.SetTrunkCall(1);
  if (o.access >= 0) r.SetAccessMode(o.access);
  if (o.tone) r.SetToneDialing(1);
  if (o.pulse) r.SetToneDialing(0);
  if (o.leased) r.SetLineType(1);
  return r;
}

std::string Absolute(const std::string& path) {
  std::error_code ec;
  auto p = std::filesystem::absolute(path, ec);
  return ec ? path : p.string();
}

// Resolves the port; prints the reason and returns false when it cannot.
bool Resolve(const ExchangeOptions& o, std::string& device) {
  ResolvedPort r = ResolvePortName(o.port, CurrentDirectory());
  for (const Cause& w : r.warnings) std::cerr << "Предупреждение: " << CauseText(w) << std::endl;
  if (r.device.empty()) {
    std::cerr << "Ошибка: " << (r.error.empty() ? "неверное имя порта " + o.port : CauseText(r.error)) << std::endl;
    return false;
  }
  device = r.device;
  return true;
}

// One command of the tool on the line: the run state, the controller, its
// worker and the queue its events come through.
class Session {
 public:
  Session(const ExchangeOptions& o, const ModemOptions& m, const std::string& device, bool values)
      : modem_(m),
        view_(!values, values, m.redial),
        opener_(device, o.timeoutMs),
        worker_(opener_) {
    state_.InstrumentType = uint8_t(o.kind);
    state_.ArchiveSize = ArchiveSizeForKind(o.kind);
    state_.StartDirectory = CurrentDirectory();
    state_.PortNumber = 1;  // the opener knows the device
    if (m.modem) {
      settings_ = ModemLineRecord(state_.StartDirectory, m);
      state_.AccessDigit = AccessDigitFor(settings_.AccessMode());
    } else {
      settings_.ApplyDefaults();
    }
    controller_ = std::make_unique<Controller>(state_, settings_, view_, worker_, queue_, clock_, wallClock_);
    if (!o.trace.empty()) {
      // A trace that cannot be written is reported and the exchange goes on.
      Cause error;
      trace_ = LineTrace::Create(Absolute(o.trace), CauseText, &error);
      if (!trace_) {
        std::cerr << "Не удается записать журнал обмена " << CauseText(error) << std::endl;
      } else {
        trace_->OnFailure([](const Cause& cause) {
          std::cerr << "Не удается записать журнал обмена " << CauseText(cause) << std::endl;
        });
        worker_.SetTrace(trace_);
      }
    }
  }
  ~Session() { controller_.reset(); }

  RunState& state() { return state_; }
  Controller& controller() { return *controller_; }
  ConsoleView& view() { return view_; }

  bool KindAllowedOverModem() const {
    if (!modem_.modem || ModemAllowedForKind(state_.InstrumentType)) return true;
    std::cerr << "Ошибка: прибор вида " << int(state_.InstrumentType)
              << " не читается через модемы (только 1, 3 и 5)" << std::endl;
    return false;
  }

  // Runs the window's side until no job holds the line. Ctrl+C and SIGTERM
  // stop the job as the window would (the modem button released during a
  // call); a call without a connection after --call-timeout is ended the
  // same way; `enough` ends a values poll as "Закончить" does.
  void Run(const std::function<bool()>& enough = {}) {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    bool stopping = false;
    while (controller_->LineBusy()) {
      // `enough` is looked at after every event, so that "Закончить" is
      // given as soon as it holds rather than a poll step or more later.
      queue_.RunUntil([&] { return !controller_->LineBusy() || (!stopping && enough && enough()); },
                      std::chrono::milliseconds(50));
      if (!controller_->LineBusy()) break;
      if (stopping) continue;
      const Activity activity = controller_->phase().activity;
      if (view_.outputFailed) {
        // Nobody can read the values any more: stop as "Закончить" does.
        stopping = true;
        controller_->StopValues();
      } else if (gInterrupted) {
        interrupted_ = stopping = true;
        if (modem_.modem)
          controller_->ModemButton(false);
        else
          controller_->Cancel();
      } else if (modem_.modem && modem_.callTimeoutS > 0 && !state_.ModemConnected &&
                 activity != Activity::ValuesOverModem &&
                 Clock::now() - start >= std::chrono::seconds(modem_.callTimeoutS)) {
        timedOut_ = stopping = true;
        controller_->ModemButton(false);
      } else if (enough && enough()) {
        stopping = true;
        controller_->StopValues();
      }
    }
  }

  // As the window's closing does: a call that may be in progress (a
  // leased line stays connected after its transfer) is hung up before the
  // port is closed.
  void Close() {
    bool closed = false;
    controller_->Shutdown([&closed] { closed = true; });
    queue_.RunUntil([&closed] { return closed; });
  }

  // The exit status of what happened, with the tool's own last word.
  int ExitStatus(bool values) {
    if (timedOut_) {
      std::cerr << "Соединение не установлено за отведенное время" << std::endl;
      return kExitCallTimeout;
    }
    if (view_.outputFailed) {
      ReportOutputFailure("значения", view_.outputError);
      return kExitFile;
    }
    if (interrupted_) {
      if (!values) std::cerr << (modem_.modem ? "Вызов прерван" : "Прием прерван") << std::endl;
      return kExitInterrupted;
    }
    const Outcome& outcome = controller_->LastOutcome();
    if (outcome.status == Status::GaveUp) std::cerr << "Вызов прекращен" << std::endl;
    // A poll ended by --count is a success.
    if (values && outcome.status == Status::Cancelled) return kExitOk;
    return ExitStatusFor(outcome.status);
  }

 private:
  ModemOptions modem_;
  RunState state_;
  SettingsRecord settings_;
  ConsoleView view_;
  DeviceOpener opener_;
  SteadyLineClock clock_;
  SystemWallClock wallClock_;
  DispatchQueue queue_;
  std::shared_ptr<LineTrace> trace_;  // outlives the worker, which writes its last line
  LineWorker worker_;
  std::unique_ptr<Controller> controller_;
  bool interrupted_ = false;
  bool timedOut_ = false;
};

// Takes the current directory's lock for the command's run; false after
// the message when another program works there.
bool LockStartDirectory(StartDirectoryLock& lock) {
  const std::string dir = CurrentDirectory();
  switch (lock.Acquire(dir)) {
    case StartDirectoryLock::Result::Held: return true;
    case StartDirectoryLock::Result::Busy:
      std::cerr << "Ошибка: " << file_msg::kAlreadyRunning << std::endl;
      return false;
    case StartDirectoryLock::Result::Failed:
      std::cerr << "Предупреждение: не удается создать файл " << dir << "/" << kStartLockFileName << ": "
                << SystemErrorText(lock.error()) << std::endl;
      return true;
  }
  return true;
}

// The files of the current directory a command on the line reads: the
// modem's line parameters and the port map.
std::vector<NamedPath> LineInputs(const ExchangeOptions& o, const ModemOptions& m) {
  std::vector<NamedPath> inputs;
  if (m.modem && !m.siteLine) inputs.push_back({"файл настроек", CurrentDirectory() + "/" + kSettingsFileName});
  if (ParseComName(o.port)) inputs.push_back({"файл портов", CurrentDirectory() + "/" + kPortMapFileName});
  return inputs;
}

int RunRead(const ExchangeOptions& o, const std::string& output, const std::string& report, const ModemOptions& m,
            bool history, const SiteReadOptions& site = {}) {
  if (const int status =
          CheckPaths(LineInputs(o, m), {{"-o", output}, {"--report", report}, {"--trace", o.trace}}))
    return status;
  StartDirectoryLock lock;
  if (!LockStartDirectory(lock)) return kExitUsage;
  std::string device;
  if (!Resolve(o, device)) return kExitOpenPort;
  Session session(o, m, device, false);
  if (!session.KindAllowedOverModem()) return kExitUsage;
  RunState& st = session.state();
  // The readout and its report go to working files beside the outputs;
  // the outputs are replaced together, and only after a readout that
  // succeeded. The report is generated even when it is not asked for
  // (it checks the file), then dropped.
  const std::string dataPath = Absolute(output);
  const std::string reportPath = report.empty() ? std::string() : Absolute(report);
  TemporaryFile data, text;
  int err = data.Create(dataPath);
  if (!err) err = text.Create(report.empty() ? dataPath : reportPath);
  if (err) {
    std::cerr << "Ошибка: "
              << CauseText(Cause::Of(CauseKind::FileCreate, data.path().empty() ? dataPath : reportPath, err))
              << std::endl;
    return kExitFile;
  }
  // A complete readout is also kept in the history (a failure to keep it
  // is told on standard error and does not change the exit status).
  if (history) st.HistoryDirectory = HistoryFolder();
  st.DataFilePath = data.path();
  st.TextFilePath = text.path();
  InstallInterruptHandler();
  if (m.modem) session.controller().ModemButton(true);
  session.controller().ReadArchive();
  session.Run();
  int status = session.ExitStatus(false);
  session.Close();
  if (status != kExitOk) return status;
  std::string dataBytes, textBytes;
  Cause error = ReadWholeFile(data.path(), kArchiveBufferSize, dataBytes);
  if (!error.failed() && !report.empty()) error = ReadWholeFile(text.path(), kNoReadLimit, textBytes);
  if (error.failed()) {
    std::cerr << "Ошибка: " << CauseText(error) << std::endl;
    return kExitFile;
  }
  std::vector<FileContent> outputs{{dataPath, dataBytes}};
  if (!report.empty()) outputs.push_back({reportPath, textBytes});
  // Written: a folder the disk did not confirm is told, the readout stands.
  error = ReplaceFiles(outputs);
  if (!error.empty()) std::cerr << (error.failed() ? "Ошибка: " : "Предупреждение: ") << CauseText(error) << std::endl;
  if (error.failed()) return kExitFile;
  if (!site.site.empty()) return StoreSiteReadout(site, dataBytes, o.port, output, history);
  return status;
}

int RunValues(const ExchangeOptions& o, int count, int intervalMs, const ModemOptions& m) {
  if (const int status = CheckPaths(LineInputs(o, m), {{"--trace", o.trace}})) return status;
  StartDirectoryLock lock;
  if (!LockStartDirectory(lock)) return kExitUsage;
  std::string device;
  if (!Resolve(o, device)) return kExitOpenPort;
  Session session(o, m, device, true);
  if (!session.KindAllowedOverModem()) return kExitUsage;
  session.controller().SetValuesPeriod(std::chrono::milliseconds(intervalMs));
  InstallInterruptHandler();
  if (m.modem) {
    if (m.answer) session.state().AutoAnswer = true;
    session.controller().ModemButton(true);
    if (!m.answer) session.controller().StartValues();
  } else {
    session.controller().StartValues();
  }
  session.view().valuesLimit = count;
  session.Run([&] { return count > 0 && session.view().valuesShown >= count; });
  const int status = session.ExitStatus(true);
  session.Close();
  return status;
}

}  // namespace

void RegisterReadCommand(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand("read", "прочитать архив прибора по кабелю или через модемы (--modem)");
  auto o = std::make_shared<ExchangeOptions>();
  auto output = std::make_shared<std::string>();
  auto report = std::make_shared<std::string>();
  auto m = std::make_shared<ModemOptions>();
  auto noHistory = std::make_shared<bool>(false);
  AddExchangeOptions(cmd, *o);
  cmd->add_option("-o,--output", *output, "файл данных (.dat)")->required();
  cmd->add_option("--report", *report, "файл отчета (.txt)");
  cmd->add_flag("--no-history", *noHistory,
                "не сохранять архив и отчет в истории приема (KVAROL_HISTORY_DIR или ~/.local/share/kvarol232/archives)");
  AddModemOptions(cmd, *m, false);
  auto site = std::make_shared<SiteReadOptions>();
  AddSiteReadOptions(cmd, *site);
  cmd->callback([&status, cmd, o, output, report, m, noHistory, site] {
    lines::SiteLine line;
    if ((status = PrepareSiteRead(cmd, *site, line, *output, !*noHistory)) != kExitOk) return;
    if (!site->site.empty()) {
      if (!cmd->count("--kind")) o->kind = line.kind;
      if (!cmd->count("--port")) o->port = line.port;
      m->modem = m->modem || line.modem;
      m->siteLine = line.line;
    }
    ScratchOutput scratch;
    site->scratchOutput = output->empty();
    status = RunRead(*o, site->scratchOutput ? scratch.Make() : *output, *report, *m, !*noHistory, *site);
  });
}

void RegisterValuesCommand(CLI::App& app, int& status) {
  auto* cmd = app.add_subcommand("values", "принимать текущие значения раз в секунду");
  auto o = std::make_shared<ExchangeOptions>();
  auto count = std::make_shared<int>(0);
  auto interval = std::make_shared<int>(1000);
  AddExchangeOptions(cmd, *o);
  cmd->add_option("--count", *count, "остановиться после N принятых значений (0: до Ctrl+C)")
      ->check(CLI::NonNegativeNumber);
  cmd->add_option("--interval-ms", *interval, "период опроса, мс")->check(CLI::Range(1, 60000));
  auto m = std::make_shared<ModemOptions>();
  AddModemOptions(cmd, *m, true);
  cmd->callback([&status, o, count, interval, m] { status = RunValues(*o, *count, *interval, *m); });
}

}  // namespace kvarol::cli
