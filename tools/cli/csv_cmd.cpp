// `csv`: one table of a saved data file for a spreadsheet, built from the
// same decoded archive the report is written from.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "app/run_state.h"
#include "app/messages.h"
#include "archive/csv_tables.h"
#include "archive/instrument_kind.h"
#include "commands.h"
#include "console_view.h"
#include "files/file_io.h"

namespace kvarol::cli {
namespace {

struct CsvOptions {
  int kind = 0;
  std::string input;
  std::string output;
  std::string table;
  bool excel = false;
};

// Refuses a bad request in the order of its cost: first the table name against the kind, then the
// paths, then the contents of the file. The table is rendered in full before the output is
// touched, so a rejected data file leaves an existing CSV as it was.
int RunCsv(const CsvOptions& o) {
  CsvTable table = DefaultCsvTable(o.kind);
  if (!o.table.empty()) {
    const auto named = CsvTableNamed(o.table);
    if (!named || !CsvTableFits(o.kind, *named)) {
      std::cerr << "Ошибка в командной строке: таблицы «" << o.table << "» нет в отчете прибора вида " << o.kind
                << " (" << (DefaultCsvTable(o.kind) == CsvTable::Series ? "есть series" : "есть hourly, daily, interruptions") << ")\n";
      return kExitUsage;
    }
    table = *named;
  }
  // kExitOk is 0, so the branch is taken just for a failed check, whose status is passed on.
  if (const int status = CheckPaths({{"file", o.input}}, {{"-o", o.output}})) return status;
  std::string data;
  // One byte beyond the buffer tells a file that is too long.
  const FileRead read = ReadFileBounded(o.input, kArchiveBufferSize, data);
  if (!read) {
    std::cerr << "Не удается прочитать файл «" << o.input << "»: " << SystemErrorText(read.error) << "\n";
    return kExitFile;
  }
  std::vector<uint8_t> file(data.begin(), data.end());
  // The extra zero makes the vector longer than what was read, so a file cut at the limit is not
  // taken for one that ends exactly there.
  if (read.truncated) file.push_back(0);
  // back() on an empty vector is undefined, hence the 0 for an empty file.
  const ReportInputs in{o.kind, ArchiveSizeForKind(o.kind), file.empty() ? uint8_t(0) : file.back(), false};
  // The generator decides, as for the report, whether the file is accepted.
  const ReportResult r = GenerateReport(file, in);
  if (!r.bufferAllocated) {
    std::cerr << "Мало памяти\n";
    return kExitNoMemory;
  }
  if (!r.blockSizeOk) {
    std::cerr << "Ошибка при выборе файла\n";
    return kExitBadLength;
  }
  const std::string text =
      RenderCsv(BuildCsvTable(file, in, table), o.excel ? CsvDialect::Excel : CsvDialect::Plain);
  if (o.output.empty()) {
    std::cout.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (StandardOutputFailed("таблицу")) return kExitFile;
  } else if (const Cause written = WriteFileAtomically(o.output, text); written.failed()) {
    std::cerr << "Не удается записать файл «" << o.output << "»: " << CauseText(written) << "\n";
    return kExitFile;
  } else if (!written.empty()) {
    std::cerr << "Предупреждение: " << CauseText(written) << "\n";
  }
  return kExitOk;
}

}  // namespace

void RegisterCsvCommand(CLI::App& app, int& status) {
  // The callback runs after this function has returned, while the command line is parsed. Its copy
  // of the shared pointer keeps the options alive; `status` is held by reference and must outlive
  // the parse.
  auto o = std::make_shared<CsvOptions>();
  CLI::App* sub = app.add_subcommand("csv", "Таблица файла данных (*.dat) в формате CSV для электронных таблиц");
  sub->add_option("--kind", o->kind, "Тип прибора: 1 ЗИВ-Р, 3 ВЕРТИ, 4 ВЕРТИ порт., 5 ЗИВ-АС")
      ->required()
      ->check(CLI::IsMember({1, 3, 4, 5}));
  sub->add_option("file", o->input, "Файл данных")->required();
  sub->add_option("-o,--output", o->output, "Записать таблицу в файл (иначе на стандартный вывод)");
  sub->add_option("--table", o->table,
                  "Таблица: hourly (по умолчанию для 1, 3, 5), daily, interruptions, series (для 4)");
  sub->add_flag("--excel", o->excel, "Для Excel в русской локали: BOM, «;», десятичная запятая");
  sub->callback([o, &status] { status = RunCsv(*o); });
}

}  // namespace kvarol::cli
