// `report`: what opening a saved data file in the window does, for a file
// on the command line: the report of the selected instrument kind, and on
// request the graph's inputs and the decoded archive as JSON.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "app/report_state.h"
#include "app/messages.h"
#include "app/run_state.h"
#include "app/settings.h"
#include "archive/instrument_kind.h"
#include "archive/reports.h"
#include "commands.h"
#include "console_view.h"
#include "files/file_io.h"
#include "json_text.h"
#include "views/flow_page.h"

namespace kvarol::cli {
namespace {

using nlohmann::json;

struct ReportOptions {
  int kind = 0;
  std::string input;
  std::string output;
  std::string jsonPath;
};

std::string Reason(int err) { return SystemErrorText(err); }

// Reads at most `limit` bytes of `path`; `more` tells whether the file
// goes on beyond them. Returns an empty string or the reason of failure.
std::string ReadUpTo(const std::string& path, size_t limit, std::vector<uint8_t>& bytes, bool& more) {
  std::string data;
  const FileRead r = ReadFileBounded(path, limit, data);
  if (!r) return Reason(r.error);
  more = r.truncated;
  bytes.assign(data.begin(), data.end());
  return {};
}

// A single-precision value as its shortest decimal form (0.1f gives 0.1,
// not 0.10000000149); NaN and infinities become null.
json Num(float v) {
  if (!std::isfinite(v)) return nullptr;
  char buf[32];
  // The shortest digits that give back the float are read again as a double, so the JSON writer
  // prints those same digits. to_chars adds no terminator, hence the string built from its range.
  // It would write NaN and infinities as words, which is why they are turned away above.
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::strtod(std::string(buf, r.ptr).c_str(), nullptr);
}

json Num(double v) {
  if (!std::isfinite(v)) return nullptr;
  return v;
}

json Window(const MeansWindow& w) {
  return json::array({w.start.day, w.start.month, w.start.hour, w.end.day, w.end.month, w.end.hour});
}

json Date(const ReportDate& d) {
  return {{"day", d.day}, {"month", d.month}, {"year", d.year}, {"hour", d.hour}, {"minute", d.minute}};
}

// A first switch-on has no start, so `start` is null and no cause is given even when withCause is
// true. With withCause false the cause keys are absent altogether rather than null.
json Interruptions(const InterruptionListing& l, bool withCause) {
  json a = json::array();
  for (const InterruptionRecord& r : l.records) {
    json e;
    e["first_switch_on"] = r.FirstSwitchOn();
    e["start"] = r.FirstSwitchOn() ? json(nullptr)
                                   : json{{"day", r.startDay}, {"month", r.startMonth},
                                          {"hour", r.startHour}, {"minute", r.startMinute}};
    e["end"] = {{"day", r.endDay}, {"month", r.endMonth}, {"hour", r.endHour}, {"minute", r.endMinute}};
    if (withCause && !r.FirstSwitchOn()) {
      e["cause"] = r.cause;
      // Codes 0 and 16 have their own words; another code is shown by its number, so 7 becomes
      // «ошибка #7».
      e["cause_text"] = r.cause == 0    ? "выключено питание"
                        : r.cause == 16 ? "переполнение"
                                        : "ошибка #" + std::to_string(r.cause);
    }
    a.push_back(std::move(e));
  }
  return a;
}

// Listed entries; flowmeters also get the increment over the period that
// ends at each entry (null when the entry before it is erased).
json Entries(const EntryListing& l, bool increments) {
  json a = json::array();
  for (size_t k = 0; k < l.entries.size(); ++k) {
    const ListedEntry& le = l.entries[k];
    json e = {{"position", k + 1},
              {"day", le.entry.at.day},
              {"month", le.entry.at.month},
              {"hour", le.entry.at.hour},
              {"value", Num(le.value)}};
    if (increments) {
      // The growth since the entry before: 123.0 after 120.5 gives 2.5. `gap` depends on that
      // entry as well, but is false rather than null when it is erased.
      e["increment"] = le.entry.previousPresent ? Num(le.value - le.previousValue) : json(nullptr);
      e["gap"] = le.entry.previousPresent && le.entry.gap;
    }
    a.push_back(std::move(e));
  }
  return a;
}

// Without a reverse counter v2 is not used at all: reverse_m3 is null and the sum is v1 alone.
// With v1 = 100 and v2 = 20 the sum is 120 when the reverse counter is present and 100 when it is
// not.
json FlowmeterJson(const FlowmeterContent& c) {
  const Counters& k = c.counters;
  return {{"report_date", Date(c.date)},
          {"counters",
           {{"forward_m3", Num(k.v1)},
            {"reverse_m3", k.reversePresent ? Num(k.v2) : json(nullptr)},
            {"sum_m3", k.reversePresent ? Num(k.v1 + k.v2) : Num(k.v1)},
            {"factor", Num(k.factor)},
            {"decimals", k.decimals},
            {"two_counter_mode", c.twoCounterMode}}},
          {"run_time", {{"hours", c.runTime.hours}, {"minutes", c.runTime.minutes}}},
          {"interruptions", Interruptions(c.interruptions, KindInfo(c.instrumentType).interruptionCauses)},
          {"hourly", Entries(c.hourly, true)},
          {"daily", Entries(c.daily, true)}};
}

// The values are litres when the full scale is known and metres otherwise, so a reader of the JSON
// must look at value_unit before using them. Interruptions carry no causes here and entries no
// increments.
json LevelJson(const LevelContent& c) {
  return {{"report_date", Date(c.date)},
          {"value_unit", c.fullScaleKnown ? "л" : "м"},
          {"interruptions", Interruptions(c.interruptions, false)},
          {"hourly", Entries(c.hourly, false)},
          {"daily", Entries(c.daily, false)}};
}

// Gives the measurements in two shapes: report_series from the decoded archive, each sample with
// its time, and series from the graph's pages, which are extracted from the raw bytes. That is why
// the file is needed beside the decoded content.
json PortableJson(const PortableContent& c, std::span<const uint8_t> file) {
  json blocks = json::array();
  for (const PortableSeries& s : c.series) {
    json samples = json::array();
    for (const PortableSample& p : s.samples)
      samples.push_back({{"index", p.index},
                         {"day", Bcd(p.day)},
                         {"month", Bcd(p.month)},
                         {"hour", Bcd(p.hour)},
                         {"minute", Bcd(p.minute)},
                         {"flow_m3h", Num(p.flow)}});
    blocks.push_back({{"number", s.number},
                      {"first", s.first},
                      {"next", s.next},
                      {"form", s.form == SeriesForm::NoData    ? "no_data"
                               : s.form == SeriesForm::Bounded ? "bounded"
                                                               : "open"},
                      {"diameter_mm", Num(s.diameter)},
                      {"fluid_code", s.fluidCode},
                      {"fluid", FluidText(s.fluidCode)},
                      {"service_life_code", s.lifeCode},
                      {"service_life", ServiceLifeText(s.lifeCode)},
                      {"period_min", s.period},
                      {"sample_length", s.length},
                      {"samples", std::move(samples)}});
  }
  json pages = json::array();
  for (int p = 0; p < layout::kSeriesCount; ++p) {
    const FlowPage page = ExtractFlowPage(file, p);
    json values = json::array();
    for (float v : page.values) values.push_back(Num(v));
    pages.push_back({{"first", page.first},
                     {"last", page.last},
                     {"no_data", page.noData},
                     {"last_page", page.lastPage},
                     {"maximum", Num(page.maximum)},
                     {"values", std::move(values)}});
  }
  return {{"report_series", std::move(blocks)}, {"series", std::move(pages)}};
}

// Expects the state as ApplyReport leaves it, since the graph tables and the full scale are read
// from it. The common keys are set first; update then adds the keys of the decoded archive at the
// same level and would replace a key of the same name. With no report chosen, the common keys are
// all there is.
json BuildJson(const RunState& state, std::span<const uint8_t> file, size_t fileLength) {
  const GraphTables& t = state.Tables;
  json j;
  j["kind"] = state.InstrumentType;
  j["file_length"] = fileLength;
  j["instrument_id_code"] = state.InstrumentIdCode;
  j["hourly_means"] = json::array();
  // The table is read from index 1, so element 0 is skipped and the array holds 24 values, k = 1
  // becoming its first. The daily means below follow the same rule with 30.
  for (int k = 1; k <= 24; ++k) j["hourly_means"].push_back(Num(t.HourlyMeans[k]));
  j["daily_means"] = json::array();
  for (int k = 1; k <= 30; ++k) j["daily_means"].push_back(Num(t.DailyMeans[k]));
  j["hourly_window"] = Window(t.HourlyWindow);
  j["daily_window"] = Window(t.DailyWindow);
  j["full_scale_value"] = Num(state.FullScaleValue);
  j["full_scale_level"] = Num(state.FullScaleLevel);
  j["full_scale_known"] = state.FullScaleKnown;
  const ReportInputs in{state.InstrumentType, state.ArchiveSize, state.InstrumentIdCode,
                        state.FullScaleKnown};
  switch (ChooseReport(state.InstrumentType, state.ArchiveSize)) {
    case ReportChoice::Flowmeter: j.update(FlowmeterJson(DecodeFlowmeterArchive(file, in))); break;
    case ReportChoice::Level: j.update(LevelJson(DecodeLevelArchive(file, in))); break;
    case ReportChoice::Portable: j.update(PortableJson(DecodePortableArchive(file), file)); break;
    case ReportChoice::None: break;
  }
  return j;
}

// The order matters: the paths are checked before the file is read, and the report is made and
// both failure flags are tested before anything is output. Only then is standard output written,
// and the files last.
int RunReport(const ReportOptions& o) {
  if (const int status = CheckPaths({{"file", o.input}}, {{"-o", o.output}, {"--json", o.jsonPath}}))
    return status;
  std::vector<uint8_t> file;
  bool more = false;
  // One byte beyond the buffer tells a file that is too long.
  if (const std::string err = ReadUpTo(o.input, kArchiveBufferSize, file, more); !err.empty()) {
    std::cerr << "Не удается прочитать файл «" << o.input << "»: " << err << "\n";
    return kExitFile;
  }
  if (more) file.push_back(0);  // longer than any accepted length

  RunState state;
  state.InstrumentType = static_cast<uint8_t>(o.kind);
  state.ArchiveSize = ArchiveSizeForKind(o.kind);
  // The last byte of the file is taken as the instrument's code. An empty file has no last byte
  // and gets 0; a file that was too long also gets 0, from the byte appended above.
  state.InstrumentIdCode = file.empty() ? 0 : file.back();
  // Set beforehand, so that false below means the file was refused while the report was made or
  // applied.
  state.BlockSizeOk = true;
  const ReportResult r = GenerateReport(file, ReportInputsFrom(state));
  ApplyReport(r, file, state);
  if (!state.BufferAllocated) {
    std::cerr << "Мало памяти\n";
    return kExitNoMemory;
  }
  if (!state.BlockSizeOk) {
    std::cerr << "Ошибка при выборе файла\n";
    return kExitBadLength;
  }

  std::string jsonText;
  // Built before anything is written, so that a failure while building it leaves no output behind.
  if (!o.jsonPath.empty()) jsonText = JsonText(BuildJson(state, file, file.size()), 2) + "\n";
  // The report on standard output comes first: when it cannot be written
  // the command fails before it leaves any file behind.
  if (o.output.empty()) {
    std::cout.write(r.text.data(), static_cast<std::streamsize>(r.text.size()));
    if (StandardOutputFailed("отчет")) return kExitFile;
  }
  // The report and the JSON file are written together or not at all.
  std::vector<FileContent> outputs;
  if (!o.jsonPath.empty()) outputs.push_back({o.jsonPath, jsonText});
  if (!o.output.empty()) outputs.push_back({o.output, r.text});
  // With neither path given the list is empty, the report having gone to standard output alone. A
  // cause that is set but has not failed is just a warning, and the status stays kExitOk.
  if (const Cause written = ReplaceFiles(outputs); written.failed()) {
    std::cerr << "Ошибка: " << CauseText(written) << "\n";
    return kExitFile;
  } else if (!written.empty()) {
    std::cerr << "Предупреждение: " << CauseText(written) << "\n";
  }
  return kExitOk;
}

}  // namespace

// The shared pointer captured by the callback keeps the options alive: CLI11 fills the fields by
// reference during parsing, after this function has returned.
void RegisterReportCommand(CLI::App& app, int& status) {
  auto o = std::make_shared<ReportOptions>();
  CLI::App* sub = app.add_subcommand(
      "report", "Отчет по файлу данных (*.dat), как при открытии файла в окне программы");
  sub->add_option("--kind", o->kind,
                  "Тип прибора: 1 ЗИВ-Р, 3 ВЕРТИ, 4 ВЕРТИ порт., 5 ЗИВ-АС")
      ->required()
      ->check(CLI::Validator(
          [](std::string& v) -> std::string {
            // The text is compared, not the number, so 01 is refused though it would convert to 1.
            // An empty string tells CLI11 that the value is accepted.
            if (v == "1" || v == "3" || v == "4" || v == "5") return {};
            return "неверный тип прибора «" + v + "»: допустимы 1, 3, 4 и 5";
          },
          "1|3|4|5", "kind"));
  sub->add_option("file", o->input, "Файл данных")->required();
  sub->add_option("-o,--output", o->output, "Записать отчет в файл (иначе на стандартный вывод)");
  sub->add_option("--json", o->jsonPath, "Записать таблицы графика и содержимое архива в JSON");
  sub->callback([o, &status] { status = RunReport(*o); });
}

}  // namespace kvarol::cli
