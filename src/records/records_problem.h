// Why the records refused something, as data; the program's message table
// words it for the operator.
#pragma once

#include <string>

namespace kvarol::records {

// Why a site's fields do not make a site.
struct SiteProblem {
  enum class Kind {
    None,
    EmptyName,
    BadKind,
    BadField,
    NotUtf8,       // column: a text that is no UTF-8
    ControlChar,   // column, number: the character's code
    NotOverModem,  // instrumentKind: the kind's table does not read it over modems
    NoPhone,       // over modems on a switched line without a number
    NotDialable,   // column, value: a character no modem dials
    TooLong,       // column, value, number: the limit in characters
    BadPort,       // value: no COM name, device path or network address
  };
  Kind kind = Kind::None;
  std::string column;  // BadField and the others naming a column
  std::string value;   // BadField: the value as given
  int instrumentKind = 0;  // BadKind, NotOverModem
  long number = 0;         // TooLong, ControlChar

  bool empty() const { return kind == Kind::None; }
  bool operator==(const SiteProblem&) const = default;
  static SiteProblem Of(Kind kind) {
    SiteProblem p;
    p.kind = kind;
    return p;
  }
  static SiteProblem Field(std::string column, std::string value) {
    SiteProblem p = Of(Kind::BadField);
    p.column = std::move(column);
    p.value = std::move(value);
    return p;
  }
};

// The first row of a sites table that the import refuses.
struct CsvProblem {
  // TooLarge: the file (name) is over `count` MiB and was not read.
  enum class Kind { None, Quotes, MissingColumn, UnknownColumn, ColumnCount, Repeated, BadSite, TooLarge };
  Kind kind = Kind::None;
  long line = 0;
  std::string name;  // the column (missing, unknown), or the site repeated
  long count = 0;    // ColumnCount: the row's fields; Repeated: the earlier line
  long expected = 0; // ColumnCount: the header's fields
  SiteProblem site;  // BadSite

  bool empty() const { return kind == Kind::None; }
  static CsvProblem Of(Kind kind, long line = 0, std::string name = {}) {
    CsvProblem p;
    p.kind = kind;
    p.line = line;
    p.name = std::move(name);
    return p;
  }
};

}  // namespace kvarol::records
