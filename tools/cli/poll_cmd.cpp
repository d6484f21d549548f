// `poll`: the unattended poller. Reads every due site over the lines it is
// given (a port of its own, or a modem of the pool), keeps the readouts in
// the records and the history and every attempt beside them, and writes
// one line per event on standard output, as a journal wants it. SIGTERM
// and SIGINT end the running calls in order, then the program (status 0).
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <thread>

#include "alert_runner.h"
#include "app/messages.h"
#include "app/readout_history.h"
#include "app/settings.h"
#include "archive/reports.h"
#include "commands.h"
#include "files/file_io.h"
#include "lines/port_line.h"
#include "poll/poller.h"
#include "records/readout_decode.h"
#include "records_common.h"
#include "serial/com_port.h"

namespace kvarol::cli {
namespace {

std::atomic<bool> gStop{false};
void OnStop(int) { gStop = true; }

struct PollCliOptions {
  std::vector<poll::LineSetup> lines;
  std::string records, poller, traceDir, spool, onAlert, clockStart, until;
  bool once = false, noHistory = false;
  int retries = 0, callTimeout = 300, alertAfter = 3, maxAttempts = 5, firstRetry = 120, timeoutMs = 0;
  int networkLines = 0, lease = 900, keepAttempts = 400;
  int busyRedials = poll::kBusyRedials;
  double marginHours = 3, clockSpeed = 1;
};

// Journal lines come from the poller's thread and the alert runner's.
std::mutex gOut;
void Journal(poll::PollClock& clock, const std::string& text, bool error = false) {
  std::lock_guard lock(gOut);
  (error ? std::cerr : std::cout) << records::FormatSeconds(clock.Now()) << " " << text << std::endl;
}

std::string HostName() {
  char buf[256] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0 || !buf[0]) return "poller";
  return buf;
}

std::string StateFolder() {
  if (const char* x = std::getenv("XDG_STATE_HOME"); x && x[0] == '/') return std::string(x) + "/kvarol232";
  if (const char* h = std::getenv("HOME"); h && *h) return std::string(h) + "/.local/state/kvarol232";
  return ".";
}

// The history keeps a polled readout as it keeps one read from the window:
// the data file and its report.
void KeepPolled(const records::Site& site, const std::string& dataPath, poll::Seconds at, poll::PollClock& clock) {
  std::string data;
  if (const Cause read = ReadWholeFile(dataPath, 1u << 20, data); read.failed()) {
    Journal(clock, HistoryFailedText(CauseText(read)), true);
    return;
  }
  const std::vector<uint8_t> bytes(data.begin(), data.end());
  ReportInputs in;
  in.instrumentType = site.kind;
  in.archiveSize = KindInfo(site.kind).archiveSize;
  if (records::AcceptedLength(site.kind, bytes.size()))
    in.instrumentIdCode = records::DecodeReadout(bytes, site.kind, records::MinutesOf(at)).idCode;
  const ReportResult report = GenerateReport(bytes, in);
  std::optional<std::string_view> text;
  if (report.generatorRan && !report.text.empty()) text = report.text;
  const HistoryWrite w = KeepInHistory(HistoryFolder(), lines::LocalTimeOf(at), site.kind, data, text);
  if (!w.ok()) Journal(clock, HistoryFailedText(w.error), true);
}

// One poller at a time on an SQLite store: a lock beside the file, held
// while the poller runs and let go by the system however it ends.
bool LockSqliteStore(const std::string& location, int& fd) {
  const std::string where = location.empty() ? records::DefaultRecordsLocation() : location;
  if (records::IsPostgresLocation(where)) return true;
  fd = ::open((where + ".poller-lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return true;  // a folder we cannot write in: the store will say so
  if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
  std::cerr << "Ошибка: " << poll_msg::SecondPoller(where) << "\n";
  return false;
}

int RunPoll(const PollCliOptions& o) {
  if (o.lines.empty() && o.networkLines == 0) {
    std::cerr << "Ошибка в командной строке: нужна хотя бы одна линия (--line ПОРТ, для модема --line ПОРТ --modem, "
                 "--network-lines N)\n";
    return kExitUsage;
  }
  int lockFd = -1;
  if (!LockSqliteStore(o.records, lockFd)) return kExitPollerRunning;

  // The options' check has made sure both times are real.
  auto trialTime = [](const std::string& t) -> std::optional<poll::Seconds> {
    if (t.empty()) return std::nullopt;
    return *records::ParseDate(t, true) * 60;
  };
  poll::SystemPollClock clock(trialTime(o.clockStart), o.clockSpeed);
  const std::optional<poll::Seconds> until = trialTime(o.until);

  poll::PollOptions po;
  po.poller = o.poller.empty() ? HostName() : o.poller;
  po.once = o.once;
  po.retries = o.retries;
  po.callLimit = o.callTimeout;
  po.alertAfter = o.alertAfter;
  po.policy.margin = static_cast<poll::Seconds>(o.marginHours * 3600);
  po.policy.maxAttempts = o.maxAttempts;
  po.policy.firstRetry = o.firstRetry;
  po.policy.lease = o.lease;
  po.spoolDir = o.spool.empty() ? StateFolder() + "/spool-" + po.poller : o.spool;
  po.traceDir = o.traceDir;
  po.until = until;
  po.keepAttemptsDays = o.keepAttempts;
  po.sharedStore = records::IsPostgresLocation(o.records.empty() ? records::DefaultRecordsLocation() : o.records);
  std::error_code ec;
  for (const std::string& dir : {po.spoolDir, po.traceDir}) {
    if (dir.empty()) continue;
    std::filesystem::create_directories(dir, ec);
    if (ec) {
      std::cerr << "Ошибка: " << CauseText(Cause::Of(CauseKind::FileCreate, dir, ec.value())) << "\n";
      return kExitFile;
    }
  }

  // The lines word what they tell as the tool's messages do.
  const lines::LineWords words{poll_msg::AttemptText, CauseText};
  std::vector<poll::PollLine> pollLines;
  for (poll::LineSetup setup : o.lines) {
    setup.busyRedials = o.busyRedials;
    // A COM name goes through the port map; a name it does not know is
    // opened as it is and fails as a port that does not exist.
    const ResolvedPort r = ResolvePortName(setup.port, CurrentDirectory());
    for (const Cause& w : r.warnings) std::cerr << "Предупреждение: " << CauseText(w) << "\n";
    pollLines.push_back(
        {setup, lines::MakePortLine(setup, r.device.empty() ? setup.port : r.device, o.timeoutMs, clock, words)});
  }

  std::vector<std::string> own;
  for (const poll::LineSetup& setup : o.lines)
    if (!setup.modem) own.push_back(setup.port);
  for (int k = 0; k < o.networkLines; ++k) {
    poll::LineSetup setup;
    setup.port = "сеть-" + std::to_string(k + 1);
    setup.network = true;
    setup.others = own;
    pollLines.push_back({setup, lines::MakePortLine(setup, std::string(), o.timeoutMs, clock, words)});
  }

  std::unique_ptr<AlertRunner> alerts;
  if (!o.onAlert.empty())
    alerts = std::make_unique<AlertRunner>(o.onAlert, [&clock](const std::string& line) { Journal(clock, line, true); });
  poll::PollHooks hooks;
  hooks.event = [&clock](const poll::PollEvent& e) {
    const bool bad = e.kind == poll::PollEvent::Kind::StoreLost || e.kind == poll::PollEvent::Kind::Unstored ||
                     e.kind == poll::PollEvent::Kind::SetAside;
    Journal(clock, poll_msg::EventText(e), bad);
  };
  hooks.describe = [](poll::AttemptOutcome o) { return poll_msg::AttemptText(poll::OutcomeName(o), Outcome{}); };
  hooks.describeError = [](const records::RecordsError& e) { return records_msg::ErrorText(e); };
  if (!o.noHistory)
    hooks.keep = [&clock](const records::Site& s, const std::string& path, poll::Seconds at) {
      KeepPolled(s, path, at, clock);
    };
  if (alerts) hooks.alert = [&alerts, &po](const poll::Alert& a) { alerts->Run(AlertJson(a, po.poller)); };

  const std::string location = o.records;
  // The first opening may make the store; once open, a store whose file
  // went stays down (its readouts are spooled) rather than be made anew
  // empty, without the sites the readouts belong to.
  auto mode = std::make_shared<records::OpenMode>(records::OpenMode::Create);
  poll::Poller poller(
      [location, mode] {
        auto store = records::RecordsStore::Open(location, *mode);
        *mode = records::OpenMode::Existing;
        return store;
      },
      std::move(pollLines), clock, po, hooks);

  struct sigaction sa {};
  sa.sa_handler = OnStop;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGTERM, &sa, nullptr);
  std::atomic<bool> done{false};
  std::thread watcher([&] {
    while (!done) {
      if (gStop) {
        poller.Wake();
        if (alerts) alerts->Cancel();  // a hanging alert holds no shutdown
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
  });
  int status = kExitOk;
  try {
    const poll::PollSummary sum = poller.Run(gStop);
    if (o.once) {
      Journal(clock, "Опрос закончен: объектов к опросу " + std::to_string(sum.due) + ", прочитано " +
                         std::to_string(sum.read) + ", не прочитано " + std::to_string(sum.failed));
      if (sum.failed > 0) status = kExitSitesFailed;
    }
  } catch (const records::RecordsError& e) {
    std::cerr << records_msg::ErrorText(e) << "\n";
    status = RecordsExitStatus(e.failure());
  }
  if (alerts) {
    // The alerts of the run are sent before a --once poller goes; after
    // a stop, the waiting ones are dropped.
    if (gStop) alerts->Cancel();
    alerts->Finish();
  }
  done = true;
  watcher.join();
  if (lockFd >= 0) ::close(lockFd);
  return status;
}

}  // namespace

void RegisterPollCommand(CLI::App& app, int& status) {
  auto o = std::make_shared<PollCliOptions>();
  CLI::App* cmd = app.add_subcommand(
      "poll", "Опрашивать объекты записей по расписанию (без оператора): каждый объект читается до своего срока");
  cmd->add_option("--line", "линия опроса: порт (COMn, устройство, tcp://…, rfc2217://…) — обслуживает объекты "
                            "с этим портом; с --modem после нее — модем на порту, обслуживает объекты с модемами")
      ->trigger_on_parse()
      ->each([o](const std::string& port) {
        poll::LineSetup line;
        line.port = port;
        o->lines.push_back(line);
      })
      ->type_name("ПОРТ");
  cmd->add_flag_callback(
         "--modem",
         [o] {
           if (o->lines.empty()) throw CLI::ValidationError("--modem", "ставится после --line ПОРТ");
           o->lines.back().modem = true;
         },
         "линия, названная перед этим флагом, — модем (набор номера объекта)")
      ->trigger_on_parse()
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  cmd->add_option("--network-lines", o->networkLines,
                  "столько параллельных сетевых линий: читают объекты с портом tcp://… или rfc2217://…, который "
                  "не назван в --line")
      ->check(CLI::Range(0, 256));
  auto* once = cmd->add_flag("--once", o->once, "одна попытка по каждому объекту, которому пора, затем выход");
  cmd->add_option("--retries", o->retries, "с --once: повторов на объект в этом запуске")
      ->needs(once)
      ->check(CLI::Range(0, 20));
  cmd->add_option("--call-timeout", o->callTimeout, "предел одной попытки, с")
      ->capture_default_str()
      ->check(CLI::Range(10, 86400));
  cmd->add_option("--poller", o->poller, "имя опросчика (по умолчанию имя машины)");
  cmd->add_option("--trace-dir", o->traceDir, "журнал обмена каждой попытки в эту папку");
  cmd->add_option("--on-alert", o->onAlert,
                  "команда оповещения (через /bin/sh); описание в JSON на стандартном входе");
  cmd->add_option("--alert-after", o->alertAfter, "оповещать после стольких неудач подряд")
      ->capture_default_str()
      ->check(CLI::Range(1, 1000));
  cmd->add_option("--margin", o->marginHours, "читать не позже чем за столько часов до срока")
      ->capture_default_str()
      ->check(CLI::Range(0.0, 24.0 * 30));
  cmd->add_option("--max-attempts", o->maxAttempts, "попыток в одном окне расписания")
      ->capture_default_str()
      ->check(CLI::Range(1, 100));
  cmd->add_option("--busy-redials", o->busyRedials,
                  "повторных наборов занятого номера в одной попытке (затем исход busy и повтор позже)")
      ->capture_default_str()
      ->check(CLI::Range(0, 1000));
  cmd->add_option("--first-retry", o->firstRetry, "пауза перед первым повтором, с (дальше вдвое больше)")
      ->capture_default_str()
      ->check(CLI::Range(1, 86400));
  cmd->add_option("--lease", o->lease,
                  "записи в PostgreSQL: объект остается за опросчиком на предел попытки и еще столько секунд (если "
                  "опросчик пропал, объект берут другие)")
      ->capture_default_str()
      ->check(CLI::Range(1, 86400));
  cmd->add_option("--keep-attempts", o->keepAttempts, "хранить попытки опроса столько суток (более старые удаляются)")
      ->capture_default_str()
      ->check(CLI::Range(1, 100000));
  cmd->add_option("--spool", o->spool,
                  "папка очереди архивов, еще не сохраненных в записях (по умолчанию ~/.local/state/kvarol232/"
                  "spool-ИМЯ)");
  cmd->add_option("--timeout-ms", o->timeoutMs, "время ожидания байта, мс (обычно 3000)")->check(CLI::Range(1, 600000));
  cmd->add_flag("--no-history", o->noHistory, "не сохранять архивы и отчеты в истории приема");
  auto dateTime = [](const std::string& v) {
    return records::ParseDate(v, true) ? std::string() : std::string("нужно ГГГГ-ММ-ДДTЧЧ:ММ");
  };
  cmd->add_option("--clock-start", o->clockStart, "для проверки с имитатором: часы опросчика идут с этого времени")
      ->check(dateTime)
      ->group("Проверка");
  cmd->add_option("--until", o->until, "для проверки: закончить, когда часы опросчика дойдут до этого времени")
      ->check(dateTime)
      ->group("Проверка");
  cmd->add_option("--clock-speed", o->clockSpeed, "для проверки: во столько раз быстрее настоящего времени")
      ->check(CLI::Range(0.001, 1e7))
      ->group("Проверка");
  AddRecordsOption(cmd, o->records);
  cmd->callback([o, &status] { status = RunPoll(*o); });
}

}  // namespace kvarol::cli
