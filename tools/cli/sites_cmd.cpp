// `sites`: the sites of the records — where each instrument is and how it
// is reached.
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "commands.h"
#include "app/messages.h"
#include "app/site_desk.h"
#include "files/file_io.h"
#include "poll/due.h"
#include "poll/poll_clock.h"
#include "records/site_csv.h"
#include "json_text.h"
#include "records_common.h"

namespace kvarol::cli {
namespace {

using records::RecordsStore;
using records::Site;

// The fields of a site as options; on `edit` only those given change.
struct SiteFields {
  // `name` is the positional argument that picks the site, while `rename` is filled only by the
  // `--name` option of `edit`. They are kept apart because an edit needs the old name to find the
  // site and the new one to store.
  std::string name, rename;
  int kind = 0;
  std::string port, phone, city, notes;
  bool modem = false, trunk = false, tone = false, pulse = false, leased = false;
  // The -1 values are placeholders and never reach a site: ApplyTo copies `access` and `idCode`
  // only when their options were given, and the range checks on both options refuse negative
  // numbers.
  int access = -1, idCode = -1;
  bool noIdCode = false;
  int every = 0;
  std::string daily;
  bool enabled = true;
  // Set by AddSiteOptions and not owned here. Given reads through it, so ApplyTo may run only
  // after AddSiteOptions has filled this struct and the command line has been parsed.
  CLI::App* sub = nullptr;

  // CLI11 throws when asked to count an option that was never registered. So ask here only for
  // names that both `add` and `edit` have; `--name` and `--no-id-code` exist on `edit` alone, and
  // ApplyTo tests their variables instead.
  bool Given(const char* option) const { return sub->count(option) > 0; }
  // On `add` this runs over a new Site, on `edit` over the stored one, so a field whose option was
  // not given keeps the Site default or its stored value.
  void ApplyTo(Site& s) const {
    // An empty `--name ""` counts as not given, so an edit cannot blank the name this way.
    if (!rename.empty()) s.name = rename;
    if (Given("--kind")) s.kind = kind;
    if (Given("--port")) s.port = port;
    if (Given("--modem")) s.modem = modem;
    if (Given("--phone")) s.phone = phone;
    if (Given("--city")) s.city = city;
    if (Given("--trunk")) s.trunk = trunk;
    if (Given("--access")) s.access = access;
    // Both dialling options write the one `pulse` field. They exclude each other at parsing, so at
    // most one of these two lines acts; with neither, the dialling mode stays as it was.
    if (Given("--tone")) s.pulse = false;
    if (Given("--pulse")) s.pulse = true;
    if (Given("--leased")) s.leased = leased;
    if (Given("--id-code")) s.idCode = idCode;
    if (noIdCode) s.idCode.reset();
    if (Given("--notes")) s.notes = notes;
    if (Given("--every")) s.schedule = records::Schedule::Every(every);
    // The optional is dereferenced without a test because the check on `--daily` has already run
    // the same parser over the same text and refused what it cannot read. Loosening that check
    // would break this line.
    if (Given("--daily")) s.schedule = *records::ParseDailyWindow(daily);
    if (Given("--enabled")) s.enabled = enabled;
  }
};

// Binds the options to the members of `f` by reference, so `f` must stay at the same address and
// live until parsing is over. `adding` makes the kind mandatory and leaves out what only makes
// sense for a stored site: the `--no-...` forms, `--no-id-code` and `--name`.
void AddSiteOptions(CLI::App* sub, SiteFields& f, bool adding) {
  f.sub = sub;
  sub->add_option("name", f.name, "имя объекта (любой текст)")->required();
  // Kind 2 is refused along with everything outside the list, so the allowed values are a set and
  // not a range.
  auto* kind = sub->add_option("--kind", f.kind, "вид прибора: 1 ЗИВ-Р, 3 ВЕРТИ, 4 ВЕРТИ порт., 5 ЗИВ-АС")
                   ->check(CLI::IsMember({1, 3, 4, 5}));
  if (adding) kind->required();
  sub->add_option("--port", f.port, "порт: COM1..COM8, путь к устройству, tcp://…, rfc2217://…");
  // In CLI11 a name after `!` is the same flag with the opposite value. `--no-modem` therefore
  // counts as `--modem` given, with false in the variable, and ApplyTo writes that false over a
  // stored true. The trunk and leased flags work alike.
  const char* modem = adding ? "--modem" : "--modem,!--no-modem";
  const char* trunk = adding ? "--trunk" : "--trunk,!--no-trunk";
  const char* leased = adding ? "--leased" : "--leased,!--no-leased";
  sub->add_flag(modem, f.modem, "через модемы");
  // The number and the city code, like every field, go through the sites'
  // one check (records/site_check.h) when the site is stored.
  sub->add_option("--phone", f.phone, "номер телефона (до 20 знаков)");
  sub->add_option("--city", f.city, "код города (до 6 знаков)");
  sub->add_flag(trunk, f.trunk, "междугородный вызов");
  sub->add_option("--access", f.access, "цифра выхода в город 0..9, 10 напрямую")->check(CLI::Range(0, 10));
  auto* tone = sub->add_flag("--tone", f.tone, "тональный набор");
  sub->add_flag("--pulse", f.pulse, "импульсный набор")->excludes(tone);
  sub->add_flag(leased, f.leased, "выделенная линия");
  auto* code = sub->add_option("--id-code", f.idCode, "код прибора, который ожидается (0..255)")->check(CLI::Range(0, 255));
  if (!adding) {
    sub->add_flag("--no-id-code", f.noIdCode, "не проверять код прибора")->excludes(code);
    sub->add_option("--name", f.rename, "новое имя объекта");
  }
  sub->add_option("--notes", f.notes, "примечание");
  auto* every = sub->add_option("--every", f.every, "опрашивать каждые столько часов")
                    ->check(CLI::Range(1, records::kMaxEveryHours));
  // A CLI11 check returns an empty string to accept the value and the error text to refuse it.
  // Excluding `--every` matters too: both options set the same schedule, and ApplyTo would
  // otherwise let the daily window win silently.
  sub->add_option("--daily", f.daily, "опрашивать раз в день в этом окне, ЧЧ:ММ-ЧЧ:ММ (по умолчанию 01:00-05:00)")
      ->check([](const std::string& v) {
        return records::ParseDailyWindow(v) ? "" : "нужно окно ЧЧ:ММ-ЧЧ:ММ, например 01:00-05:00";
      })
      ->excludes(every);
  // Both spellings count as `--enabled`, so ApplyTo needs one test: `--disabled` arrives there as
  // given, with the value false.
  sub->add_flag("--enabled,!--disabled", f.enabled, "опрашивать объект (--disabled: не опрашивать)");
}

// The keys come out in the order written here, because ordered_json keeps insertion order. The
// dialling keys appear only for a site reached by modem, so a reader of the JSON has to look at
// `modem` before asking for `phone` or `dial`.
nlohmann::ordered_json SiteJson(const Site& s) {
  nlohmann::ordered_json j;
  j["name"] = s.name;
  j["kind"] = s.kind;
  j["port"] = s.port;
  j["modem"] = s.modem;
  if (s.modem) {
    j["phone"] = s.phone;
    j["city"] = s.city;
    j["trunk"] = s.trunk;
    // A default-built JSON value is null, so an unset access digit still gives the key. This keeps
    // a real 0 apart from "not set"; `id_code` below does the same.
    j["access"] = s.access ? nlohmann::ordered_json(*s.access) : nlohmann::ordered_json();
    j["dial"] = s.pulse ? "pulse" : "tone";
    j["leased"] = s.leased;
  }
  j["id_code"] = s.idCode ? nlohmann::ordered_json(*s.idCode) : nlohmann::ordered_json();
  j["notes"] = s.notes;
  j["schedule"] = records::FormatSchedule(s.schedule);
  j["enabled"] = s.enabled;
  return j;
}

// `sites status`: each site's health as the poller sees it, the most
// urgent first (the order of the sites window); the exit status tells a
// monitoring system whether an enabled site is past its deadline (52) or,
// short of that, whether a site's stamps lie ahead of now (54: the clock
// ran ahead, then was set back).
int ShowStatus(RecordsStore& store, bool json, double marginHours) {
  DeskOptions options;
  // The margin comes in hours and may be fractional, the policy counts whole seconds: 1.5 becomes
  // 5400, and the cast drops any part of a second.
  options.policy.margin = static_cast<poll::Seconds>(marginHours * 3600);
  // Read once, so that all rows and the exit status are judged against the same moment.
  const poll::Seconds now = poll::LocalSecondsNow();
  const std::vector<records::SitePollState> states = store.PollStates();
  bool late = false;
  std::vector<std::string> ahead;
  nlohmann::ordered_json all = nlohmann::ordered_json::array();
  if (!json) {
    for (DeskColumn c : {DeskColumn::Health, DeskColumn::Name, DeskColumn::LastGood, DeskColumn::NextDue,
                         DeskColumn::Deadline, DeskColumn::Failures})
      std::cout << desk_msg::ColumnTitle(c) << "\t";
    std::cout << desk_msg::ColumnTitle(DeskColumn::LastOutcome) << "\n";
  }
  // A row refers to its site by index into `states`, so that vector must not be changed or
  // reordered while the rows are in use.
  for (const DeskRow& row : DeskRows(states, now, options)) {
    const records::SitePollState& st = states[row.state];
    // Takes the same policy and the same `now` that DeskRows was given, so the times shown belong
    // to the health shown beside them.
    const poll::Due due = poll::NextDue(st, options.policy, now);
    const bool past = row.health == SiteHealth::PastDeadline;
    const bool stampedAhead = poll::StampedAhead(st, now);
    late = late || past;
    if (stampedAhead) ahead.push_back(st.site.name);
    // Null for a site that has not been attempted yet; the three `last_...` keys below then come
    // out as null.
    const records::Attempt* last = st.lastAttempt ? &*st.lastAttempt : nullptr;
    if (json) {
      nlohmann::ordered_json j;
      j["name"] = st.site.name;
      j["enabled"] = st.site.enabled;
      j["schedule"] = records::FormatSchedule(st.site.schedule);
      j["last_good"] = JsonTime(st.lastGood);
      j["next_due"] = JsonTime(due.at);
      j["deadline"] = JsonTime(due.deadline);
      j["past_deadline"] = past;
      j["failures_in_row"] = row.failures;
      j["last_outcome"] = last ? nlohmann::ordered_json(last->outcome) : nlohmann::ordered_json();
      j["last_cause"] = last ? nlohmann::ordered_json(last->cause) : nlohmann::ordered_json();
      j["last_attempt"] = last ? JsonTime(last->ended) : nlohmann::ordered_json();
      j["lease"] = st.leaseOwner.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(st.leaseOwner);
      j["state"] = HealthName(row.health);
      j["clock_ahead"] = stampedAhead;
      all.push_back(j);
      // JSON rows are only gathered here and printed as one array after the loop; the rest of the
      // body is the text table.
      continue;
    }
    // A switched-off site shows the "not polled" text in place of its next time, yet its deadline
    // is still printed. The JSON form gives `next_due` either way, with `enabled` beside it.
    std::cout << row.Cell(DeskColumn::Health) << "\t" << st.site.name << "\t" << TimeText(st.lastGood) << "\t"
              << (st.site.enabled ? TimeText(due.at) : desk_msg::NotPolled()) << "\t" << TimeText(due.deadline);
    if (due.deadline) std::cout << " (" << desk_msg::TimeLeft(*due.deadline - now) << ")";
    std::cout << "\t" << row.failures << "\t" << row.Cell(DeskColumn::LastOutcome) << "\n";
  }
  if (json) std::cout << JsonText(all, 2) << "\n";
  // With `--json` the clock warnings go to the error stream, so that standard output stays one
  // parseable document.
  for (const std::string& name : ahead)
    (json ? std::cerr : std::cout) << desk_msg::ClockAhead(name) << "\n";
  if (late) return kExitDeadlinePassed;
  return ahead.empty() ? kExitOk : kExitClockAhead;
}

// `sites attempts NAME`: the site's attempts, the newest first.
int ShowAttempts(RecordsStore& store, const std::string& name, bool json, int limit) {
  // Attempts are looked up by the site's id, so the name is first resolved to the stored site.
  const Site site = store.GetSite(name);
  const std::vector<records::Attempt> attempts = store.Attempts(site.id, limit);
  if (json) {
    nlohmann::ordered_json all = nlohmann::ordered_json::array();
    for (const records::Attempt& a : attempts) {
      nlohmann::ordered_json j;
      j["started"] = JsonTime(a.started);
      j["ended"] = JsonTime(a.ended);
      j["line"] = a.line;
      j["poller"] = a.poller;
      j["outcome"] = a.outcome;
      j["cause"] = a.cause;
      j["bytes"] = a.bytes;
      // Only an empty trace becomes null here; an empty `line` or `poller` stays an empty string.
      // The text table below shows "-" for all three, which keeps its columns in place.
      j["trace"] = a.trace.empty() ? nlohmann::ordered_json() : nlohmann::ordered_json(a.trace);
      all.push_back(j);
    }
    std::cout << JsonText(all, 2) << "\n";
    return kExitOk;
  }
  std::cout << desk_msg::AttemptsHeader() << "\n";
  for (const records::Attempt& a : attempts)
    std::cout << records::FormatSeconds(a.started) << "\t" << records::FormatSeconds(a.ended) << "\t"
              << (a.line.empty() ? "-" : a.line) << "\t" << (a.poller.empty() ? "-" : a.poller) << "\t"
              << desk_msg::AttemptOutcomeText(a) << "\t" << a.bytes << "\t" << (a.trace.empty() ? "-" : a.trace)
              << "\n";
  return kExitOk;
}

}  // namespace

// The callbacks run during parsing, after this function has returned. Option variables are
// therefore held by shared pointers that the callbacks capture, which keeps the addresses bound to
// CLI11 alive; a new option needs the same. `status` is captured by reference and must outlive the
// parse.
void RegisterSitesCommand(CLI::App& app, int& status) {
  CLI::App* sites = app.add_subcommand("sites", "Объекты записей: где стоит прибор и как до него дозвониться");
  // Exactly one subcommand is accepted, so one callback writes `status`, and all subcommands can
  // share the one `location`.
  sites->require_subcommand(1);
  auto location = std::make_shared<std::string>();

  auto add = std::make_shared<SiteFields>();
  CLI::App* addCmd = sites->add_subcommand("add", "Добавить объект");
  AddSiteOptions(addCmd, *add, true);
  AddRecordsOption(addCmd, *location);
  addCmd->callback([add, location, &status] {
    // WithRecords hands back the exit status of the lambda it runs. `add` and `import` pass
    // OpenMode::Create because they may be the first to write a records file; the other commands
    // leave the mode at its default.
    status = WithRecords(*location, [&](RecordsStore& store) {
      Site s;
      s.name = add->name;
      add->ApplyTo(s);
      store.AddSite(s);
      std::cout << desk_msg::SiteAdded(s.name) << "\n";
      return kExitOk;
    }, records::OpenMode::Create);
  });

  auto edit = std::make_shared<SiteFields>();
  CLI::App* editCmd = sites->add_subcommand("edit", "Изменить объект (меняются только указанные поля)");
  AddSiteOptions(editCmd, *edit, false);
  AddRecordsOption(editCmd, *location);
  editCmd->callback([edit, location, &status] {
    status = WithRecords(*location, [&](RecordsStore& store) {
      Site s = store.GetSite(edit->name);
      edit->ApplyTo(s);
      // The old name is the key, since `s.name` may already hold the new one: `edit A --name B`
      // stores a site named B over the one found as A.
      store.UpdateSite(edit->name, s);
      std::cout << desk_msg::SiteChanged(s.name) << "\n";
      return kExitOk;
    });
  });

  auto removeName = std::make_shared<std::string>();
  auto withRecords = std::make_shared<bool>(false);
  CLI::App* removeCmd = sites->add_subcommand("remove", "Удалить объект");
  removeCmd->add_option("name", *removeName, "имя объекта")->required();
  removeCmd->add_flag("--with-records", *withRecords, "удалить и принятые архивы объекта с их записями");
  AddRecordsOption(removeCmd, *location);
  removeCmd->callback([removeName, withRecords, location, &status] {
    status = WithRecords(*location, [&](RecordsStore& store) {
      store.RemoveSite(*removeName, *withRecords);
      std::cout << desk_msg::SiteRemoved(*removeName) << "\n";
      return kExitOk;
    });
  });

  auto json = std::make_shared<bool>(false);
  CLI::App* listCmd = sites->add_subcommand("list", "Список объектов");
  listCmd->add_flag("--json", *json, "в формате JSON");
  AddRecordsOption(listCmd, *location);
  listCmd->callback([json, location, &status] {
    status = WithRecords(*location, [&](RecordsStore& store) {
      const auto all = store.Sites();
      if (*json) {
        nlohmann::ordered_json j = nlohmann::ordered_json::array();
        for (const Site& s : all) j.push_back(SiteJson(s));
        std::cout << JsonText(j, 2) << "\n";
      } else {
        for (const Site& s : all) {
          std::cout << s.name << "\tвид " << s.kind << "\t" << (s.port.empty() ? "-" : s.port);
          // The modem and code columns are printed only where they apply, so the number of columns
          // differs from site to site; the count of archives is always the last one.
          if (s.modem) std::cout << "\tмодем " << s.phone;
          if (s.idCode) std::cout << "\tкод " << *s.idCode;
          std::cout << "\t" << store.ReadoutCount(s.id) << " архивов\n";
        }
      }
      return kExitOk;
    });
  });

  auto statusJson = std::make_shared<bool>(false);
  auto margin = std::make_shared<double>(3);
  CLI::App* statusCmd = sites->add_subcommand(
      "status",
      "Состояние опроса объектов, самые срочные первыми: последний прием, следующий опрос, срок, неудачи (код 52: "
      "срок прошел; 54: часы компьютера уходили вперед)");
  statusCmd->add_flag("--json", *statusJson, "в формате JSON");
  // capture_default_str copies the value held at this moment into the help text, so the default of
  // 3 hours has to be set before this line.
  statusCmd->add_option("--margin", *margin, "запас до срока, ч (как у poll)")->capture_default_str();
  AddRecordsOption(statusCmd, *location);
  statusCmd->callback([statusJson, margin, location, &status] {
    status = WithRecords(*location, [&](RecordsStore& store) { return ShowStatus(store, *statusJson, *margin); });
  });

  auto attemptsName = std::make_shared<std::string>();
  auto attemptsJson = std::make_shared<bool>(false);
  auto attemptsLimit = std::make_shared<int>(100);
  CLI::App* attemptsCmd = sites->add_subcommand("attempts", "Попытки опроса объекта, последние первыми");
  attemptsCmd->add_option("name", *attemptsName, "имя объекта")->required();
  attemptsCmd->add_flag("--json", *attemptsJson, "в формате JSON");
  attemptsCmd->add_option("--limit", *attemptsLimit, "показать не больше стольких попыток")
      ->check(CLI::Range(1, 1000000))
      ->capture_default_str();
  AddRecordsOption(attemptsCmd, *location);
  attemptsCmd->callback([attemptsName, attemptsJson, attemptsLimit, location, &status] {
    status = WithRecords(*location, [&](RecordsStore& store) {
      return ShowAttempts(store, *attemptsName, *attemptsJson, *attemptsLimit);
    });
  });

  auto importFile = std::make_shared<std::string>();
  CLI::App* importCmd = sites->add_subcommand("import", "Добавить и изменить объекты по таблице CSV");
  importCmd->add_option("file", *importFile, "таблица CSV (столбцы: docs/records.md)")->required();
  AddRecordsOption(importCmd, *location);
  importCmd->callback([importFile, location, &status] {
    // The table is read and checked in full before the records are opened, so a bad file neither
    // creates nor changes them.
    const records::SitesCsvParse parsed = records::ReadSitesCsv(*importFile);
    // A failed read is tested before the parse result, so that it is reported with its own cause
    // and the file exit status and not as a bad row.
    if (parsed.read.failed()) {
      std::cerr << "Ошибка: " << CauseText(parsed.read) << "\n";
      status = kExitFile;
      return;
    }
    if (!parsed.ok()) {
      std::cerr << records_msg::CsvProblemText(parsed.error) << "\n";
      // A file over the limit is not read at all: a file error, not a row.
      status = parsed.error.kind == records::CsvProblem::Kind::TooLarge ? kExitFile : kExitBadSite;
      return;
    }
    status = WithRecords(*location, [&](RecordsStore& store) {
      // The flags are negated on the way in: true tells the store that the table had no schedule
      // column, or no enabled column, which is not the same as a column with empty cells.
      store.ImportSites(parsed.sites, !parsed.hasSchedule, !parsed.hasEnabled);
      std::cout << desk_msg::SitesImported(parsed.sites.size()) << "\n";
      return kExitOk;
    }, records::OpenMode::Create);
  });

  auto exportFile = std::make_shared<std::string>();
  CLI::App* exportCmd = sites->add_subcommand("export", "Объекты в таблицу CSV");
  exportCmd->add_option("-o,--output", *exportFile, "записать в файл (иначе на стандартный вывод)");
  AddRecordsOption(exportCmd, *location);
  exportCmd->callback([exportFile, location, &status] {
    // Without `-o` the file name stays empty, which WriteOutput receives as it is. Its result
    // becomes the exit status, so a failed write is not lost.
    status = WithRecords(*location, [&](RecordsStore& store) { return WriteOutput(*exportFile, records::SitesToCsv(store.Sites())); });
  });
}

}  // namespace kvarol::cli
