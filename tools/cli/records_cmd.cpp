// `records`: the readouts of a site merged into one series — importing
// data files, the series with the state of every hour or day, its gaps.
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <ctime>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "archive/csv_tables.h"
#include "app/messages.h"
#include "app/series_table.h"
#include "archive/report_types.h"
#include "commands.h"
#include "files/file_io.h"
#include "json_text.h"
#include "records_common.h"

namespace kvarol::cli {
namespace {

using records::Minutes;
using records::RecordsStore;
using records::Site;

// When a file was made: from a history name "YYYY-MM-DD_HHMMSS_…", else
// its modification time. Dates a readout whose trailer has none.
Minutes FileTime(const std::string& path) {
  // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so a bare name is kept
  // whole.
  const std::string base = path.substr(path.find_last_of('/') + 1);
  int y, mo, d, h, mi, s;
  // All six numbers must match. 2024-03-05_141530_x.dat gives 14:15 on 5 March 2024, the seconds
  // being dropped; a name that matches but holds no real date, such as month 13, falls through to
  // the modification time.
  if (std::sscanf(base.c_str(), "%4d-%2d-%2d_%2d%2d%2d", &y, &mo, &d, &h, &mi, &s) == 6) {
    const records::CivilTime t{y, mo, d, h, mi};
    if (records::ValidCivil(t)) return records::ToMinutes(t);
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    std::tm tm{};
    localtime_r(&st.st_mtime, &tm);
    return records::ToMinutes({tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min});
  }
  return LocalNow();
}

struct ImportOptions {
  std::string site;
  std::vector<std::string> files;
};

// Imports the files one by one and reports each on its own line. An unreadable file or one of the
// wrong length does not stop the rest; the exit status is that of the first such file, and neither
// a later success nor a different failure changes it.
int RunImport(RecordsStore& store, const ImportOptions& o) {
  const Site site = store.GetSite(o.site);
  int status = kExitOk;
  for (const std::string& path : o.files) {
    std::string data;
    const FileRead read = ReadFileBounded(path, kArchiveBufferSize, data);
    if (!read) {
      std::cout << path << ": Ошибка: не удается прочитать файл: " << SystemErrorText(read.error) << "\n";
      status = status == kExitOk ? kExitFile : status;
      continue;
    }
    // Just kArchiveBufferSize bytes were kept. The extra zero makes the length one greater, so
    // that the start of a longer file cannot pass for a whole file of exactly that size.
    if (read.truncated) data.push_back('\0');
    const std::vector<uint8_t> bytes(data.begin(), data.end());
    try {
      const records::StoreResult r = store.StoreReadout(site, bytes, "файл " + path, LocalNow(), FileTime(path));
      std::cout << path << ": " << (r.alreadyStored ? records_msg::AlreadyStored()
                                                    : records_msg::Stored(r.newEntries, r.conflicts));
      if (r.otherInstrument && !r.alreadyStored) std::cout << "; " << records_msg::OtherInstrument(*site.idCode, r.idCode);
      std::cout << "\n";
    } catch (const records::RecordsError& e) {
      // The rethrown error is caught in WithRecords, which prints it and returns its exit status
      // in place of the one gathered here.
      if (e.failure() != records::Failure::WrongLength) throw;  // the store itself failed: stop
      std::cout << path << ": " << records_msg::ErrorText(e) << "\n";
      status = status == kExitOk ? kExitBadLength : status;
    }
    std::cout.flush();
  }
  return status;
}

struct SeriesOptions {
  std::string site, table, from, to, at, output;
  bool excel = false, json = false;
};

// An absent option and a bad one both come back empty, so the caller must look at `bad` to tell
// them apart. It is set here and never cleared, which lets one flag gather the result of several
// calls and lets every wrong date be reported in one run.
std::optional<Minutes> DateOption(const std::string& text, const char* name, bool& bad) {
  if (text.empty()) return std::nullopt;
  const auto m = records::ParseDate(text, true);
  if (!m) {
    std::cerr << "Ошибка в командной строке: " << name << " «" << text << "» — не дата ГГГГ-ММ-ДД\n";
    bad = true;
  } else if (!records::InRecordsRange(*m)) {
    std::cerr << records_msg::DateOutOfRange(name, text) << "\n";
    bad = true;
    return std::nullopt;
  }
  return m;
}

// The series as JSON, written directly: a site-year is 8,760 rows.
std::string SeriesJson(const Site& site, const std::string& table, const records::SeriesData& d,
                       const std::function<std::string(Minutes)>& time) {
  std::string out = "{\"site\":" + JsonText(nlohmann::json(site.name)) + ",\"table\":" + JsonText(nlohmann::json(table)) +
                    ",\"unit\":" + JsonText(nlohmann::json(d.unit)) + ",\"rows\":[";
  // An estimate of 96 bytes a row, about 840 KB for 8,760 rows, spares the string repeated
  // regrowth; longer rows merely cost another allocation.
  out.reserve(out.size() + d.rows.size() * 96);
  bool first = true;
  for (const records::SeriesRow& r : d.rows) {
    out += first ? "{\"time\":\"" : ",{\"time\":\"";
    first = false;
    out += time(r.at);
    out += '"';
    // A single value goes out as value, 12.5 for instance. With further values in others the key
    // becomes values, an array that starts with r.value, such as [12.5,12.7]. A row with no value
    // gets neither key.
    if (r.value && r.others.empty()) {
      out += ",\"value\":";
      out += ShortestNumber(*r.value);
    } else if (r.value) {
      out += ",\"values\":[";
      out += ShortestNumber(*r.value);
      for (double v : r.others) out += "," + ShortestNumber(v);
      out += ']';
    }
    if (r.increment) {
      out += ",\"increment\":";
      out += ShortestNumber(*r.increment);
    }
    out += ",\"state\":\"";
    out += records::StateName(r.state);
    out += '"';
    if (r.deadline) out += ",\"deadline\":\"" + records::FormatTime(*r.deadline) + '"';
    out += '}';
  }
  out += "]}\n";
  return out;
}

// from and to are copies, so widening `to` below does not reach the caller. The hourly and daily
// JSON is written as ready text and returns early; the other cases fill either j for JSON or doc
// for CSV, and the last line writes the one that was filled.
int RunSeries(RecordsStore& store, const SeriesOptions& o, Minutes now, std::optional<Minutes> from,
              std::optional<Minutes> to) {
  const Site site = store.GetSite(o.site);
  nlohmann::ordered_json j;
  j["site"] = site.name;
  j["table"] = o.table;
  CsvDocument doc;
  if (o.table == "hourly" || o.table == "daily") {
    const records::Table table = o.table == "hourly" ? records::Table::Hourly : records::Table::Daily;
    // --to names the last day: every hour of it.
    if (to && table == records::Table::Hourly && *to % records::kDay == 0) *to += records::kDay - records::kHour;
    const records::SeriesData d = store.Series(site, table, from, to, now);
    const std::function<std::string(Minutes)> time = [&](Minutes m) {
      return table == records::Table::Hourly ? records::FormatTime(m) : records::FormatDate(m);
    };
    // Decides the increments of the CSV table only. In JSON the key depends on whether the row has
    // an increment.
    const bool increments = site.kind != 5;
    if (o.json) return WriteOutput(o.output, SeriesJson(site, o.table, d, time));
    doc = SeriesTable(d.rows, table, d.unit, increments);
  } else if (o.table == "interruptions") {
    // A date without a time is its midnight, so `to` moves on to 23:59 of that day and the range
    // takes in the whole of it.
    if (to) *to += records::kDay - 1;
    const auto rows = store.Interruptions(site, from, to);
    if (o.json) {
      auto& out = j["rows"] = nlohmann::ordered_json::array();
      for (const auto& r : rows) {
        nlohmann::ordered_json row{{"off", records::FormatTime(r.off)}, {"on", records::FormatTime(r.on)}};
        // A negative cause stands for none: the key is left out here, and the CSV cell below stays
        // empty.
        if (r.cause >= 0) row["cause"] = InterruptionCauseText(static_cast<uint8_t>(r.cause));
        out.push_back(std::move(row));
      }
    } else {
      doc.header = {"Начало", "Окончание", "Причина"};
      for (const auto& r : rows)
        doc.rows.push_back({{records::FormatTime(r.off), false},
                            {records::FormatTime(r.on), false},
                            {r.cause >= 0 ? InterruptionCauseText(static_cast<uint8_t>(r.cause)) : "", false}});
    }
  } else {  // series: the portable flowmeter's samples
    if (to) *to += records::kDay - 1;
    const auto rows = store.Samples(site, from, to);
    if (o.json) {
      j["unit"] = "м3/ч";
      auto& out = j["rows"] = nlohmann::ordered_json::array();
      for (const auto& r : rows)
        out.push_back({{"time", records::FormatTime(r.at)}, {"series", r.series}, {"flow", r.flow}});
    } else {
      doc = SamplesTable(rows);
    }
  }
  return WriteOutput(o.output, o.json ? JsonText(j) + "\n" : RenderCsv(doc, o.excel ? CsvDialect::Excel : CsvDialect::Plain));
}

// Takes the series of each table without date limits, with the states judged at `now`, and lets
// MergeGaps turn its rows into stretches. Text is printed as it goes; JSON is gathered in j and
// printed once at the end, so that standard output holds a single document.
int RunGaps(RecordsStore& store, const std::string& siteName, bool json, Minutes now) {
  const Site site = store.GetSite(siteName);
  nlohmann::ordered_json j;
  j["site"] = site.name;
  for (records::Table table : {records::Table::Hourly, records::Table::Daily}) {
    const bool hourly = table == records::Table::Hourly;
    // Kind 4 has neither table, so the loop ends at once: the JSON then holds just the site's
    // name, and the text output is empty.
    if (site.kind == 4) break;
    const auto gaps = records::MergeGaps(store.Series(site, table, std::nullopt, std::nullopt, now).rows, table);
    auto time = [&](Minutes m) { return hourly ? records::FormatTime(m) : records::FormatDate(m); };
    auto& out = j[hourly ? "hourly" : "daily"] = nlohmann::ordered_json::array();
    if (!json) std::cout << (hourly ? "Часовой архив:\n" : "Суточный архив:\n");
    for (const records::Gap& g : gaps) {
      if (json) {
        nlohmann::ordered_json row{{"from", time(g.from)}, {"to", time(g.to)}, {"state", records::StateName(g.state)},
                                   {"length", g.slotCount}};
        if (g.deadline) row["deadline"] = records::FormatTime(*g.deadline);
        out.push_back(std::move(row));
      } else {
        std::cout << "  " << time(g.from) << " — " << time(g.to) << "  " << records::StateName(g.state) << " ("
                  << chart_msg::StateWords(g.state) << "), " << g.slotCount << (hourly ? " ч" : " сут");
        if (g.deadline) std::cout << ", считать до " << records::FormatTime(*g.deadline);
        std::cout << "\n";
      }
    }
    if (!json && gaps.empty()) std::cout << "  пропусков нет\n";
  }
  if (json) std::cout << JsonText(j, 2) << "\n";
  return kExitOk;
}

}  // namespace

// CLI11 keeps references to the option fields and runs the callbacks during parsing, after this
// function has returned. The fields therefore live in shared pointers that the callbacks hold, and
// `status` must belong to a caller that outlives the parse.
void RegisterRecordsCommand(CLI::App& app, int& status) {
  CLI::App* rec = app.add_subcommand("records", "Записи объектов: архивы, сведенные в один ряд");
  rec->require_subcommand(1);
  auto location = std::make_shared<std::string>();

  auto imp = std::make_shared<ImportOptions>();
  CLI::App* importCmd = rec->add_subcommand("import", "Добавить файлы данных (*.dat) объекта в записи");
  importCmd->add_option("--site", imp->site, "объект")->required();
  importCmd->add_option("files", imp->files, "файлы данных прибора объекта")->required();
  AddRecordsOption(importCmd, *location);
  importCmd->callback([imp, location, &status] {
    status = WithRecords(*location, [&](RecordsStore& store) { return RunImport(store, *imp); });
  });

  auto ser = std::make_shared<SeriesOptions>();
  CLI::App* seriesCmd = rec->add_subcommand("series", "Ряд объекта: каждый час или сутки с состоянием");
  seriesCmd->add_option("--site", ser->site, "объект")->required();
  seriesCmd->add_option("--table", ser->table,
                        "hourly (по умолчанию), daily, interruptions; series для ВЕРТИ порт. (по умолчанию для него)")
      ->check(CLI::IsMember({"hourly", "daily", "interruptions", "series"}));
  seriesCmd->add_option("--from", ser->from, "с этой даты ГГГГ-ММ-ДД (иначе с начала записей)");
  seriesCmd->add_option("--to", ser->to, "по эту дату ГГГГ-ММ-ДД включительно (иначе по сей час)");
  seriesCmd->add_option("--at", ser->at, "состояния на этот момент ГГГГ-ММ-ДДTЧЧ:ММ (иначе сейчас)");
  seriesCmd->add_option("-o,--output", ser->output, "записать в файл (иначе на стандартный вывод)");
  auto* excel = seriesCmd->add_flag("--excel", ser->excel, "CSV для Excel в русской локали");
  seriesCmd->add_flag("--json", ser->json, "в формате JSON")->excludes(excel);
  AddRecordsOption(seriesCmd, *location);
  seriesCmd->callback([ser, location, &status] {
    bool bad = false;
    // All three dates are checked before the store is opened, so a wrong one costs no connection,
    // and each wrong one gets its message.
    const auto from = DateOption(ser->from, "--from", bad);
    const auto to = DateOption(ser->to, "--to", bad);
    const auto at = DateOption(ser->at, "--at", bad);
    if (bad) {
      status = kExitUsage;
      return;
    }
    status = WithRecords(*location, [&](RecordsStore& store) {
      const Site site = store.GetSite(ser->site);
      const bool portable = site.kind == 4;
      // The default depends on the site's kind, which is known only once the store is open. The
      // choice is saved in the options because RunSeries reads it from there.
      if (ser->table.empty()) ser->table = portable ? "series" : "hourly";
      // Both sides must agree: series needs kind 4, and kind 4 has nothing but series. Asking for
      // daily at kind 4 compares false with true and is refused, as is series at kind 1.
      if ((ser->table == "series") != portable) {
        std::cerr << "Ошибка в командной строке: таблицы «" << ser->table << "» нет у прибора вида " << site.kind << " ("
                  << (portable ? "есть series" : "есть hourly, daily, interruptions") << ")\n";
        return kExitUsage;
      }
      return RunSeries(store, *ser, at.value_or(LocalNow()), from, to);
    });
  });

  auto gapsSite = std::make_shared<std::string>();
  auto gapsJson = std::make_shared<bool>(false);
  auto gapsAt = std::make_shared<std::string>();
  CLI::App* gapsCmd = rec->add_subcommand("gaps", "Пропуски ряда объекта: что не измерено и почему");
  gapsCmd->add_option("--site", *gapsSite, "объект")->required();
  gapsCmd->add_flag("--json", *gapsJson, "в формате JSON");
  gapsCmd->add_option("--at", *gapsAt, "состояния на этот момент ГГГГ-ММ-ДДTЧЧ:ММ (иначе сейчас)");
  AddRecordsOption(gapsCmd, *location);
  gapsCmd->callback([gapsSite, gapsJson, gapsAt, location, &status] {
    bool bad = false;
    const auto at = DateOption(*gapsAt, "--at", bad);
    if (bad) {
      status = kExitUsage;
      return;
    }
    // Without --at the time is taken once here, so that both tables are judged at the same moment.
    status = WithRecords(*location,
                         [&](RecordsStore& store) { return RunGaps(store, *gapsSite, *gapsJson, at.value_or(LocalNow())); });
  });
}

}  // namespace kvarol::cli
