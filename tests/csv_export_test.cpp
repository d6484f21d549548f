// Tables for a spreadsheet: the year of each entry from the report date,
// the two CSV forms, and kvarol232-cli csv (run as a process) agreeing
// with the report on every entry of realistic archives of each kind.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "app/csv_export.h"
#include "app/messages.h"
#include "archive/csv_tables.h"
#include "support/archive_builder.h"
#include "support/cli_run.h"
#include "support/temp_dir.h"

namespace kvarol {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// RFC 4180 reader: fields separated by `sep`, quoted fields with doubled
// quotes, records ending with CR LF (a bare LF or CR is a fault here).
Rows ParseCsv(const std::string& text, char sep) {
  Rows rows;
  std::vector<std::string> row;
  std::string field;
  bool quoted = false;
  // The reader is a two-state machine. Inside quotes, separators and line ends are plain text;
  // outside them they end fields and records. A fault is recorded through EXPECT and reading goes
  // on, so the caller still gets rows to compare.
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      // A doubled quote has to be tested before the closing quote, and both its bytes are consumed
      // here. So "say ""1.5""" in quotes reads as say "1.5", with the last of the three quotes
      // closing the field.
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == sep) {
      row.push_back(std::move(field));
      // A moved-from string has an unspecified value, so clear() is needed before the next field
      // is collected.
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      // The last field is pushed even when it is empty: a record "x,y," gives three fields, the
      // third one empty. That is how a row without an increment keeps its column.
      row.push_back(std::move(field));
      field.clear();
      rows.push_back(std::move(row));
      row.clear();
      ++i;
    } else {
      EXPECT_TRUE(c != '\r' && c != '\n') << "line end without CR LF at byte " << i;
      field += c;
    }
  }
  // A record is added to rows only at its CR LF, so text left over after the last one shows up
  // here. Empty text gives no rows and no failure.
  EXPECT_TRUE(field.empty() && row.empty()) << "last record does not end with CR LF";
  return rows;
}

// Renders one table in memory and reads it back as fields, with the separator that goes with the
// dialect. The file must not be empty, because its last byte is passed on as one of the report
// inputs.
Rows Table(const std::vector<uint8_t>& file, int kind, CsvTable table, CsvDialect dialect = CsvDialect::Plain) {
  const ReportInputs in{kind, ArchiveSizeForKind(kind), file.back(), false};
  return ParseCsv(RenderCsv(BuildCsvTable(file, in, table), dialect), dialect == CsvDialect::Plain ? ',' : ';');
}

// Entries stamped in months later than the report's belong to the year
// before: across a new year, and February 29 in a leap year.
TEST(CsvTables, YearComesFromTheReportDate) {
  using enum ArchiveTable;
  ArchiveBuilder a(1);
  // With the report dated 1 January 2016, month 12 is later than month 1, so the December entries
  // fall in 2015 and the January ones in 2016.
  a.SetMultiplierCode(2).SetReportDate({1, 1, 2016, 0, 30});
  a.SetHourlyPointer(2).SetDailyPointer(2);
  a.SetEntry(Hourly, 1, 300, 1, 1, 0).SetEntry(Hourly, 2, 200, 31, 12, 23).SetEntry(Hourly, 3, 150, 31, 12, 22);
  a.SetEntry(Daily, 1, 300, 1, 1, 0).SetEntry(Daily, 2, 100, 31, 12, 0);
  a.SetInterruptionPointer(2);
  a.SetInterruption(1, {31, 12, 23, 50}, {1, 1, 0, 10}, 16);
  a.SetFirstSwitchOn(2, {30, 11, 8, 5});
  const auto file = a.DirectFile();
  // Slot 1 holds the newest entry here, while the table runs oldest first. Each increment is the
  // value less that of the row above, 200 - 150 = 50 and 300 - 200 = 100; the oldest row has
  // nothing before it and leaves the field empty.
  EXPECT_EQ(Table(file, 1, CsvTable::Hourly),
            (Rows{{"Дата-Время", "Значение объема, куб.м", "Приращение, куб.м"},
                  {"2015-12-31T22:00", "150", ""},
                  {"2015-12-31T23:00", "200", "50"},
                  {"2016-01-01T00:00", "300", "100"}}));
  EXPECT_EQ(Table(file, 1, CsvTable::Daily),
            (Rows{{"Дата", "Значение объема, куб.м", "Приращение, куб.м"},
                  {"2015-12-31", "100", ""},
                  {"2016-01-01", "300", "200"}}));
  // Start and end get their years separately, so one interruption can run from 2015 into 2016. The
  // first switch-on has only an end time and leaves start and cause empty.
  EXPECT_EQ(Table(file, 1, CsvTable::Interruptions),
            (Rows{{"Начало", "Окончание", "Причина"},
                  {"", "2015-11-30T08:05", ""},
                  {"2015-12-31T23:50", "2016-01-01T00:10", "переполнение"}}));

  ArchiveBuilder leap(5);
  // February is not later than the report's March, so the 29th stays in 2024, a leap year. A year
  // too low would give 2023-02-29, which is no date.
  leap.SetReportDate({1, 3, 2024, 12, 0}).SetIdCode(66).SetLevelScales(2.0f, 0.0f);
  leap.SetDailyPointer(2).SetHourlyPointer(1);
  leap.SetEntry(Daily, 1, 1.25, 1, 3, 0).SetEntry(Daily, 2, 1.5, 29, 2, 0).SetEntry(Daily, 3, 1.75, 28, 2, 0);
  leap.SetEntry(Hourly, 1, 0.5, 1, 3, 0).SetEntry(Hourly, 2, 0.625, 29, 2, 23);
  const auto lf = leap.DirectFile();
  EXPECT_EQ(Table(lf, 5, CsvTable::Daily),
            (Rows{{"Дата", "Значение уровня, м"},
                  {"2024-02-28", "1.750"},
                  {"2024-02-29", "1.500"},
                  {"2024-03-01", "1.250"}}));
  EXPECT_EQ(Table(lf, 5, CsvTable::Hourly),
            (Rows{{"Дата-Время", "Значение уровня, м"}, {"2024-02-29T23:00", "0.625"}, {"2024-03-01T00:00", "0.500"}}));
}

// The Excel form: byte-order mark, ";" between fields, decimal comma in
// numbers only, CR LF; texts with the separator or quotes are quoted.
TEST(CsvTables, ExcelForm) {
  CsvDocument doc;
  doc.header = {"Дата", "Значение объема, куб.м", "a;b"};
  // The flag beside each text marks a number. Only -12.345 gets the decimal comma; the 1.5 inside
  // the quoted text keeps its point.
  doc.rows = {{{"2016-01-01", false}, {"-12.345", true}, {"say \"1.5\"", false}}};
  EXPECT_EQ(RenderCsv(doc, CsvDialect::Excel),
            "\xEF\xBB\xBF" "Дата;Значение объема, куб.м;\"a;b\"\r\n2016-01-01;-12,345;\"say \"\"1.5\"\"\"\r\n");
  // Quoting follows the separator in use: here the header with a comma is quoted and a;b is not,
  // the reverse of the Excel form above.
  EXPECT_EQ(RenderCsv(doc, CsvDialect::Plain),
            "Дата,\"Значение объема, куб.м\",a;b\r\n2016-01-01,-12.345,\"say \"\"1.5\"\"\"\r\n");
}

// ---- kvarol232-cli csv against the report ----------------------------------

// What the report lists, read back from its text (UTF-8 lines), newest first.
struct ReportEntry {
  std::string day, month, hour, minute, value, increment;
  std::string series;  // kind 4
};
// Month and year stay 0 until the heading line is found. Dates in the entries carry no year, so
// every full date depends on these two.
struct ReportListing {
  int month = 0, year = 0;
  std::vector<ReportEntry> hourly, daily, samples;
  std::vector<std::vector<std::string>> interruptions;  // start, end, cause as printed
};

// Sorts each report line by its exact indent and shape. Headings set the current section, and the
// lines after them are added to it, so the order of the lines matters.
ReportListing ParseReport(const std::string& cp1251) {
  static const char* const kMonths[] = {"января", "февраля", "марта",    "апреля",  "мая",    "июня",
                                        "июля",   "августа", "сентября", "октября", "ноября", "декабря"};
  const std::regex heading(R"(^ {44}\d+ (\S+) (\d+)г\., .*)");
  const std::regex value(R"(^ {22}(\d\d)\.(\d\d)-(\d\d):00 +(\S+)$)");
  // An increment is printed on a line of its own, either after blanks alone or after two dashed
  // columns.
  const std::regex increment(R"(^(?: {74}| {25}--- {26}--- {17}) *(\S+)$)");
  // A sample with the wider indent taken on the full hour also fits the value pattern. The
  // section, not the pattern, tells the two apart.
  const std::regex sample(R"(^(?: {11}| {22})(\d\d)\.(\d\d)-(\d\d):(\d\d) +(\S+)$)");
  const std::regex interruption(R"(^ {40}(\d\d)\.(\d\d)-(\d\d):(\d\d) {13}(\d\d)\.(\d\d)-(\d\d):(\d\d)(?: {13}(.*))?$)");
  const std::regex firstOn(R"(^ {30}ПЕРВОЕ ВКЛЮЧЕНИЕ:(\d\d)\.(\d\d)-(\d\d):(\d\d)$)");
  ReportListing r;
  std::vector<ReportEntry>* section = nullptr;
  int series = 0;
  std::smatch m;
  for (const std::string& line : testing_support::ReportLines(cp1251)) {
    if (std::regex_match(line, m, heading)) {
      for (int i = 0; i < 12; ++i)
        if (m[1] == kMonths[i]) r.month = i + 1;
      r.year = std::stoi(m[2]);
    } else if (line.find("Архив часовых значений") != std::string::npos) {
      section = &r.hourly;
    } else if (line.find("Архив суточных значений") != std::string::npos) {
      section = &r.daily;
    } else if (line == std::string(79, '_')) {
      // A rule of exactly 79 underscores opens the next series, so the first series is number 1.
      ++series;
      section = &r.samples;
    } else if (section == &r.samples && std::regex_match(line, m, sample)) {
      r.samples.push_back({m[1], m[2], m[3], m[4], m[5], "", std::to_string(series)});
    } else if (section && section != &r.samples && std::regex_match(line, m, value)) {
      section->push_back({m[1], m[2], m[3], "00", m[4], "", ""});
    } else if (section && section != &r.samples && std::regex_match(line, m, increment)) {
      // The increment belongs to the entry read just before it. A value line must therefore have
      // come first in this section, since back() needs a non-empty list.
      section->back().increment = m[1];
    } else if (std::regex_match(line, m, interruption)) {
      // Times are packed as ddmmhhmm, so 31.12-23:50 becomes 31122350, which CompactTime takes
      // apart again. The cause is an empty string when the line has none.
      r.interruptions.push_back({m[1].str() + m[2].str() + m[3].str() + m[4].str(),
                                 m[5].str() + m[6].str() + m[7].str() + m[8].str(), m[9]});
    } else if (std::regex_match(line, m, firstOn)) {
      r.interruptions.push_back({"", m[1].str() + m[2].str() + m[3].str() + m[4].str(), ""});
    }
  }
  return r;
}

// Works out the year independently of the exporter: for a report of January 2016, month "12" gives
// 2015 and month "01" gives 2016. The report's own month counts as the current year.
int Year(const ReportListing& r, const std::string& month) {
  return std::stoi(month) > r.month ? r.year - 1 : r.year;
}

// "YYYY-MM-DDTHH:MM" (or "YYYY-MM-DD") from report fields.
std::string Time(const ReportListing& r, const std::string& day, const std::string& month, const std::string& hour,
                 const std::string& minute, bool withTime) {
  std::string s = std::to_string(Year(r, month)) + "-" + month + "-" + day;
  return withTime ? s + "T" + hour + ":" + minute : s;
}

std::string CompactTime(const ReportListing& r, const std::string& ddmmhhmm) {
  // The first switch-on has no start, and its empty text must stay an empty field; substr(2, 2) on
  // it would throw.
  if (ddmmhhmm.empty()) return "";
  return Time(r, ddmmhhmm.substr(0, 2), ddmmhhmm.substr(2, 2), ddmmhhmm.substr(4, 2), ddmmhhmm.substr(6, 2), true);
}

TEST(CliCsv, AgreesWithTheReportOnEveryEntry) {
  struct Case {
    int kind;
    uint32_t seed;
    bool modem;
    const char* report;  // tests/data
  };
  // Kind and seed must be those of the named report, since the archive is built anew here and
  // compared with that stored text.
  const Case cases[] = {
      {1, 7, false, "report_kind1_seed7.txt"},      {1, 8, false, "report_kind1_seed8.txt"},
      {1, 4, true, "report_kind1_seed4_modem.txt"}, {3, 3, false, "report_kind3_seed3.txt"},
      {5, 5, false, "report_kind5_seed5.txt"},      {5, 18, false, "report_kind5_seed18.txt"},
      {5, 1, true, "report_kind5_seed1_modem.txt"}, {4, 2, false, "report_kind4_seed2.txt"},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.report);
    const ArchiveBuilder a = MakeRealisticArchive(c.kind, c.seed);
    const std::vector<uint8_t> file = c.modem ? a.ModemFile() : a.DirectFile();
    WriteFile(dir.file("a.dat"), file);
    const ReportListing rep = ParseReport(ReadFile(std::string(KVAROL_SOURCE_DIR) + "/tests/data/" + c.report));
    const std::string kind = std::to_string(c.kind);
    // Runs the tool on the current a.dat and returns the rows without the header. A table with no
    // entries thus gives an empty list, while output without even a header is a failure.
    auto csv = [&](const std::string& table) {
      std::vector<std::string> args = {"csv", "--kind", kind, dir.file("a.dat")};
      // An empty name leaves out --table, which puts the tool's default under test: series for
      // kind 4, hourly for the other kinds used here.
      if (!table.empty()) args.insert(args.end(), {"--table", table});
      const CliRun run = RunCli(args);
      EXPECT_EQ(run.status, 0) << run.err;
      EXPECT_EQ(run.err, "");
      Rows rows = ParseCsv(run.out, ',');
      EXPECT_FALSE(rows.empty());
      if (!rows.empty()) rows.erase(rows.begin());  // the header
      return rows;
    };

    if (c.kind == 4) {
      const Rows rows = csv("");  // series by default
      ASSERT_EQ(rows.size(), rep.samples.size());
      ASSERT_FALSE(rows.empty());
      // Samples keep the report's order, so the index is not reversed as it is for the other
      // tables.
      for (size_t i = 0; i < rows.size(); ++i) {
        const ReportEntry& e = rep.samples[i];
        EXPECT_EQ(rows[i], (std::vector<std::string>{e.series, e.day, e.month, e.hour, e.minute, e.value}))
            << "sample " << i;
      }
      continue;
    }
    ASSERT_GT(rep.year, 0);
    const bool increments = c.kind != 5;
    for (const std::string table : {"", "daily"}) {
      const bool daily = table == "daily";
      const std::vector<ReportEntry>& listed = daily ? rep.daily : rep.hourly;
      const Rows rows = csv(table);
      ASSERT_EQ(rows.size(), listed.size()) << (daily ? "daily" : "hourly");
      ASSERT_FALSE(rows.empty());
      for (size_t i = 0; i < rows.size(); ++i) {
        // The report lists the newest entry first. With three entries, row 0 is compared with
        // listed[2] and row 2 with listed[0]; the size check above keeps the index in range.
        const ReportEntry& e = listed[listed.size() - 1 - i];  // oldest first
        std::vector<std::string> expected = {Time(rep, e.day, e.month, e.hour, "00", !daily), e.value};
        if (increments) expected.push_back(e.increment);
        EXPECT_EQ(rows[i], expected) << (daily ? "daily row " : "hourly row ") << i;
      }
    }
    const Rows rows = csv("interruptions");
    ASSERT_EQ(rows.size(), rep.interruptions.size());
    // An archive without interruptions is accepted: both lists are then empty and the loop does
    // nothing.
    for (size_t i = 0; i < rows.size(); ++i) {
      const auto& p = rep.interruptions[rep.interruptions.size() - 1 - i];
      std::vector<std::string> expected = {CompactTime(rep, p[0]), CompactTime(rep, p[1])};
      // Only kind 1 has the cause column, so an extra field for another kind would make the rows
      // differ.
      if (c.kind == 1) expected.push_back(p[2]);
      EXPECT_EQ(rows[i], expected) << "interruption row " << i;
    }
  }
}

// The Excel form through the tool, a table the kind has not, a file of
// another kind, a missing file, and an output file that replaces the old
// one only when it is whole.
TEST(CliCsv, FormsAndFailures) {
  TempDir dir;
  const auto file = MakeRealisticArchive(3, 3).DirectFile();
  const std::string dat = dir.file("a.dat");
  WriteFile(dat, file);

  CliRun r = RunCli({"csv", "--kind", "3", dat, "--table", "daily", "--excel", "-o", dir.file("d.csv")});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string excel = ReadFile(dir.file("d.csv"));
  EXPECT_EQ(excel, RenderCsv(BuildCsvTable(file, {3, 1026, file.back(), false}, CsvTable::Daily), CsvDialect::Excel));
  // The mark must be there before three bytes are cut off; left in place, it would become part of
  // the first header field.
  ASSERT_EQ(excel.rfind("\xEF\xBB\xBF", 0), 0u);
  const Rows excelRows = ParseCsv(excel.substr(3), ';');
  const Rows plainRows = Table(file, 3, CsvTable::Daily);
  ASSERT_EQ(excelRows.size(), plainRows.size());
  // The header is skipped because the point in "куб.м" must not turn into a comma. Column 0 is
  // skipped as it holds the date.
  for (size_t i = 1; i < plainRows.size(); ++i) {
    std::vector<std::string> comma = plainRows[i];
    for (size_t k = 1; k < comma.size(); ++k) std::replace(comma[k].begin(), comma[k].end(), '.', ',');
    EXPECT_EQ(excelRows[i], comma);
  }

  struct Failure {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  // Status 1 is for a table the kind does not offer, 3 for a file that does not fit the kind, 2
  // for a file that cannot be read or written. The second row asks kind 4 for a table it lacks on
  // a kind 3 file and expects 1, so the table is judged before the file.
  const std::vector<Failure> failures = {
      {{"csv", "--kind", "3", dat, "--table", "series"}, 1, "таблицы «series» нет"},
      {{"csv", "--kind", "4", dat, "--table", "hourly"}, 1, "таблицы «hourly» нет"},
      {{"csv", "--kind", "3", dat, "--table", "weekly"}, 1, "таблицы «weekly» нет"},
      {{"csv", "--kind", "4", dat}, 3, "Ошибка при выборе файла"},
      {{"csv", "--kind", "5", dat, "-o", dir.file("d.csv")}, 3, "Ошибка при выборе файла"},
      {{"csv", "--kind", "3", dir.file("missing.dat")}, 2, "Не удается прочитать файл"},
      {{"csv", "--kind", "3", dat, "-o", dir.file("no/such/dir.csv")}, 2, "файл не найден; ничего не записано"},
  };
  for (const Failure& f : failures) {
    SCOPED_TRACE(f.message);
    r = RunCli(f.args);
    EXPECT_EQ(r.status, f.status) << r.err;
    EXPECT_NE(r.err.find(f.message), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // The failed run with -o left the earlier table as it was.
  EXPECT_EQ(ReadFile(dir.file("d.csv")), excel);
}

// The window's export: the tables of the working data file as the selected
// kind reports it, or the message of the file command when it has none.
TEST(CsvExport, PlansTheTablesOfTheLoadedArchive) {
  TempDir dir;
  struct Case {
    int selected;
    int fileKind;  // 0: no working file
    std::vector<CsvTable> tables;
    std::string refusal;
  };
  // The rows with file kind 4 show that the selected kind decides the refusal: the same sort of
  // file gives kNoReport under kind 2 and kBadFile under kind 1.
  const std::vector<Case> cases = {
      {1, 1, {CsvTable::Hourly, CsvTable::Daily}, ""},
      {5, 5, {CsvTable::Hourly, CsvTable::Daily}, ""},
      {4, 4, {CsvTable::Series}, ""},
      {2, 4, {}, file_msg::kNoReport},
      {1, 4, {}, file_msg::kBadFile},
      {3, 0, {}, "не удается открыть файл"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.selected) + " / " + std::to_string(c.fileKind));
    RunState state;
    state.InstrumentType = uint8_t(c.selected);
    state.ArchiveSize = ArchiveSizeForKind(c.selected);
    state.DataFilePath = dir.file("temp.dat");
    // All cases share one path, so the previous case's file has to go, or the case without a
    // working file would find it. Removing a file that does not exist is no error.
    std::filesystem::remove(state.DataFilePath);
    std::vector<uint8_t> file;
    if (c.fileKind) {
      file = MakeRealisticArchive(c.fileKind, 9).DirectFile();
      WriteFile(state.DataFilePath, file);
      state.InstrumentIdCode = file.back();
    }
    const CsvExportPlan plan = PlanCsvExport(state);
    EXPECT_EQ(plan.tables, c.tables);
    if (c.refusal.empty()) {
      EXPECT_EQ(plan.refusal, "");
      for (CsvTable t : plan.tables) {
        const std::string path = dir.file(std::string(CsvTableName(t)) + ".csv");
        // An empty string means success, here and in plan.refusal; a failed write returns a
        // message that names the path, as checked after the loop.
        ASSERT_EQ(WriteCsvTable(plan, t, path), "");
        EXPECT_EQ(ReadFile(path), RenderCsv(BuildCsvTable(file, plan.inputs, t), CsvDialect::Excel));
      }
      EXPECT_NE(WriteCsvTable(plan, plan.tables[0], dir.file("none/x.csv")).find("none/x.csv"), std::string::npos);
    } else {
      EXPECT_NE(plan.refusal.find(c.refusal), std::string::npos) << plan.refusal;
    }
  }
}

}  // namespace
}  // namespace kvarol
