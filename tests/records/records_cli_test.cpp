// The sites and records subcommands as an operator runs them: the tool as
// a process on a store in a temporary folder (and once on the tests'
// PostgreSQL server).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "records/model_testing.h"
#include "simkit/archive_builder.h"
#include "records/pg_server.h"
#include "records/records_store.h"
#include "archive/cp1251.h"
#include "support/cli_run.h"
#include "support/older_site.h"
#include "support/file_contents.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kvarol::records::testing {
namespace {

// Each test gets its own temporary folder and a location, store_, that Cli hands to every process
// it starts. Nothing is kept open between calls, so a test moves to another store just by
// assigning store_ before its next Cli call.
class RecordsCli : public ::testing::Test {
 protected:
  // The store goes through KVAROL_RECORDS, and a `--records` argument outranks it, which the
  // PostgreSQL tests rely on. The paths stand in single quotes for the shell, so a store name that
  // itself holds a single quote would break the command.
  CliRun Cli(const std::vector<std::string>& args) {
    // In the test's folder: `read` takes the lock of its current directory.
    return RunCli(args, dir_.path(), "KVAROL_RECORDS='" + store_ + "' KVAROL_HISTORY_DIR='" + dir_.file("history") + "'");
  }
  std::string DataFile(const std::vector<uint8_t>& bytes, const std::string& name) {
    WriteFile(dir_.file(name), bytes);
    return dir_.file(name);
  }
  TempDir dir_;
  // Built from dir_, so dir_ has to stay declared above it: members are initialized in order of
  // declaration. The path names no file until a command creates the store there.
  std::string store_ = dir_.file("records.sqlite");
};

// The site table goes through its whole round here: add, edit, list, export, import into a second
// store. Later steps depend on the two sites left by the earlier ones.
TEST_F(RecordsCli, SitesAreAddedEditedListedExportedAndImported) {
  EXPECT_EQ(Cli({"sites", "add", "Котельная №1", "--kind", "1", "--port", "/dev/ttyUSB0", "--id-code", "18"}).status, 0);
  // The name alone makes a site a duplicate: the second add gives another kind and no port and is
  // still refused.
  const CliRun twice = Cli({"sites", "add", "Котельная №1", "--kind", "3"});
  EXPECT_EQ(twice.status, 46);
  EXPECT_NE(twice.err.find("Ошибка: объект «Котельная №1» уже есть"), std::string::npos) << twice.err;
  // The comma and guillemets in the name and the plain double quotes in the notes are there for
  // the export below, where they have to survive the quoting of the CSV.
  EXPECT_EQ(Cli({"sites", "add", "Насосная, «Юг»", "--kind", "5", "--modem", "--phone", "2345", "--pulse", "--access",
                 "9", "--notes", "ключ у \"сторожа\""})
                .status,
            0);
  // One edit both clears a field and renames the site, so the list below must show the new name
  // with a null id_code.
  EXPECT_EQ(Cli({"sites", "edit", "Котельная №1", "--no-id-code", "--name", "Котельная №2"}).status, 0);
  EXPECT_EQ(Cli({"sites", "edit", "Нет такого", "--port", "COM2"}).status, 42);

  const CliRun list = Cli({"sites", "list", "--json"});
  ASSERT_EQ(list.status, 0) << list.err;
  const auto j = nlohmann::json::parse(list.out);
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[0]["name"], "Котельная №2");
  EXPECT_TRUE(j[0]["id_code"].is_null());
  EXPECT_EQ(j[1]["dial"], "pulse");
  EXPECT_EQ(j[1]["access"], 9);

  // Exported, then read back into an empty store: the same sites.
  ASSERT_EQ(Cli({"sites", "export", "-o", dir_.file("sites.csv")}).status, 0);
  const std::string exported = ReadFile(dir_.file("sites.csv"));
  // From here on Cli works on a store that does not exist yet; the import is what creates it.
  store_ = dir_.file("other.sqlite");
  ASSERT_EQ(Cli({"sites", "import", dir_.file("sites.csv")}).status, 0);
  // The whole JSON text is compared, so any listed field that the CSV dropped or altered would
  // show up here.
  EXPECT_EQ(Cli({"sites", "list", "--json"}).out, list.out);

  // A bad row: its line is named and nothing is imported.
  WriteFile(dir_.file("bad.csv"), "name;kind;port\n\"Новый\";1;COM3\n\"Второй,\nс переносом\";7;COM4\n");
  const CliRun bad = Cli({"sites", "import", dir_.file("bad.csv")});
  EXPECT_EQ(bad.status, 48);
  EXPECT_NE(bad.err.find("Ошибка в строке 3"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("объекты не импортированы"), std::string::npos);
  // The export is the same as before the bad table, so the good row «Новый» ahead of the bad one
  // was not kept either.
  EXPECT_EQ(Cli({"sites", "export"}).out, exported);
}

// Files of one instrument are imported with an overlap, a repeat and a damaged one, then the hours
// are read back in three forms. The skipped hour 11:00 and the hour 09:00 that no stored file
// holds are what the later checks look for.
TEST_F(RecordsCli, ImportSeriesAndGaps) {
  ASSERT_EQ(Cli({"sites", "add", "Узел", "--kind", "1"}).status, 0);
  InstrumentModel m;
  m.installed = At("2026-02-01");
  m.skipped = {At("2026-03-02T11:00")};
  const std::string a = DataFile(m.FileAt(At("2026-03-02T20:05")), "a.dat");
  const std::string b = DataFile(m.FileAt(At("2026-03-03T08:05")), "b.dat");
  // This is the only file late enough to hold 09:00 of 3 March. Cut to 1000 bytes it is refused,
  // and so that hour stays unread in the series and the gaps below.
  std::vector<uint8_t> shortFile = m.FileAt(At("2026-03-03T09:05"));
  shortFile.resize(1000);
  const std::string c = DataFile(shortFile, "c.dat");
  // The first file is passed twice to show that a repeat adds nothing and is no error. One refused
  // file is enough to make the status 3, though the others are stored and each file has its own
  // line of output.
  const CliRun imp = Cli({"records", "import", "--site", "Узел", a, b, a, c});
  EXPECT_EQ(imp.status, 3) << imp.out << imp.err;
  std::istringstream lines(imp.out);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line);
  ASSERT_EQ(got.size(), 4u) << imp.out;
  EXPECT_EQ(got[0], a + ": сохранен: новых записей 55");  // 24 hours (one skipped) and 31 days
  // Only what the first file did not have is counted: the twelve hours from 21:00 to 08:00 and one
  // more day make 13.
  EXPECT_EQ(got[1], b + ": сохранен: новых записей 13");
  EXPECT_EQ(got[2], a + ": уже сохранен");
  EXPECT_NE(got[3].find("Ошибка размера блока данных: 1000 байт"), std::string::npos) << got[3];

  // `--at` fixes the moment the rows are judged by. Without it the states and deadlines would
  // depend on the day the test is run.
  const CliRun series = Cli({"records", "series", "--site", "Узел", "--from", "2026-03-02", "--to", "2026-03-03",
                             "--json", "--at", "2026-03-03T09:30"});
  ASSERT_EQ(series.status, 0) << series.err;
  const auto j = nlohmann::json::parse(series.out);
  EXPECT_EQ(j["site"], "Узел");
  EXPECT_EQ(j["table"], "hourly");
  EXPECT_EQ(j["unit"], "м3");
  const auto& rows = j["rows"];
  // Both dates are included whole, 2 × 24 hours, also the hours still ahead of `--at`. A row's
  // index is therefore its hours since 00:00 of 2 March: row 33 is 24 + 9, or 09:00 of 3 March.
  ASSERT_EQ(rows.size(), 48u);
  EXPECT_EQ(rows[11]["time"], "2026-03-02T11:00");
  EXPECT_EQ(rows[11]["state"], "empty");
  // An hour the instrument did not write has no value key at all, so that a reader cannot take it
  // for a zero.
  EXPECT_FALSE(rows[11].contains("value"));
  EXPECT_EQ(rows[13]["state"], "measured");
  EXPECT_EQ(rows[13]["value"], m.ValueAt(At("2026-03-02T13:00")));
  // Row 13 is used because the hour before it was measured; row 12 comes right after the skipped
  // hour.
  EXPECT_EQ(rows[13]["increment"], 3);
  EXPECT_EQ(rows[33]["state"], "unread");  // 09:00 on 3 March
  // The deadline lies 24 hours after the hour itself.
  EXPECT_EQ(rows[33]["deadline"], "2026-03-04T09:00");
  EXPECT_EQ(rows[0]["state"], "measured");  // the 25 entries reach back to 19:00 of 1 March
  EXPECT_EQ(rows[0]["increment"], 3);  // from 23:00 of 1 March, before the range

  const CliRun csv = Cli({"records", "series", "--site", "Узел", "--table", "daily", "--from", "2026-03-01", "--to",
                          "2026-03-03", "--excel", "--at", "2026-03-03T09:30"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // With `--excel` the output opens with the UTF-8 byte order mark, by which Excel knows the
  // encoding. The header checked next also fixes the semicolons and the CRLF line ends.
  EXPECT_EQ(csv.out.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(csv.out.find("Дата;Значение, м3;Приращение, м3;Состояние;Срок;Другое значение\r\n"), std::string::npos)
      << csv.out;
  EXPECT_NE(csv.out.find("2026-03-02;"), std::string::npos);

  const CliRun gaps = Cli({"records", "gaps", "--site", "Узел", "--json", "--at", "2026-03-03T09:30"});
  ASSERT_EQ(gaps.status, 0) << gaps.err;
  const auto g = nlohmann::json::parse(gaps.out)["hourly"];
  // At least two gaps are expected: the single skipped hour, which comes first, and the unread
  // hours at the end. The count is left open, and only the first and the last entry are checked.
  ASSERT_GE(g.size(), 2u);
  EXPECT_EQ(g[0]["state"], "empty");
  EXPECT_EQ(g[0]["from"], "2026-03-02T11:00");
  EXPECT_EQ(g[0]["length"], 1);
  EXPECT_EQ(g.back()["state"], "unread");

  // A site that has records is not removed by the plain command. The order matters: the refusal
  // must leave the site in place for the second command to remove it together with its records.
  EXPECT_EQ(Cli({"sites", "remove", "Узел"}).status, 47);
  EXPECT_EQ(Cli({"sites", "remove", "Узел", "--with-records"}).status, 0);
}

// A portable flowmeter's file has no date: a history name gives it, so
// December samples read in January are of the year before.
TEST_F(RecordsCli, PortableSamplesTakeTheirYearFromTheHistoryName) {
  ASSERT_EQ(Cli({"sites", "add", "Переносной", "--kind", "4"}).status, 0);
  ArchiveBuilder b(4);
  b.SetSeries(1, 0, 80, 1, 1, 1, 10).SetSeriesFirst(2, 65535);
  // Three samples at 23:57, 23:58 and 23:59 of 31 December, with flows 5.5, 6.5 and 7.5. The
  // braces hold day, month, hour and minute, with no year.
  for (int j = 0; j < 3; ++j) b.SetSample(j, 5.5f + j, {31, 12, 23, 57 + j});
  // Every other sample is erased, so that exactly three rows come back.
  for (int j = 3; j < 4060; ++j) b.EraseSample(j);
  const std::string file = DataFile(b.DirectFile(), "2026-01-05_101500_kind4.dat");
  ASSERT_EQ(Cli({"records", "import", "--site", "Переносной", file}).status, 0);
  const CliRun series = Cli({"records", "series", "--site", "Переносной", "--json"});
  ASSERT_EQ(series.status, 0) << series.err;
  const auto rows = nlohmann::json::parse(series.out)["rows"];
  ASSERT_EQ(rows.size(), 3u);
  // Dated 2026, the sample would lie almost a year after the readout of 5 January 2026 that the
  // file name gives, so it falls in 2025.
  EXPECT_EQ(rows[2]["time"], "2025-12-31T23:59");
  EXPECT_EQ(rows[2]["flow"], 7.5);
  EXPECT_EQ(rows[2]["series"], 1);
  // Kind 4 has no hourly table, so asking for one is an error of usage. The call above names no
  // table and gets the samples.
  EXPECT_EQ(Cli({"records", "series", "--site", "Переносной", "--table", "hourly"}).status, 1);
}

// Only adding sites makes a store: every other command on a path where
// there is none (a mistyped one) fails, names the path and leaves nothing
// behind, so that a monitoring script hears of it.
TEST_F(RecordsCli, OnlyAddingSitesMakesAStore) {
  // The folder is missing as well as the file, so the check in the loop also catches a command
  // that makes only the folder.
  store_ = dir_.file("опечатка/records.sqlite");
  // The file to import exists, so that the import can fail only over the missing store and not
  // over a missing argument.
  const std::string data = DataFile(std::vector<uint8_t>(1038, 0), "a.dat");
  const std::vector<std::vector<std::string>> reading = {
      {"sites", "list"},
      {"sites", "status"},
      {"sites", "export"},
      {"sites", "edit", "Узел", "--port", "COM2"},
      {"sites", "remove", "Узел"},
      {"records", "series", "--site", "Узел"},
      {"records", "gaps", "--site", "Узел"},
      {"records", "import", "--site", "Узел", data},
      {"read", "--site", "Узел"},
  };
  for (const auto& args : reading) {
    SCOPED_TRACE(args[0] + " " + args[1]);
    const CliRun r = Cli(args);
    EXPECT_EQ(r.status, 40);
    EXPECT_NE(r.err.find("Ошибка: записи «" + store_ + "» не найдены"), std::string::npos) << r.err;
    // Checked after each command and not once at the end, so that the trace names the command that
    // left something behind.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("опечатка")));
  }
  // The same path now works: adding a site makes the missing folder as well as the store.
  ASSERT_EQ(Cli({"sites", "add", "Узел", "--kind", "1"}).status, 0);
  EXPECT_EQ(Cli({"sites", "list"}).status, 0);

  store_ = dir_.file("новые/вложенные/records.sqlite");
  WriteFile(dir_.file("sites.csv"), "name;kind;port\nНовый;1;COM3\n");
  ASSERT_EQ(Cli({"sites", "import", dir_.file("sites.csv")}).status, 0);
  EXPECT_NE(Cli({"sites", "list"}).out.find("Новый"), std::string::npos);
}

// Programs making the same new store at once each wait their turn.
TEST_F(RecordsCli, ProgramsCreatingOneStoreAtOnceAllSucceed) {
  constexpr int kPrograms = 8;
  // Each program runs in the background with its output in a file of its own, and its exit status
  // is appended as the last line. The closing `wait` holds the shell until all of them have ended,
  // so the files are complete when they are read.
  std::string script = "cd '" + dir_.path() + "' && for i in $(seq " + std::to_string(kPrograms) + "); do ('" +
                       KVAROL_BINARY_DIR "/tools/kvarol232-cli' sites add \"Объект $i\" --kind 1 --records '" +
                       store_ + "' > out$i 2>&1; echo $? >> out$i) & done; wait";
  // This is the status of the shell script alone; how each program ended is known only from its
  // file.
  ASSERT_EQ(std::system(script.c_str()), 0);
  for (int i = 1; i <= kPrograms; ++i) {
    const std::string out = ReadFile(dir_.file("out" + std::to_string(i)));
    EXPECT_EQ(out.substr(out.size() - 2), "0\n") << out;
  }
  // Counting the sites shows that no program replaced a store that another had just filled.
  EXPECT_EQ(RecordsStore::Open(store_)->Sites().size(), static_cast<size_t>(kPrograms));
}

TEST_F(RecordsCli, EachFailureHasItsMessageAndStatus) {
  ASSERT_EQ(Cli({"sites", "add", "Узел", "--kind", "1"}).status, 0);
  const CliRun unknown = Cli({"records", "series", "--site", "Нигде"});
  EXPECT_EQ(unknown.status, 42);
  EXPECT_NE(unknown.err.find("Ошибка: нет объекта «Нигде»"), std::string::npos) << unknown.err;

  // The file exists but is no database. The status is the one for a missing store, while the
  // message is a different one.
  WriteFile(dir_.file("text.sqlite"), std::string(4096, 'x'));
  store_ = dir_.file("text.sqlite");
  const CliRun notStore = Cli({"sites", "list"});
  EXPECT_EQ(notStore.status, 40);
  EXPECT_NE(notStore.err.find("Ошибка: не удается открыть записи"), std::string::npos) << notStore.err;

  store_ = dir_.file("newer.sqlite");
  // The store is created and marked in one statement, so the temporary that holds it open is gone
  // before the tool opens the same file.
  RecordsStore::Open(store_, OpenMode::Create)->db().Script("PRAGMA user_version = 7");
  const CliRun newer = Cli({"sites", "list"});
  EXPECT_EQ(newer.status, 41);
  EXPECT_NE(newer.err.find("более новой версией программы"), std::string::npos) << newer.err;

  PgServer& pg = PgServer::Shared();
  ASSERT_TRUE(pg.error().empty()) << pg.error();
  // store_ still names the newer store, which would give 41. Status 43 shows that `--records` was
  // used instead.
  const CliRun refused = Cli({"sites", "list", "--records", pg.Unreachable()});
  EXPECT_EQ(refused.status, 43);
  EXPECT_NE(refused.err.find("Ошибка: сервер PostgreSQL"), std::string::npos) << refused.err;
}

// A password never reaches a message, however the location spells it:
// in the URI's user part or parameters (encoded, of another case, with
// the characters a URI reserves left bare, with broken escapes) or in a
// key=value string; and a key=value string is no file name. The
// location is shown without its password, or, when it cannot be read,
// not at all. Every spelling's password holds "kr1t"; none is on a
// socket anyone listens on.
TEST_F(RecordsCli, NoSpellingOfAPasswordReachesAMessage) {
  // A folder that is not created: a connection to a socket in it fails at once, with no network
  // involved.
  const std::string h = dir_.file("nobody");
  const std::string unreadable = "не удается прочитать адрес записей PostgreSQL";
  struct Case {
    std::string location;
    std::string shown;  // the location in the message, or `unreadable`
  };
  // Where the location can be read, the other parameters keep their order and only the password
  // goes. Names are compared after decoding: %77 is «w», so `pass%77ord` is a password too. A name
  // that is not known, such as `PASSWORD` or `pasword`, makes the whole location unreadable, since
  // nobody can tell whether its value is a secret.
  const Case cases[] = {
      {"postgresql://kvarol:s3kr1t@/nothing?host=" + h, "«postgresql://kvarol@/nothing?host=" + h + "»"},
      {"postgres://kvarol:s3kr1t@/nothing?host=" + h, "«postgres://kvarol@/nothing?host=" + h + "»"},
      {"postgresql:///nothing?host=" + h + "&user=kvarol&password=s3kr1t&connect_timeout=2",
       "«postgresql:///nothing?host=" + h + "&user=kvarol&connect_timeout=2»"},
      {"postgresql://kvarol@/nothing?password=s3kr1t&host=" + h, "«postgresql://kvarol@/nothing?host=" + h + "»"},
      {"postgresql:///nothing?host=" + h + "&sslmode=disable", "«postgresql:///nothing?host=" + h + "&sslmode=disable»"},
      {"postgresql:///nothing?host=" + h + "&pass%77ord=s3kr1t", "«postgresql:///nothing?host=" + h + "»"},
      {"postgresql:///nothing?host=" + h + "&sslpassword=s3kr1t", "«postgresql:///nothing?host=" + h + "»"},
      {"postgresql:///nothing?host=" + h + "&PASSWORD=s3kr1t", unreadable},
      {"postgresql://kvarol:s3%6Br1t@/nothing?host=" + h, "«postgresql://kvarol@/nothing?host=" + h + "»"},
      {"postgresql://kvarol:s3kr1t@/nothing?password=s3kr1t&host=" + h, "«postgresql://kvarol@/nothing?host=" + h + "»"},
      {"postgresql://kvarol:s3?kr1t@/nothing?host=" + h, "«postgresql://kvarol@/nothing?host=" + h + "»"},
      {"postgresql://kvarol:s3/kr1t@/nothing?host=" + h, unreadable},
      {"postgresql://kvarol:s3@kr1t@/nothing?host=" + h, unreadable},
      {"postgresql://kvarol:s3%zzkr1t@/nothing?host=" + h, unreadable},
      {"postgresql://kvarol:s3kr1t%00@/nothing?host=" + h, unreadable},
      {"postgresql:///nothing?host=" + h + "&password=s3kr1t%G", unreadable},
      {"host=" + h + " dbname=nothing user=kvarol password=s3kr1t", "«host=" + h + " dbname=nothing user=kvarol»"},
      {"password=s3kr1t host=" + h + " dbname=nothing", "«host=" + h + " dbname=nothing»"},
      {"host = " + h + "  password = s3kr1t", "«host=" + h + "»"},
      {"host=" + h + " dbname='no thing' password='s3 kr1t'", "«host=" + h + " dbname='no thing'»"},
      {"host=" + h + " password='s3\\'kr1t'", "«host=" + h + "»"},
      {"host=" + h + " password=s3 kr1t", unreadable},
      {"host=" + h + " password='s3kr1t", unreadable},
      {"host=" + h + " pasword=s3kr1t", unreadable},
  };
  // An empty folder to run in. A key=value string taken for a file name would leave a file here,
  // which is checked after each location.
  const std::string cwd = dir_.file("cwd");
  std::filesystem::create_directory(cwd);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.location);
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"sites", "list", "--records", c.location},
          std::vector<std::string>{"poll", "--once", "--network-lines", "1", "--no-history", "--records", c.location}}) {
      // RunCli is called directly, without the fixture's environment, so the location under test
      // is the only one the tool is given.
      const CliRun r = RunCli(args, cwd);
      const std::string all = r.out + r.err;
      // Status 40 means the location was not understood; 43 means it was, and the server could not
      // be reached.
      EXPECT_EQ(r.status, c.shown == unreadable ? 40 : 43) << all;
      EXPECT_NE(all.find(c.shown), std::string::npos) << all;
      EXPECT_EQ(all.find("kr1t"), std::string::npos) << all;
      // The encoded spelling `s3%6Br1t` does not contain «kr1t», so an echo of it as typed needs a
      // search of its own.
      EXPECT_EQ(all.find("s3%6B"), std::string::npos) << all;
    }
    EXPECT_TRUE(testing_support::NamesIn(cwd).empty());
  }

  // A server that answers: its reason stays, the password does not.
  PgServer& pg = PgServer::Shared();
  ASSERT_TRUE(pg.error().empty()) << pg.error();
  const std::string uri = pg.NewDatabase();
  const std::string query = uri.substr(uri.find('?') + 1);
  // Drops the five characters of `host=` and stops before the `&`: in `host=/tmp/x&user=kvarol`
  // the `&` is at 11, so 6 characters are taken from 5, giving `/tmp/x`.
  const std::string socket = query.substr(5, query.find('&') - 5);  // host=…&user=kvarol
  for (const std::string& location : {"postgresql://kvarol:s3kr1t@/nosuch?" + query,
                                      "host=" + socket + " dbname=nosuch user=kvarol password=s3kr1t"}) {
    SCOPED_TRACE(location);
    const CliRun r = RunCli({"sites", "list", "--records", location}, cwd);
    EXPECT_EQ(r.status, 43);
    EXPECT_NE(r.err.find("database \"nosuch\" does not exist"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("kr1t"), std::string::npos) << r.err;
  }
}

// `read --site`: the kind and the port come from the site, the readout
// of the simulator goes into the records; a readout the records refuse
// stays in the history and the message says so.
TEST_F(RecordsCli, ReadOfASiteStoresTheReadout) {
  SimProcess sim({"--kind", "1", "--seed", "4"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  ASSERT_EQ(Cli({"sites", "add", "Стенд", "--kind", "1", "--port", sim.path()}).status, 0);
  const CliRun read = Cli({"read", "--site", "Стенд"});
  ASSERT_EQ(read.status, 0) << read.out << read.err;
  EXPECT_NE(read.out.find("Записи объекта «Стенд»: сохранен: новых записей"), std::string::npos) << read.out;
  auto store = RecordsStore::Open(store_);
  // Exactly one readout: the simulator's archive was stored once, under the site it was read for.
  EXPECT_EQ(store->Readouts(store->GetSite("Стенд").id).size(), 1u);
  // Closes the test's own handle before the tool is run on the same store again.
  store.reset();

  // The site's kind is 1, the line is told 5: the level meter's file has a
  // length the flowmeter's records do not take.
  SimProcess level({"--kind", "5", "--seed", "4"});
  ASSERT_TRUE(level.ok()) << level.error();
  // Options on the command line outrank the site's own kind and port, which is how a file of the
  // wrong kind gets as far as the records.
  const CliRun refused = Cli({"read", "--site", "Стенд", "--kind", "5", "--port", level.path(), "-o", dir_.file("l.dat")});
  EXPECT_EQ(refused.status, 3) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("Ошибка размера блока данных"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("Архив принят и сохранен в «" + dir_.file("l.dat") + "» и «" + dir_.file("history")),
            std::string::npos)
      << refused.err;
  // The refusal comes after the transfer, so the file given with `-o` must hold the archive whole.
  EXPECT_EQ(ReadFile(dir_.file("l.dat")).size(), 1038u);

  EXPECT_EQ(Cli({"read", "--kind", "1", "--port", sim.path()}).status, 1);  // no -o and no site
  EXPECT_EQ(Cli({"read", "--site", "Нет"}).status, 42);
}

// The location is given with `--records` in every call, over the SQLite path that Cli still puts
// into the environment.
TEST_F(RecordsCli, WorksOnPostgres) {
  PgServer& pg = PgServer::Shared();
  ASSERT_TRUE(pg.error().empty()) << pg.error();
  const std::string uri = pg.NewDatabase();
  ASSERT_EQ(Cli({"sites", "add", "Уровень", "--kind", "5", "--records", uri}).status, 0);
  InstrumentModel m;
  m.kind = 5;
  m.installed = At("2026-02-01");
  const std::string a = DataFile(m.FileAt(At("2026-03-02T20:05")), "a.dat");
  const CliRun imp = Cli({"records", "import", "--site", "Уровень", "--records", uri, a});
  EXPECT_EQ(imp.status, 0) << imp.out << imp.err;
  const CliRun series = Cli({"records", "series", "--site", "Уровень", "--records", uri, "--json", "--from",
                             "2026-03-02", "--to", "2026-03-02", "--at", "2026-03-02T21:00"});
  ASSERT_EQ(series.status, 0) << series.err;
  const auto rows = nlohmann::json::parse(series.out)["rows"];
  ASSERT_EQ(rows.size(), 24u);
  // 20:00 is the last full hour before the readout at 20:05. A level has no increment, so the key
  // is missing rather than zero.
  EXPECT_EQ(rows[20]["state"], "measured");
  EXPECT_FALSE(rows[20].contains("increment"));

  // The same database named by a key=value string.
  const std::string query = uri.substr(uri.find('?') + 1);
  const std::string keys = "host=" + query.substr(5, query.find('&') - 5) + " user=kvarol dbname=" +
                           uri.substr(std::string("postgresql:///").size(), uri.find('?') - std::string("postgresql:///").size());
  const CliRun list = Cli({"sites", "list", "--records", keys});
  EXPECT_EQ(list.status, 0) << list.err;
  EXPECT_NE(list.out.find("Уровень"), std::string::npos);
}

// Each case breaks one rule, and the message must name that rule. The edit at the end goes through
// the same check as the add.
TEST_F(RecordsCli, SitesAddAndEditRefuseWhatTheSitesCheckRefuses) {
  struct Case {
    std::vector<std::string> options;
    std::string message;
  };
  const Case cases[] = {
      {{"--kind", "4", "--modem", "--phone", "123"}, "прибор вида 4 не читается через модемы (только 1, 3 и 5)"},
      {{"--kind", "1", "--modem"}, "не указан номер телефона"},
      {{"--kind", "1", "--modem", "--phone", "abc"}, "«abc» в столбце «phone»: модем набирает только цифры"},
      {{"--kind", "1", "--phone", std::string(30, '5')}, "в столбце «phone» длиннее 20 знаков"},
      {{"--kind", "1", "--port", "COM9"}, "порт «COM9» не понят"},
      {{"--kind", "1", "--port", "tcp://нет"}, "порт «tcp://нет» не понят"},
  };
  for (const Case& c : cases) {
    // The name is the same in every case. That works only while each add is refused: had one been
    // kept, the next would fail as a duplicate, with another status.
    std::vector<std::string> args = {"sites", "add", "Объект"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliRun r = Cli(args);
    EXPECT_EQ(r.status, 48) << c.message;
    // rfind from position 0 matches only at the start, so the message has to open with this word.
    EXPECT_EQ(r.err.rfind("Ошибка: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(Cli({"sites", "list"}).out, "");
  ASSERT_EQ(Cli({"sites", "add", "Объект", "--kind", "1", "--port", "rfc2217://[::1]:7000"}).status, 0);
  // 65536 is one above the highest port number, 65535.
  const CliRun edit = Cli({"sites", "edit", "Объект", "--port", "tcp://host:65536"});
  EXPECT_EQ(edit.status, 48);
  EXPECT_NE(edit.err.find("порт «tcp://host:65536» не понят"), std::string::npos) << edit.err;
  // The refused edit left the earlier port in place.
  EXPECT_NE(Cli({"sites", "list"}).out.find("rfc2217://[::1]:7000"), std::string::npos);
}

TEST_F(RecordsCli, AWindows1251TableImportsTheSameSitesAsItsUtf8) {
  // №, the guillemets and Ё lie outside the unbroken run from А to я in Windows-1251, so a
  // conversion that handled only that run would fail here.
  const std::string utf8 = "name;kind;port;notes\r\nКотельная №1;1;COM3;ключ у «сторожа»\r\nНасосная Ёлки;5;;\r\n";
  WriteFile(dir_.file("utf8.csv"), utf8);
  WriteFile(dir_.file("cp1251.csv"), Utf8ToCp1251(utf8));
  ASSERT_EQ(Cli({"sites", "import", dir_.file("utf8.csv")}).status, 0);
  const CliRun want = Cli({"sites", "list", "--json"});
  store_ = dir_.file("other.sqlite");
  const CliRun imp = Cli({"sites", "import", dir_.file("cp1251.csv")});
  ASSERT_EQ(imp.status, 0) << imp.err;
  const CliRun got = Cli({"sites", "list", "--json"});
  EXPECT_EQ(got.out, want.out);
  // Two equal lists could both be wrong in the same way, so one name is also compared with its
  // expected text.
  EXPECT_EQ(nlohmann::json::parse(got.out)[0]["name"], "Котельная №1");

  // A table over the limit: refused whole with the limit named, nothing
  // imported (before, the rows past 64 MiB were dropped silently).
  std::string big = "name,kind,notes\n";
  // The table grows by rows of about 2 KB until it passes 64 MiB (67,108,864 bytes), so it ends
  // over the limit by less than one row.
  for (int k = 0; big.size() <= (64u << 20); ++k) big += "Объект " + std::to_string(k) + ",1," + std::string(2000, 'x') + "\n";
  WriteFile(dir_.file("big.csv"), big);
  store_ = dir_.file("third.sqlite");
  const CliRun over = Cli({"sites", "import", dir_.file("big.csv")});
  EXPECT_EQ(over.status, 2);
  EXPECT_NE(over.err.find("Ошибка: таблица «" + dir_.file("big.csv") + "» больше 64 МиБ; объекты не импортированы"),
            std::string::npos)
      << over.err;
  EXPECT_EQ(Cli({"sites", "list"}).out, "");
}

// Both JSON listings must stay readable when the store holds bytes that are not UTF-8. The inner
// block closes the store before the tool opens it.
TEST_F(RecordsCli, TextThatIsNoUtf8InAnOlderStoreStillGivesValidJson) {
  {
    auto store = RecordsStore::Open(store_, OpenMode::Create);
    Site s;
    s.name = "Старый \xCA\xEE\xF2";  // Windows-1251 bytes, as an older import kept them
    s.notes = "\xFF";
    InsertOlderSite(*store, s);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sites", "list", "--json"}, std::vector<std::string>{"sites", "status", "--json"}}) {
    const CliRun r = Cli(args);
    EXPECT_EQ(r.status, 0) << args[1] << r.err;
    // With exceptions turned off, bad JSON gives a discarded value instead of a throw, and the
    // assertion can then print the output.
    const auto j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    // One replacement character for each byte: CA, EE and F2 each open a longer UTF-8 sequence,
    // and none is followed by a continuation byte.
    EXPECT_EQ(j[0]["name"], "Старый \uFFFD\uFFFD\uFFFD") << args[1];
  }
}

// The accepted dates run from 1990-01-01 to 2099-12-31, and `--from`, `--to` and `--at` are all
// held to them. Two of the cases lie just outside: 2100-01-01 by a day and 1989-12-31T23:59 by a
// minute.
TEST_F(RecordsCli, DatesOutsideTheRecordsAreRefusedAsUsage) {
  ASSERT_EQ(Cli({"sites", "add", "Узел", "--kind", "1"}).status, 0);
  InstrumentModel m;
  m.installed = At("2026-02-01");
  ASSERT_EQ(Cli({"records", "import", "--site", "Узел", DataFile(m.FileAt(At("2026-03-02T20:05")), "a.dat")}).status, 0);
  const std::vector<std::vector<std::string>> refused = {
      {"records", "series", "--site", "Узел", "--to", "9999-12-31"},
      {"records", "series", "--site", "Узел", "--table", "daily", "--from", "0001-01-01"},
      {"records", "series", "--site", "Узел", "--table", "interruptions", "--to", "2100-01-01"},
      {"records", "series", "--site", "Узел", "--at", "9999-12-31T23:59"},
      {"records", "gaps", "--site", "Узел", "--at", "1989-12-31T23:59"},
  };
  for (const auto& args : refused) {
    const CliRun r = Cli(args);
    EXPECT_EQ(r.status, 1) << args.back() << r.err;
    // The text searched for starts after the date, so that one string serves every case whatever
    // date was given.
    EXPECT_NE(r.err.find("» вне записей: даты от 1990-01-01 до 2099-12-31"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  // The last accepted day still gives all of its 24 hours, though the hour after them is already
  // outside the range.
  const CliRun edge = Cli({"records", "series", "--site", "Узел", "--from", "2099-12-31", "--to", "2099-12-31", "--json",
                           "--at", "2026-03-03T00:00"});
  ASSERT_EQ(edge.status, 0) << edge.err;
  EXPECT_EQ(nlohmann::json::parse(edge.out)["rows"].size(), 24u);
}

}  // namespace
}  // namespace kvarol::records::testing
