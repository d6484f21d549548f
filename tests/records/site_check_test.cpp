// The sites' one check, and the sites table on its way in: each case as
// the check sees it and as a row of an imported table; the code pages a
// table comes in.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "archive/cp1251.h"
#include "records/site_check.h"
#include "records/site_csv.h"
#include "support/temp_dir.h"

namespace kvarol::records {
namespace {

using Kind = SiteProblem::Kind;

// A site that passes the check as it stands, so whatever a case reports comes from its own change.
Site Base() {
  Site s;
  s.name = "Котельная";
  s.kind = 1;
  s.port = "COM1";
  return s;
}

struct Case {
  const char* what;
  // Applied to a fresh Base() for each case, so cases don't affect one another.
  std::function<void(Site&)> change;
  Kind kind;
  // Stays empty for problems that are not pinned to one column, such as a bad kind or a missing
  // number, and for sites that pass.
  const char* column = "";
  bool viaCsv = true;  // the same row of a table is refused (or taken) alike
};

// Pairs of neighbouring cases mark the limits: port 65535 passes and 65536 or 0 does not, COM8
// passes and COM9 does not. Control characters in the phone and letters in the city are refused
// even without a modem, whereas the need for a number depends on modem and leased. The name
// refuses a tab that the notes accept along with line breaks.
const Case kCases[] = {
    {"a plain site", [](Site&) {}, Kind::None},
    {"kind 4 over modems", [](Site& s) { s.kind = 4, s.modem = true, s.phone = "123"; }, Kind::NotOverModem},
    {"kind 5 over modems", [](Site& s) { s.kind = 5, s.modem = true, s.phone = "123"; }, Kind::None},
    {"no such kind", [](Site& s) { s.kind = 2; }, Kind::BadKind},
    {"a modem site without a number", [](Site& s) { s.modem = true, s.phone = "  "; }, Kind::NoPhone},
    {"a leased line needs no number", [](Site& s) { s.modem = true, s.leased = true; }, Kind::None},
    {"phone abc", [](Site& s) { s.modem = true, s.phone = "abc"; }, Kind::NotDialable, "phone"},
    {"phone with a carriage return", [](Site& s) { s.phone = "12\r3"; }, Kind::ControlChar, "phone"},
    {"phone of 30 digits", [](Site& s) { s.modem = true, s.phone = std::string(30, '7'); }, Kind::TooLong, "phone"},
    {"phone of 20 dial characters", [](Site& s) { s.modem = true, s.phone = "8 W,123*#P T@!456789"; }, Kind::None},
    {"city with a letter", [](Site& s) { s.city = "49x"; }, Kind::NotDialable, "city"},
    {"city of 7 digits", [](Site& s) { s.city = "1234567"; }, Kind::TooLong, "city"},
    {"COM9", [](Site& s) { s.port = "COM9"; }, Kind::BadPort, "port"},
    {"COM0", [](Site& s) { s.port = "COM0"; }, Kind::BadPort, "port"},
    {"COM10", [](Site& s) { s.port = "COM10"; }, Kind::BadPort, "port"},
    {"com8 in lower case", [](Site& s) { s.port = "com8"; }, Kind::None},
    {"COM3 typed on a Russian keyboard", [](Site& s) { s.port = "СОМ3"; }, Kind::None},
    {"no port", [](Site& s) { s.port.clear(); }, Kind::None},
    {"a device path", [](Site& s) { s.port = "/dev/ttyUSB0"; }, Kind::None},
    {"a relative path", [](Site& s) { s.port = "dev/ttyUSB0"; }, Kind::BadPort, "port"},
    {"a bare device name", [](Site& s) { s.port = "ttyS0"; }, Kind::BadPort, "port"},
    {"tcp://нет", [](Site& s) { s.port = "tcp://нет"; }, Kind::BadPort, "port"},
    {"tcp://нет:4001", [](Site& s) { s.port = "tcp://нет:4001"; }, Kind::BadPort, "port"},
    {"tcp without a port", [](Site& s) { s.port = "tcp://host"; }, Kind::BadPort, "port"},
    {"tcp://host:0", [](Site& s) { s.port = "tcp://host:0"; }, Kind::BadPort, "port"},
    {"tcp://host:65536", [](Site& s) { s.port = "tcp://host:65536"; }, Kind::BadPort, "port"},
    {"tcp://host:65535", [](Site& s) { s.port = "tcp://host:65535"; }, Kind::None},
    {"tcp to an address, closing slash", [](Site& s) { s.port = "tcp://10.0.0.7:4001/"; }, Kind::None},
    {"rfc2217://[::1]:7000", [](Site& s) { s.port = "rfc2217://[::1]:7000"; }, Kind::None},
    {"IPv6 without brackets", [](Site& s) { s.port = "rfc2217://::1:7000"; }, Kind::BadPort, "port"},
    {"brackets around no address", [](Site& s) { s.port = "rfc2217://[host]:7000"; }, Kind::BadPort, "port"},
    {"a user in the address", [](Site& s) { s.port = "tcp://me@host:7000"; }, Kind::BadPort, "port"},
    {"an unknown scheme", [](Site& s) { s.port = "udp://host:7000"; }, Kind::BadPort, "port"},
    {"a bell in the name", [](Site& s) { s.name = "Котельная\a"; }, Kind::ControlChar, "name"},
    {"a tab in the name", [](Site& s) { s.name = "Котельная\t1"; }, Kind::ControlChar, "name"},
    {"DEL in the name", [](Site& s) { s.name = "Котельная\x7f"; }, Kind::ControlChar, "name"},
    // A table that is no UTF-8 is read as Windows-1251 (below).
    {"a name that is no UTF-8", [](Site& s) { s.name = "\xCA\xEE\xF2"; }, Kind::NotUtf8, "name", false},
    {"an overlong form in the name", [](Site& s) { s.name = "\xC0\xAF"; }, Kind::NotUtf8, "name", false},
    {"lines in the notes", [](Site& s) { s.notes = "ключ у сторожа,\r\n\tзвонить"; }, Kind::None},
    {"a control character in the notes", [](Site& s) { s.notes = "ключ\x01"; }, Kind::ControlChar, "notes"},
};

// Each site goes through CheckSite directly and then through a table written and read back, so the
// two ways in cannot drift apart on what they refuse.
TEST(SiteCheck, EveryCaseAlikeInTheCheckAndInATableRow) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    Site s = Base();
    c.change(s);
    const SiteProblem p = CheckSite(s);
    EXPECT_EQ(p.kind, c.kind);
    EXPECT_EQ(p.column, c.column);
    // In a table without a mark, bytes that are no UTF-8 are taken for Windows-1251 and become
    // ordinary letters, so the row would not be refused as the direct check refuses it.
    if (!c.viaCsv) continue;
    // Bad sites are written too: the writer has to pass the values through, or the reader would
    // have nothing to refuse.
    const SitesCsvParse parsed = SitesFromCsv(SitesToCsv({s}));
    if (c.kind == Kind::None) {
      // Both assertions guard the index below; the numbers printed name the problem when a good
      // row is refused.
      ASSERT_TRUE(parsed.ok()) << int(parsed.error.kind) << " " << int(parsed.error.site.kind);
      ASSERT_EQ(parsed.sites.size(), 1u);
      // The whole site must survive the round trip, including the port spelled in lower case or
      // with Cyrillic letters and the line breaks inside the notes.
      EXPECT_EQ(parsed.sites[0], s);
    } else {
      EXPECT_EQ(parsed.error.kind, CsvProblem::Kind::BadSite);
      EXPECT_EQ(parsed.error.line, 2);
      EXPECT_EQ(parsed.error.site.kind, c.kind);
      EXPECT_EQ(parsed.error.site.column, c.column);
      // A refused table hands over no sites at all.
      EXPECT_TRUE(parsed.sites.empty());
    }
  }
}

TEST(SitesCsv, Windows1251AndABomReadAsUtf8) {
  // The number sign, the angle quotes and Ё lie outside the unbroken run of Russian letters in
  // Windows-1251, so a conversion by a plain offset would spoil them.
  const std::string utf8 =
      "name;kind;port;notes\r\n"
      "Котельная №1;1;COM3;ключ у «сторожа»\r\n"
      "Насосная Ёлки;5;/dev/ttyUSB0;\r\n";
  // The plain UTF-8 reading is the reference. Its values are spelled out below, so the other
  // encodings are not merely compared with a result that is wrong in the same way.
  const SitesCsvParse want = SitesFromCsv(utf8);
  ASSERT_TRUE(want.ok());
  ASSERT_EQ(want.sites.size(), 2u);
  EXPECT_EQ(want.sites[0].name, "Котельная №1");
  EXPECT_EQ(want.sites[0].notes, "ключ у «сторожа»");
  EXPECT_EQ(want.sites[1].name, "Насосная Ёлки");
  // The same table as Windows-1251 and as UTF-8 behind a byte order mark. The mark must not end up
  // in the first column's name, or the name column would not be found.
  for (const std::string& text : {Utf8ToCp1251(utf8), "\xEF\xBB\xBF" + utf8}) {
    const SitesCsvParse got = SitesFromCsv(text);
    ASSERT_TRUE(got.ok()) << int(got.error.kind);
    EXPECT_EQ(got.sites, want.sites);
  }
  // A mark that says UTF-8 over bytes that are none: the row is refused.
  const SitesCsvParse marked = SitesFromCsv("\xEF\xBB\xBF" + utf8 + "\xCA\xEE\xF2;1;COM4;\r\n");
  EXPECT_EQ(marked.error.kind, CsvProblem::Kind::BadSite);
  EXPECT_EQ(marked.error.line, 4);
  EXPECT_EQ(marked.error.site.kind, Kind::NotUtf8);
  // Windows-1251 with a control character: refused on its line as well.
  const SitesCsvParse bell = SitesFromCsv(Utf8ToCp1251(utf8 + "Колодец\a;1;COM4;\r\n"));
  // The line is counted the same way after conversion from Windows-1251.
  EXPECT_EQ(bell.error.line, 4);
  EXPECT_EQ(bell.error.site.kind, Kind::ControlChar);
}

TEST(SitesCsv, AFileOverTheLimitIsRefusedUnreadAndOneAtItIsRead) {
  TempDir dir;
  // The constant is in MiB; the shift turns it into bytes.
  const size_t limit = kSitesTableMaxMiB << 20;
  std::string table = "name,kind,notes\n";
  const std::string notes(1000, 'x');
  // A row takes a little over 1000 bytes, so stopping 3000 short of the limit leaves nearly 2000
  // or more for the last row. The unsigned subtraction below therefore cannot wrap.
  for (int k = 0; table.size() + 3000 < limit; ++k) table += "Объект " + std::to_string(k) + ",1," + notes + "\n";
  const std::string last = "Последний,1,";
  // The padding fills what remains after the row's start and its newline, so the file ends exactly
  // at the limit with a complete row.
  table += last + std::string(limit - table.size() - last.size() - 1, 'y') + "\n";
  ASSERT_EQ(table.size(), limit);
  WriteFile(dir.file("at.csv"), table);
  const SitesCsvParse at = ReadSitesCsv(dir.file("at.csv"));
  ASSERT_TRUE(at.ok()) << int(at.error.kind) << " line " << at.error.line;
  // At about 1 KB a row this means some 60 MB were really parsed, not just the beginning.
  EXPECT_GT(at.sites.size(), 60000u);

  WriteFile(dir.file("over.csv"), table + "Еще один,1,\n");  // cut off, it would be lost
  const SitesCsvParse over = ReadSitesCsv(dir.file("over.csv"));
  EXPECT_EQ(over.error.kind, CsvProblem::Kind::TooLarge);
  EXPECT_EQ(over.error.name, dir.file("over.csv"));
  // The limit is reported in MiB, the unit of the constant, not in bytes.
  EXPECT_EQ(over.error.count, long(kSitesTableMaxMiB));
  EXPECT_TRUE(over.sites.empty());

  // A file that cannot be read is reported through `read`, and ok() has to take that into account
  // as well.
  const SitesCsvParse missing = ReadSitesCsv(dir.file("none.csv"));
  EXPECT_TRUE(missing.read.failed());
  EXPECT_FALSE(missing.ok());
}

}  // namespace
}  // namespace kvarol::records
