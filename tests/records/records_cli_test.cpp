// The sites and records subcommands as an operator runs them: the tool as
// a process on a store in a temporary folder (and once on the tests'
// PostgreSQL server).
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "records/model_testing.h"
#include "simkit/archive_builder.h"
#include "records/pg_server.h"
#include "records/records_store.h"
#include "archive/cp1251.h"
#include "support/cli_run.h"
#include "support/older_site.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kvarol::records::testing {
namespace {

class RecordsCli : public ::testing::Test {
 protected:
  CliRun Cli(const std::vector<std::string>& args) {
    // In the test's folder: `read` takes the lock of its current directory.
    return RunCli(args, dir_.path(), "KVAROL_RECORDS='" + store_ + "' KVAROL_HISTORY_DIR='" + dir_.file("history") + "'");
  }
  std::string DataFile(const std::vector<uint8_t>& bytes, const std::string& name) {
    WriteFile(dir_.file(name), bytes);
    return dir_.file(name);
  }
  TempDir dir_;
  std::string store_ = dir_.file("records.sqlite");
};

TEST_F(RecordsCli, SitesAreAddedEditedListedExportedAndImported) {
  EXPECT_EQ(Cli({"sites", "add", "Котельная №1", "--kind", "1", "--port", "/dev/ttyUSB0", "--id-code", "18"}).status, 0);
  const CliRun twice = Cli({"sites", "add", "Котельная №1", "--kind", "3"});
  EXPECT_EQ(twice.status, 46);
  EXPECT_NE(twice.err.find("Ошибка: объект «Котельная №1» уже есть"), std::string::npos) << twice.err;
  EXPECT_EQ(Cli({"sites", "add", "Насосная, «Юг»", "--kind", "5", "--modem", "--phone", "2345", "--pulse", "--access",
                 "9", "--notes", "ключ у \"сторожа\""})
                .status,
            0);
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
  store_ = dir_.file("other.sqlite");
  ASSERT_EQ(Cli({"sites", "import", dir_.file("sites.csv")}).status, 0);
  EXPECT_EQ(Cli({"sites", "list", "--json"}).out, list.out);

  // A bad row: its line is named and nothing is imported.
  WriteFile(dir_.file("bad.csv"), "name;kind;port\n\"Новый\";1;COM3\n\"Второй,\nс переносом\";7;COM4\n");
  const CliRun bad = Cli({"sites", "import", dir_.file("bad.csv")});
  EXPECT_EQ(bad.status, 48);
  EXPECT_NE(bad.err.find("Ошибка в строке 3"), std::string::npos) << bad.err;
  EXPECT_NE(bad.err.find("объекты не импортированы"), std::string::npos);
  EXPECT_EQ(Cli({"sites", "export"}).out, exported);
}

TEST_F(RecordsCli, ImportSeriesAndGaps) {
  ASSERT_EQ(Cli({"sites", "add", "Узел", "--kind", "1"}).status, 0);
  InstrumentModel m;
  m.installed = At("2026-02-01");
  m.skipped = {At("2026-03-02T11:00")};
  const std::string a = DataFile(m.FileAt(At("2026-03-02T20:05")), "a.dat");
  const std::string b = DataFile(m.FileAt(At("2026-03-03T08:05")), "b.dat");
  std::vector<uint8_t> shortFile = m.FileAt(At("2026-03-03T09:05"));
  shortFile.resize(1000);
  const std::string c = DataFile(shortFile, "c.dat");
  const CliRun imp = Cli({"records", "import", "--site", "Узел", a, b, a, c});
  EXPECT_EQ(imp.status, 3) << imp.out << imp.err;
  std::istringstream lines(imp.out);
  std::string line;
  std::vector<std::string> got;
  while (std::getline(lines, line)) got.push_back(line);
  ASSERT_EQ(got.size(), 4u) << imp.out;
  EXPECT_EQ(got[0], a + ": сохранен: новых записей 55");  // 24 hours (one skipped) and 31 days
  EXPECT_EQ(got[1], b + ": сохранен: новых записей 13");
  EXPECT_EQ(got[2], a + ": уже сохранен");
  EXPECT_NE(got[3].find("Ошибка размера блока данных: 1000 байт"), std::string::npos) << got[3];

  const CliRun series = Cli({"records", "series", "--site", "Узел", "--from", "2026-03-02", "--to", "2026-03-03",
                             "--json", "--at", "2026-03-03T09:30"});
  ASSERT_EQ(series.status, 0) << series.err;
  const auto j = nlohmann::json::parse(series.out);
  EXPECT_EQ(j["site"], "Узел");
  EXPECT_EQ(j["table"], "hourly");
  EXPECT_EQ(j["unit"], "м3");
  const auto& rows = j["rows"];
  ASSERT_EQ(rows.size(), 48u);
  EXPECT_EQ(rows[11]["time"], "2026-03-02T11:00");
  EXPECT_EQ(rows[11]["state"], "empty");
  EXPECT_FALSE(rows[11].contains("value"));
  EXPECT_EQ(rows[13]["state"], "measured");
  EXPECT_EQ(rows[13]["value"], m.ValueAt(At("2026-03-02T13:00")));
  EXPECT_EQ(rows[13]["increment"], 3);
  EXPECT_EQ(rows[33]["state"], "unread");  // 09:00 on 3 March
  EXPECT_EQ(rows[33]["deadline"], "2026-03-04T09:00");
  EXPECT_EQ(rows[0]["state"], "measured");  // the 25 entries reach back to 19:00 of 1 March
  EXPECT_EQ(rows[0]["increment"], 3);  // from 23:00 of 1 March, before the range

  const CliRun csv = Cli({"records", "series", "--site", "Узел", "--table", "daily", "--from", "2026-03-01", "--to",
                          "2026-03-03", "--excel", "--at", "2026-03-03T09:30"});
  ASSERT_EQ(csv.status, 0) << csv.err;
  EXPECT_EQ(csv.out.substr(0, 3), "\xEF\xBB\xBF");
  EXPECT_NE(csv.out.find("Дата;Значение, м3;Приращение, м3;Состояние;Срок;Другое значение\r\n"), std::string::npos)
      << csv.out;
  EXPECT_NE(csv.out.find("2026-03-02;"), std::string::npos);

  const CliRun gaps = Cli({"records", "gaps", "--site", "Узел", "--json", "--at", "2026-03-03T09:30"});
  ASSERT_EQ(gaps.status, 0) << gaps.err;
  const auto g = nlohmann::json::parse(gaps.out)["hourly"];
  ASSERT_GE(g.size(), 2u);
  EXPECT_EQ(g[0]["state"], "empty");
  EXPECT_EQ(g[0]["from"], "2026-03-02T11:00");
  EXPECT_EQ(g[0]["length"], 1);
  EXPECT_EQ(g.back()["state"], "unread");

  EXPECT_EQ(Cli({"sites", "remove", "Узел"}).status, 47);
  EXPECT_EQ(Cli({"sites", "remove", "Узел", "--with-records"}).status, 0);
}

// A portable flowmeter's file has no date: a history name gives it, so
// December samples read in January are of the year before.
TEST_F(RecordsCli, PortableSamplesTakeTheirYearFromTheHistoryName) {
  ASSERT_EQ(Cli({"sites", "add", "Переносной", "--kind", "4"}).status, 0);
  ArchiveBuilder b(4);
  b.SetSeries(1, 0, 80, 1, 1, 1, 10).SetSeriesFirst(2, 65535);
  for (int j = 0; j < 3; ++j) b.SetSample(j, 5.5f + j, {31, 12, 23, 57 + j});
  for (int j = 3; j < 4060; ++j) b.EraseSample(j);
  const std::string file = DataFile(b.DirectFile(), "2026-01-05_101500_kind4.dat");
  ASSERT_EQ(Cli({"records", "import", "--site", "Переносной", file}).status, 0);
  const CliRun series = Cli({"records", "series", "--site", "Переносной", "--json"});
  ASSERT_EQ(series.status, 0) << series.err;
  const auto rows = nlohmann::json::parse(series.out)["rows"];
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[2]["time"], "2025-12-31T23:59");
  EXPECT_EQ(rows[2]["flow"], 7.5);
  EXPECT_EQ(rows[2]["series"], 1);
  EXPECT_EQ(Cli({"records", "series", "--site", "Переносной", "--table", "hourly"}).status, 1);
}

TEST_F(RecordsCli, EachFailureHasItsMessageAndStatus) {
  const CliRun unknown = Cli({"records", "series", "--site", "Нигде"});
  EXPECT_EQ(unknown.status, 42);
  EXPECT_NE(unknown.err.find("Ошибка: нет объекта «Нигде»"), std::string::npos) << unknown.err;

  WriteFile(dir_.file("text.sqlite"), std::string(4096, 'x'));
  store_ = dir_.file("text.sqlite");
  const CliRun notStore = Cli({"sites", "list"});
  EXPECT_EQ(notStore.status, 40);
  EXPECT_NE(notStore.err.find("Ошибка: не удается открыть записи"), std::string::npos) << notStore.err;

  store_ = dir_.file("newer.sqlite");
  RecordsStore::Open(store_)->db().Script("PRAGMA user_version = 7");
  const CliRun newer = Cli({"sites", "list"});
  EXPECT_EQ(newer.status, 41);
  EXPECT_NE(newer.err.find("более новой версией программы"), std::string::npos) << newer.err;

  PgServer& pg = PgServer::Shared();
  ASSERT_TRUE(pg.error().empty()) << pg.error();
  const CliRun refused = Cli({"sites", "list", "--records", pg.Unreachable()});
  EXPECT_EQ(refused.status, 43);
  EXPECT_NE(refused.err.find("Ошибка: сервер PostgreSQL"), std::string::npos) << refused.err;

  // A password in the URI never reaches a message, wherever it is given.
  const std::string host = "host=" + dir_.file("nobody");
  const std::pair<std::string, std::string> uris[] = {
      {"postgresql://kvarol:s3kr1t@/nothing?" + host, "postgresql://kvarol@/nothing?" + host},
      {"postgresql:///nothing?" + host + "&user=kvarol&password=s3kr1t&connect_timeout=2",
       "postgresql:///nothing?" + host + "&user=kvarol&connect_timeout=2"},
      {"postgresql://kvarol@/nothing?password=s3kr1t&" + host, "postgresql://kvarol@/nothing?" + host},
      {"postgresql:///nothing?" + host + "&sslmode=disable", "postgresql:///nothing?" + host + "&sslmode=disable"},
  };
  for (const auto& [uri, shown] : uris) {
    SCOPED_TRACE(uri);
    const CliRun r = Cli({"sites", "list", "--records", uri});
    EXPECT_EQ(r.status, 43);
    EXPECT_NE(r.err.find("сервер PostgreSQL «" + shown + "» не принял соединение"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("s3kr1t"), std::string::npos) << r.err;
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
  EXPECT_EQ(store->Readouts(store->GetSite("Стенд").id).size(), 1u);
  store.reset();

  // The site's kind is 1, the line is told 5: the level meter's file has a
  // length the flowmeter's records do not take.
  SimProcess level({"--kind", "5", "--seed", "4"});
  ASSERT_TRUE(level.ok()) << level.error();
  const CliRun refused = Cli({"read", "--site", "Стенд", "--kind", "5", "--port", level.path(), "-o", dir_.file("l.dat")});
  EXPECT_EQ(refused.status, 3) << refused.out << refused.err;
  EXPECT_NE(refused.err.find("Ошибка размера блока данных"), std::string::npos) << refused.err;
  EXPECT_NE(refused.err.find("Архив принят и сохранен в «" + dir_.file("l.dat") + "» и «" + dir_.file("history")),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(ReadFile(dir_.file("l.dat")).size(), 1038u);

  EXPECT_EQ(Cli({"read", "--kind", "1", "--port", sim.path()}).status, 1);  // no -o and no site
  EXPECT_EQ(Cli({"read", "--site", "Нет"}).status, 42);
}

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
  EXPECT_EQ(rows[20]["state"], "measured");
  EXPECT_FALSE(rows[20].contains("increment"));
}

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
    std::vector<std::string> args = {"sites", "add", "Объект"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const CliRun r = Cli(args);
    EXPECT_EQ(r.status, 48) << c.message;
    EXPECT_EQ(r.err.rfind("Ошибка: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  EXPECT_EQ(Cli({"sites", "list"}).out, "");
  ASSERT_EQ(Cli({"sites", "add", "Объект", "--kind", "1", "--port", "rfc2217://[::1]:7000"}).status, 0);
  const CliRun edit = Cli({"sites", "edit", "Объект", "--port", "tcp://host:65536"});
  EXPECT_EQ(edit.status, 48);
  EXPECT_NE(edit.err.find("порт «tcp://host:65536» не понят"), std::string::npos) << edit.err;
  EXPECT_NE(Cli({"sites", "list"}).out.find("rfc2217://[::1]:7000"), std::string::npos);
}

TEST_F(RecordsCli, AWindows1251TableImportsTheSameSitesAsItsUtf8) {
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
  EXPECT_EQ(nlohmann::json::parse(got.out)[0]["name"], "Котельная №1");

  // A table over the limit: refused whole with the limit named, nothing
  // imported (before, the rows past 64 MiB were dropped silently).
  std::string big = "name,kind,notes\n";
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

TEST_F(RecordsCli, TextThatIsNoUtf8InAnOlderStoreStillGivesValidJson) {
  {
    auto store = RecordsStore::Open(store_);
    Site s;
    s.name = "Старый \xCA\xEE\xF2";  // Windows-1251 bytes, as an older import kept them
    s.notes = "\xFF";
    InsertOlderSite(*store, s);
  }
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"sites", "list", "--json"}, std::vector<std::string>{"sites", "status", "--json"}}) {
    const CliRun r = Cli(args);
    EXPECT_EQ(r.status, 0) << args[1] << r.err;
    const auto j = nlohmann::json::parse(r.out, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << r.out;
    EXPECT_EQ(j[0]["name"], "Старый \uFFFD\uFFFD\uFFFD") << args[1];
  }
}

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
    EXPECT_NE(r.err.find("» вне записей: даты от 1990-01-01 до 2099-12-31"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
  const CliRun edge = Cli({"records", "series", "--site", "Узел", "--from", "2099-12-31", "--to", "2099-12-31", "--json",
                           "--at", "2026-03-03T00:00"});
  ASSERT_EQ(edge.status, 0) << edge.err;
  EXPECT_EQ(nlohmann::json::parse(edge.out)["rows"].size(), 24u);
}

}  // namespace
}  // namespace kvarol::records::testing
