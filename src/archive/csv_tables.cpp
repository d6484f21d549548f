/*
 * Builds a table from a data file and renders it as CSV. BuildCsvTable refuses a table that does
 * not fit the kind, picks the decoder by kind and archive size, and lets a builder for that report
 * fill header and rows. RenderCsv then applies separator, quoting and decimal mark. Cells carry a
 * number flag, so one document serves either dialect. A refused request yields an empty document
 * rather than an error.
 */
#include "archive/csv_tables.h"

#include <cstdio>

#include "archive/instrument_kind.h"
#include "archive/report_text.h"

namespace kvarol {
namespace {

CsvCell Text(std::string s) { return CsvCell{std::move(s), false}; }
CsvCell Number(double v, int decimals) { return CsvCell{FormatReal(v, 0, decimals), true}; }
CsvCell Int(int v) { return CsvCell{std::to_string(v), true}; }

std::string Date(int year, int month, int day) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, day);
  return buf;
}

std::string DateTime(int year, int month, int day, int hour, int minute) {
  // Room for five ints of any value: 5 * 11 characters, 4 separators and the NUL make 60.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d", year, month, day, hour, minute);
  return buf;
}

// A listing, oldest first. The report prints an increment after every
// entry but the last slot, and none ("нет данных") when the entry before
// is erased; the table leaves the cell empty wherever the report prints none.
void AddEntries(CsvDocument& doc, const EntryListing& l, const ReportDate& date, bool daily, bool increments,
                int decimals) {
  // The listing has the newest entry first, so it is walked backwards. The test comes before the
  // decrement, so the unsigned index ends at 0 and an empty listing gives no pass.
  for (size_t k = l.entries.size(); k-- > 0;) {
    const ListedEntry& le = l.entries[k];
    const DayMonthHour& at = le.entry.at;
    // Entries store no year; it is worked out from the report date.
    const int year = EntryYear(at.month, date.month, date.year);
    std::vector<CsvCell> row;
    row.push_back(Text(daily ? Date(year, at.month, at.day) : DateTime(year, at.month, at.day, at.hour, 0)));
    row.push_back(Number(le.value, decimals));
    if (increments) {
      // In a full ring of 25 slots the entry at k = 24 is the oldest, and the slot before it holds
      // the newest, so a difference there would be meaningless.
      const bool printed = static_cast<int>(k) + 1 != l.slotCount && le.entry.previousPresent;
      // The empty cell keeps the row as wide as the header.
      row.push_back(printed ? Number(le.value - le.previousValue, decimals) : Text(""));
    }
    doc.rows.push_back(std::move(row));
  }
}

void AddInterruptions(CsvDocument& doc, const InterruptionListing& l, const ReportDate& date, bool causes) {
  // The header is set here because its third column depends on the same flag as the cause cells.
  doc.header = {"Начало", "Окончание"};
  if (causes) doc.header.push_back("Причина");
  for (size_t k = l.records.size(); k-- > 0;) {
    const InterruptionRecord& r = l.records[k];
    std::vector<CsvCell> row;
    // A first switch-on has an end but no start. Start and end get their years separately, so for
    // a report of March 2024 an interruption from December to January runs from 2023 into 2024.
    row.push_back(Text(r.FirstSwitchOn() ? std::string()
                                         : DateTime(EntryYear(r.startMonth, date.month, date.year), r.startMonth,
                                                    r.startDay, r.startHour, r.startMinute)));
    row.push_back(Text(DateTime(EntryYear(r.endMonth, date.month, date.year), r.endMonth, r.endDay, r.endHour,
                                r.endMinute)));
    // The first switch-on has no cause in the report either.
    if (causes) row.push_back(Text(r.FirstSwitchOn() ? std::string() : InterruptionCauseText(r.cause)));
    doc.rows.push_back(std::move(row));
  }
}

// Keeps the leading zero: 0x05 gives 05. A nibble above 9 is written as two digits, so 0x1A gives
// 110.
std::string Nibbles(uint8_t b) { return std::to_string(b >> 4) + std::to_string(b & 0x0F); }

CsvDocument FlowmeterTable(std::span<const uint8_t> file, const ReportInputs& in, CsvTable table) {
  const FlowmeterContent c = DecodeFlowmeterArchive(file, in);
  CsvDocument doc;
  const int dec = c.counters.decimals;
  const std::string value = c.twoCounterMode ? "Значение объема_S, куб.м" : "Значение объема, куб.м";
  switch (table) {
    case CsvTable::Hourly:
    case CsvTable::Daily: {
      const bool daily = table == CsvTable::Daily;
      doc.header = {daily ? "Дата" : "Дата-Время", value, "Приращение, куб.м"};
      AddEntries(doc, daily ? c.daily : c.hourly, c.date, daily, true, dec);
      break;
    }
    case CsvTable::Interruptions:
      AddInterruptions(doc, c.interruptions, c.date, KindInfo(c.instrumentType).interruptionCauses);
      break;
    // A flowmeter has no series, so the document stays without header and rows.
    case CsvTable::Series:
      break;
  }
  return doc;
}

CsvDocument LevelTable(std::span<const uint8_t> file, const ReportInputs& in, CsvTable table) {
  const LevelContent c = DecodeLevelArchive(file, in);
  CsvDocument doc;
  // The heading must follow the same flag as the unit in ListedValueUnit: litres once the full
  // scale is known, metres otherwise.
  const std::string value = c.fullScaleKnown ? "Значение объема, л" : "Значение уровня, м";
  switch (table) {
    case CsvTable::Hourly:
    case CsvTable::Daily: {
      const bool daily = table == CsvTable::Daily;
      doc.header = {daily ? "Дата" : "Дата-Время", value};
      AddEntries(doc, daily ? c.daily : c.hourly, c.date, daily, false, 3);
      break;
    }
    case CsvTable::Interruptions:
      AddInterruptions(doc, c.interruptions, c.date, false);
      break;
    case CsvTable::Series:
      break;
  }
  return doc;
}

CsvDocument SeriesTable(std::span<const uint8_t> file) {
  const PortableContent c = DecodePortableArchive(file);
  CsvDocument doc;
  // The samples of all series share one table, so the series number is repeated in each row. The
  // stamp columns hold no year.
  doc.header = {"Серия", "День", "Месяц", "Час", "Минута", "Средний расход, куб.м/ч"};
  for (const PortableSeries& s : c.series) {
    for (const PortableSample& p : s.samples) {
      // Stamp fields as the report writes them: high nibble, low nibble.
      doc.rows.push_back({Int(s.number), CsvCell{Nibbles(p.day), true}, CsvCell{Nibbles(p.month), true},
                          CsvCell{Nibbles(p.hour), true}, CsvCell{Nibbles(p.minute), true}, Number(p.flow, 2)});
    }
  }
  return doc;
}

bool NeedsQuotes(const std::string& s, char separator) {
  // Only the separator in use forces quotes: the flow heading, which contains a comma, is quoted
  // in the comma dialect and left plain in the Excel one.
  return s.find_first_of(std::string("\"\r\n") + separator) != std::string::npos;
}

void AppendField(std::string& out, const std::string& s, char separator) {
  if (!NeedsQuotes(s, separator)) {
    out += s;
    return;
  }
  out += '"';
  for (char ch : s) {
    // An inner quote is doubled, so a"b is written as "a""b".
    if (ch == '"') out += '"';
    out += ch;
  }
  out += '"';
}

}  // namespace

std::optional<CsvTable> CsvTableNamed(const std::string& name) {
  // Comparing with CsvTableName keeps the names in one place. The match is exact: Hourly with a
  // capital is not found.
  for (CsvTable t : {CsvTable::Hourly, CsvTable::Daily, CsvTable::Interruptions, CsvTable::Series})
    if (name == CsvTableName(t)) return t;
  return std::nullopt;
}

const char* CsvTableName(CsvTable table) {
  switch (table) {
    case CsvTable::Hourly: return "hourly";
    case CsvTable::Daily: return "daily";
    case CsvTable::Interruptions: return "interruptions";
    case CsvTable::Series: return "series";
  }
  return "";
}

CsvTable DefaultCsvTable(int kind) {
  // Kinds without a report get Hourly as well; CsvTableFits is what refuses them.
  return KindInfo(kind).report == ReportChoice::Portable ? CsvTable::Series : CsvTable::Hourly;
}

bool CsvTableFits(int kind, CsvTable table) {
  const InstrumentKind* k = FindInstrumentKind(kind);
  // A lookup that can fail is used instead of KindInfo, so an unknown kind gets no table.
  if (!k) return false;
  switch (k->report) {
    case ReportChoice::Portable: return table == CsvTable::Series;
    case ReportChoice::Flowmeter:
    case ReportChoice::Level: return table != CsvTable::Series;
    case ReportChoice::None: return false;
  }
  return false;
}

int EntryYear(int month, int reportMonth, int reportYear) {
  // Entries are taken to be less than a year old. For a report of February 2024, month 11 falls in
  // 2023 and month 2 in 2024.
  return month > reportMonth ? reportYear - 1 : reportYear;
}

CsvDocument BuildCsvTable(std::span<const uint8_t> file, const ReportInputs& in, CsvTable table) {
  // Checked before decoding, so a table of the wrong sort never reaches a builder.
  if (!CsvTableFits(in.instrumentType, table)) return {};
  switch (ChooseReport(in.instrumentType, in.archiveSize)) {
    case ReportChoice::Flowmeter: return FlowmeterTable(file, in, table);
    case ReportChoice::Level: return LevelTable(file, in, table);
    case ReportChoice::Portable: return SeriesTable(file);
    case ReportChoice::None: break;
  }
  return {};
}

std::string RenderCsv(const CsvDocument& doc, CsvDialect dialect) {
  const bool excel = dialect == CsvDialect::Excel;
  const char sep = excel ? ';' : ',';
  std::string out;
  out.reserve(64 + doc.rows.size() * 48);
  // The UTF-8 byte order mark lets Excel recognise the encoding of the Cyrillic text.
  if (excel) out += "\xEF\xBB\xBF";
  // Header and rows share this writer and differ only in how a cell's text is obtained. An empty
  // document still gives one line break, that of its empty header.
  auto line = [&](auto&& cells, auto&& textOf) {
    bool first = true;
    for (const auto& cell : cells) {
      if (!first) out += sep;
      first = false;
      AppendField(out, textOf(cell), sep);
    }
    out += "\r\n";
  };
  line(doc.header, [](const std::string& s) -> const std::string& { return s; });
  for (const auto& row : doc.rows)
    line(row, [excel](const CsvCell& c) {
      // Works on a copy, so the document keeps its dots and can be rendered again in the other
      // dialect.
      std::string s = c.text;
      // Only number cells change: 12.5 becomes 12,5, while a dot in text stays. Quoting comes
      // afterwards and looks for the semicolon, so the decimal comma needs no quotes.
      if (excel && c.number)
        for (char& ch : s)
          if (ch == '.') ch = ',';
      return s;
    });
  return out;
}

std::string InterruptionCauseText(uint8_t cause) {
  if (cause == 0) return "выключено питание";
  if (cause == 16) return "переполнение";
  // Other codes stay visible as numbers: 5 gives "ошибка #5".
  return "ошибка #" + std::to_string(cause);
}

const char* ListedValueUnit(ReportChoice report, bool fullScaleKnown) {
  switch (report) {
    case ReportChoice::Flowmeter: return "м3";
    case ReportChoice::Level: return fullScaleKnown ? "л" : "м";
    case ReportChoice::Portable: return "м3/ч";
    case ReportChoice::None: break;
  }
  return "";
}

}  // namespace kvarol
