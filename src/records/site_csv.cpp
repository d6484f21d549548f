/*
 * Writes sites out as a CSV table and reads such a table back, all or nothing. On the way in, the
 * bytes are brought to UTF-8, the separator is chosen from the header line, SplitCsv cuts the text
 * into records, and the header maps column names to positions. Rows are then turned into sites one
 * by one, and CheckSite judges the finished site. The first bad row ends the import, and the sites
 * gathered so far are dropped.
 */
#include "records/site_csv.h"

#include <map>
#include <optional>

#include "archive/cp1251.h"
#include "files/file_io.h"
#include "records/site_check.h"

namespace kvarol::records {
namespace {

// SitesToCsv lists a site's values in this same order, so a column added or moved here must be
// added or moved there as well. On import these are the only names a header may use.
const char* const kColumns[] = {"name",   "kind",    "port",  "modem",    "phone",   "city",  "trunk",
                                "access", "dial", "leased", "id_code", "notes", "schedule", "enabled"};

std::string Quoted(const std::string& s) {
  // Both separators are quoted although only the comma is written. A quote inside is doubled: a"b
  // becomes "a""b".
  if (s.find_first_of(",;\"\r\n") == std::string::npos) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// Records of a CSV text with the line each starts on. A quoted field may
// hold separators and line ends.
struct CsvRecord {
  long line = 0;
  std::vector<std::string> fields;
};

// Goes through the text once, with `quoted` set inside quotes and `wasQuoted` set from an opening
// quote to the end of its field. On failure it returns nullopt and leaves the line to report in
// badLine.
std::optional<std::vector<CsvRecord>> SplitCsv(const std::string& text, char sep, long& badLine) {
  std::vector<CsvRecord> out;
  CsvRecord rec{1, {}};
  std::string field;
  bool quoted = false, wasQuoted = false;
  long line = 1;
  size_t k = 0;
  auto endRecord = [&] {
    rec.fields.push_back(field);
    // A blank line is dropped, but a line holding only "" is kept, since wasQuoted shows that a
    // field was written there.
    const bool blank = rec.fields.size() == 1 && rec.fields[0].empty() && !wasQuoted;
    if (!blank) out.push_back(rec);
    rec = CsvRecord{line, {}};
    field.clear();
    wasQuoted = false;
  };
  for (; k < text.size(); ++k) {
    const char c = text[k];
    if (quoted) {
      // A doubled quote stands for one quote and does not close the field; the extra ++k skips its
      // second half.
      if (c == '"' && k + 1 < text.size() && text[k + 1] == '"') {
        field += '"';
        ++k;
      } else if (c == '"') {
        quoted = false;
      } else {
        // Line ends inside a field are counted too, so later records keep their true line in the
        // text.
        if (c == '\n') ++line;
        field += c;
      }
    } else if (c == '"' && field.empty() && !wasQuoted) {
      // A quote opens a field only as its first character; in 5"x it is plain text.
      quoted = wasQuoted = true;
    } else if (c == sep) {
      rec.fields.push_back(field);
      field.clear();
      wasQuoted = false;
    } else if (c == '\r' && k + 1 < text.size() && text[k + 1] == '\n') {
      // The CR of a CRLF is dropped before the wasQuoted test below; otherwise a quoted last field
      // would be refused for text after its closing quote.
      continue;
    } else if (c == '\n') {
      // Counted before endRecord, which stamps the next record with the current line.
      ++line;
      endRecord();
    } else if (wasQuoted) {
      badLine = line;  // text after a closing quote
      return std::nullopt;
    } else {
      field += c;
    }
  }
  if (quoted) {
    // An unclosed quote swallows the rest of the text, so the record's first line is reported
    // rather than the last line reached.
    badLine = rec.line;
    return std::nullopt;
  }
  // Keeps a last record without a line end. After a closing line end all three tests are false and
  // no extra record appears.
  if (!field.empty() || !rec.fields.empty() || wasQuoted) endRecord();
  return out;
}

std::optional<int> Number(const std::string& s, int lo, int hi) {
  // Four digits at most keep v from overflowing. Empty text is refused as well, so callers with an
  // optional column test for it first.
  if (s.empty() || s.size() > 4) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < lo || v > hi) return std::nullopt;
  return v;
}

}  // namespace

std::string SitesToCsv(const std::vector<Site>& sites) {
  std::string out;
  for (const char* c : kColumns) out += std::string(out.empty() ? "" : ",") + c;
  out += "\r\n";
  for (const Site& s : sites) {
    const std::vector<std::string> f = {s.name,
                                        std::to_string(s.kind),
                                        s.port,
                                        s.modem ? "1" : "0",
                                        s.phone,
                                        s.city,
                                        s.trunk ? "1" : "0",
                                        s.access ? std::to_string(*s.access) : "",
                                        s.pulse ? "pulse" : "tone",
                                        s.leased ? "1" : "0",
                                        s.idCode ? std::to_string(*s.idCode) : "",
                                        s.notes,
                                        FormatSchedule(s.schedule),
                                        s.enabled ? "1" : "0"};
    for (size_t k = 0; k < f.size(); ++k) out += (k ? "," : "") + Quoted(f[k]);
    out += "\r\n";
  }
  return out;
}

namespace {

// The table as UTF-8: without its byte-order mark, or from Windows-1251
// when it is no UTF-8. A mark says UTF-8: bytes that are none then stay
// and the row holding them is refused.
std::string TableText(const std::string& raw) {
  if (raw.rfind("\xEF\xBB\xBF", 0) == 0) return raw.substr(3);
  return IsUtf8(raw) ? raw : Cp1251ToUtf8(raw);
}

}  // namespace

SitesCsvParse SitesFromCsv(const std::string& raw) {
  SitesCsvParse r;
  const std::string text = TableText(raw);
  const size_t eol = text.find('\n');
  const std::string head = text.substr(0, eol);
  // A semicolon separates only when the header line has one and no comma; a header of a single
  // column falls back to the comma.
  const char sep = head.find(';') != std::string::npos && head.find(',') == std::string::npos ? ';' : ',';
  long badLine = 0;
  const auto records = SplitCsv(text, sep, badLine);
  if (!records) {
    r.error = CsvProblem::Of(CsvProblem::Kind::Quotes, badLine);
    return r;
  }
  if (records->empty()) {
    r.error = CsvProblem::Of(CsvProblem::Kind::MissingColumn, 1, "name");
    return r;
  }
  std::map<std::string, size_t> col;
  for (size_t k = 0; k < (*records)[0].fields.size(); ++k) {
    const std::string& name = (*records)[0].fields[k];
    bool known = false;
    for (const char* c : kColumns) known = known || name == c;
    if (!known) {
      r.error = CsvProblem::Of(CsvProblem::Kind::UnknownColumn, 1, name);
      return r;
    }
    col[name] = k;
  }
  r.hasSchedule = col.count("schedule") > 0;
  r.hasEnabled = col.count("enabled") > 0;
  for (const char* required : {"name", "kind"})
    if (!col.count(required)) {
      r.error = CsvProblem::Of(CsvProblem::Kind::MissingColumn, 1, required);
      return r;
    }
  std::map<std::string, long> seen;
  for (size_t i = 1; i < records->size(); ++i) {
    const CsvRecord& rec = (*records)[i];
    // Stamps the problem with the line the row starts on and empties the sites, so a failed parse
    // never hands back part of a table.
    auto fail = [&](CsvProblem problem) {
      problem.line = rec.line;
      r.error = std::move(problem);
      r.sites.clear();
      return r;
    };
    auto badSite = [&](SiteProblem site) {
      CsvProblem p = CsvProblem::Of(CsvProblem::Kind::BadSite);
      p.site = std::move(site);
      return fail(std::move(p));
    };
    // Must come before `get`, which indexes this row by the header's positions.
    if (rec.fields.size() != (*records)[0].fields.size()) {
      CsvProblem p = CsvProblem::Of(CsvProblem::Kind::ColumnCount);
      p.count = long(rec.fields.size());
      p.expected = long((*records)[0].fields.size());
      return fail(std::move(p));
    }
    // A column the table lacks reads as empty text, which the tests below take as the default for
    // an optional column.
    auto get = [&](const char* c) { return col.count(c) ? rec.fields[col[c]] : std::string(); };
    Site s;
    s.name = get("name");
    s.port = get("port");
    s.phone = get("phone");
    s.city = get("city");
    s.notes = get("notes");
    // Checks only that this is a small number; whether such a kind exists is left to CheckSite.
    const auto kind = Number(get("kind"), 0, 99);
    if (!kind) return badSite(SiteProblem::Field("kind", get("kind")));
    s.kind = *kind;
    for (auto [name, flag] : {std::pair{"modem", &s.modem}, {"trunk", &s.trunk}, {"leased", &s.leased}}) {
      const std::string v = get(name);
      if (v.empty() || v == "0") *flag = false;
      else if (v == "1") *flag = true;
      else return badSite(SiteProblem::Field(name, v));
    }
    // Empty or "1" leaves the field as Site sets it.
    if (const std::string v = get("enabled"); v == "0") {
      s.enabled = false;
    } else if (!v.empty() && v != "1") {
      return badSite(SiteProblem::Field("enabled", v));
    }
    if (const auto schedule = ParseSchedule(get("schedule"))) {
      s.schedule = *schedule;
    } else {
      return badSite(SiteProblem::Field("schedule", get("schedule")));
    }
    const std::string dial = get("dial");
    if (dial == "pulse") s.pulse = true;
    else if (!dial.empty() && dial != "tone") return badSite(SiteProblem::Field("dial", dial));
    if (const std::string v = get("access"); !v.empty()) {
      // The optional itself carries the result: "11" gives nullopt, and the next line reports it.
      s.access = Number(v, 0, 10);
      if (!s.access) return badSite(SiteProblem::Field("access", v));
    }
    if (const std::string v = get("id_code"); !v.empty()) {
      s.idCode = Number(v, 0, 255);
      if (!s.idCode) return badSite(SiteProblem::Field("id_code", v));
    }
    // Runs once all columns are in, because some rules join fields, such as a modem on a switched
    // line needing a phone.
    if (SiteProblem p = CheckSite(s); !p.empty()) return badSite(std::move(p));
    if (seen.count(s.name)) {
      CsvProblem p = CsvProblem::Of(CsvProblem::Kind::Repeated);
      p.name = s.name;
      p.count = seen[s.name];
      return fail(std::move(p));
    }
    // Must precede the push below, which moves the name out of s.
    seen[s.name] = rec.line;
    r.sites.push_back(std::move(s));
  }
  return r;
}

SitesCsvParse ReadSitesCsv(const std::string& path) {
  SitesCsvParse r;
  std::string raw;
  // The shift turns MiB into bytes: 64 << 20 is 67108864.
  const FileRead read = ReadFileBounded(path, kSitesTableMaxMiB << 20, raw);
  if (!read) {
    r.read = Cause::Of(read.openFailed ? CauseKind::FileOpen : CauseKind::FileRead, path, read.error);
    return r;
  }
  // A table cut at the limit could end between two rows and parse as a shorter but valid one, so
  // it is refused here.
  if (read.truncated) {
    r.error = CsvProblem::Of(CsvProblem::Kind::TooLarge, 0, path);
    r.error.count = static_cast<long>(kSitesTableMaxMiB);
    return r;
  }
  return SitesFromCsv(raw);
}

}  // namespace kvarol::records
