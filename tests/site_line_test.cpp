// A site of the records as a line job (lines::SiteLineOf): what the poller,
// `read --site` and the sites window dial. The tool and the poller run as
// processes against the simulator's modem pool, and their line traces
// show the dial commands that went out.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>

#include "app/settings.h"
#include "modem/modem_commands.h"
#include "lines/site_line.h"
#include "records/records_store.h"
#include "support/cli_run.h"
#include "support/older_site.h"
#include "support/sim_sites.h"
#include "support/temp_dir.h"
#include "support/trace_bytes.h"

namespace kvarol {
namespace {

TEST(SiteLine, EachSiteBecomesItsLine) {
  struct Case {
    const char* name;
    std::function<void(records::Site&)> fields;
    std::optional<int> com;
    bool modem;
    int32_t lineType, accessMode;
    const char* dial;  // over modems on a switched line
  };
  const Case cases[] = {
      {"direct on COM3", [](records::Site& s) { s.port = "COM3"; }, 3, false, 0, 10, ""},
      {"COM in small letters", [](records::Site& s) { s.port = "com7"; }, 7, false, 0, 10, ""},
      {"a device path", [](records::Site& s) { s.port = "/dev/ttyUSB0"; }, std::nullopt, false, 0, 10, ""},
      {"a network server", [](records::Site& s) { s.port = "tcp://10.0.0.5:4001"; }, std::nullopt, false, 0, 10, ""},
      {"switched, no access digit: direct",
       [](records::Site& s) { s.modem = true, s.phone = "5551234"; }, std::nullopt, true, 0, 10, "AT D5551234\r"},
      {"access 10 is direct too",
       [](records::Site& s) { s.modem = true, s.phone = "5551234", s.access = 10; }, std::nullopt, true, 0, 10,
       "AT D5551234\r"},
      {"access digit 0",
       [](records::Site& s) { s.modem = true, s.phone = "5551234", s.access = 0; }, std::nullopt, true, 0, 0,
       "AT D05551234\r"},
      {"trunk with the city, direct",
       [](records::Site& s) { s.modem = true, s.phone = "5551234", s.trunk = true, s.city = "812"; }, std::nullopt,
       true, 0, 10, "AT D 8 W8125551234\r"},
      {"trunk with the city after digit 9",
       [](records::Site& s) { s.modem = true, s.phone = "5551234", s.trunk = true, s.city = "812", s.access = 9; },
       std::nullopt, true, 0, 9, "AT D988125551234\r"},
      {"pulse after digit 9",
       [](records::Site& s) { s.modem = true, s.phone = "5551234", s.pulse = true, s.access = 9; }, std::nullopt,
       true, 0, 9, "AT DP9,5551234\r"},
      {"pulse, trunk after digit 9",
       [](records::Site& s) {
         s.modem = true, s.phone = "5551234", s.pulse = true, s.access = 9, s.trunk = true, s.city = "812";
       },
       std::nullopt, true, 0, 9, "AT DP9, 8 ,8125551234\r"},
      {"blanks go as stored",
       [](records::Site& s) { s.modem = true, s.phone = "555 12 34 ", s.trunk = true, s.city = "  812"; },
       std::nullopt, true, 0, 10, "AT D 8 W  812555 12 34 \r"},
      {"leased", [](records::Site& s) { s.modem = true, s.leased = true, s.port = "COM2"; }, 2, true, 1, 10, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    records::Site s;
    s.name = "Узел";
    s.kind = 3;
    c.fields(s);
    const lines::SiteLine line = lines::SiteLineOf(s);
    EXPECT_EQ(line.kind, 3);
    EXPECT_EQ(line.port, s.port);
    EXPECT_EQ(line.comNumber, c.com);
    EXPECT_EQ(line.modem, c.modem);
    EXPECT_EQ(line.line.lineType, c.lineType);
    EXPECT_EQ(line.line.accessMode, c.accessMode);
    EXPECT_EQ(line.line.accessDigit, c.accessMode < 10 ? char('0' + c.accessMode) : '\0');
    EXPECT_EQ(line.line.toneDialing, !s.pulse);
    EXPECT_EQ(line.line.phoneNumber, s.phone);
    EXPECT_EQ(line.line.cityCode, s.city);
    if (*c.dial) EXPECT_EQ(ComposeDialString(line.line), c.dial);
  }
}

// The dial commands (from "AT D" to the carriage return) a line trace shows
// going out.
std::vector<std::string> DialCommands(const std::string& trace) {
  const std::string sent = SentOverLine(trace);
  std::vector<std::string> dials;
  for (size_t at = sent.find("AT D"); at != std::string::npos; at = sent.find("AT D", at + 1))
    dials.push_back(sent.substr(at, sent.find('\r', at) + 1 - at));
  return dials;
}

class SiteReadCli : public ::testing::Test {
 protected:
  std::string Env() const {
    return "KVAROL_RECORDS='" + dir_.file("records.sqlite") + "' KVAROL_HISTORY_DIR='" + dir_.file("history") +
           "' XDG_STATE_HOME='" + dir_.file("state") + "'";
  }
  CliRun Cli(const std::vector<std::string>& args, int timeout = 60) {
    return RunCli(args, dir_.path(), Env(), "", timeout);
  }
  TempDir dir_;
};

// `read --site` dials a site as the poller does, whatever the window's own
// line parameters in "prm" say: an access digit left unset is a direct
// line, not the digit of "prm", and neither its trunk call nor its city
// code come into the site's number.
TEST_F(SiteReadCli, ReadOfASiteDialsWhatThePollerDials) {
  std::ofstream(dir_.file("book.txt")) << "101 0\n98812102 1\n9101 0\n";
  const SimSites sites({"--sites", "2", "--kinds", "1", "--modems", "1", "--modem-link-base", dir_.file("modem"),
                        "--phone-book", dir_.file("book.txt")});
  ASSERT_TRUE(sites.ok()) << sites.error();
  {
    SettingsRecord r;
    r.ApplyDefaults();
    r.SetAccessMode(0);
    r.SetTrunkCall(1);
    r.SetCityCode("495");
    r.SetPhoneNumber("999");
    r.SetToneDialing(1);
    std::ofstream(dir_.file("prm"), std::ios::binary)
        .write(reinterpret_cast<const char*>(r.Bytes().data()), std::streamsize(kSettingsSize));
  }
  const std::string modem = dir_.file("modem0");
  ASSERT_EQ(Cli({"sites", "add", "Город", "--kind", "1", "--port", modem, "--modem", "--phone", "101"}).status, 0);
  ASSERT_EQ(Cli({"sites", "add", "Межгород", "--kind", "1", "--port", modem, "--modem", "--phone", "102", "--trunk",
                 "--city", "812", "--access", "9", "--pulse"})
                .status,
            0);

  const CliRun poll = Cli({"poll", "--once", "--trace-dir", dir_.file("traces"), "--line", modem, "--modem"}, 180);
  ASSERT_EQ(poll.status, 0) << poll.out << poll.err;
  auto store = records::RecordsStore::Open(dir_.file("records.sqlite"));
  const std::pair<const char*, const char*> expected[] = {{"Город", "AT D101\r"},
                                                          {"Межгород", "AT DP9, 8 ,812102\r"}};
  for (const auto& [name, dial] : expected) {
    SCOPED_TRACE(name);
    const auto attempts = store->Attempts(store->GetSite(name).id);
    ASSERT_EQ(attempts.size(), 1u);
    const std::vector<std::string> polled = DialCommands(attempts[0].trace);
    EXPECT_EQ(polled, std::vector<std::string>{dial});

    const std::string trace = dir_.file(std::string(name) + ".trace");
    const CliRun read = Cli({"read", "--site", name, "--trace", trace});
    EXPECT_EQ(read.status, 0) << read.out << read.err;
    EXPECT_EQ(DialCommands(trace), polled);
  }
  // A line option given as well wins over the site's, the rest stays the
  // site's.
  const std::string trace = dir_.file("access.trace");
  const CliRun read = Cli({"read", "--site", "Город", "--modem", "--access", "9", "--trace", trace});
  EXPECT_EQ(read.status, 0) << read.out << read.err;
  EXPECT_EQ(DialCommands(trace), std::vector<std::string>{"AT D9101\r"});
}

// A site an older program stored that the sites' check refuses is not
// dialled: the check's word, status 48, nothing on the line.
TEST_F(SiteReadCli, ASiteTheCheckRefusesIsNotDialled) {
  std::ofstream(dir_.file("book.txt")) << "101 0\n";
  const SimSites sites({"--sites", "1", "--kinds", "1", "--modems", "1", "--modem-link-base", dir_.file("modem"),
                        "--phone-book", dir_.file("book.txt")});
  ASSERT_TRUE(sites.ok()) << sites.error();
  {
    records::Site typo;
    typo.name = "Опечатка";
    typo.kind = 1;
    typo.port = dir_.file("modem0");
    typo.modem = true;
    typo.phone = "10З";
    InsertOlderSite(*records::RecordsStore::Open(dir_.file("records.sqlite"), records::OpenMode::Create), typo);
  }
  const std::string trace = dir_.file("read.trace");
  const CliRun read = Cli({"read", "--site", "Опечатка", "--trace", trace});
  EXPECT_EQ(read.status, 48) << read.out << read.err;
  EXPECT_NE(read.err.find("Ошибка: Объект «Опечатка» не прочитать: "), std::string::npos) << read.err;
  EXPECT_NE(read.err.find("10З"), std::string::npos) << read.err;
  EXPECT_FALSE(std::filesystem::exists(trace)) << "the line was not opened";
}

}  // namespace
}  // namespace kvarol
