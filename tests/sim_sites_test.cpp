// kvarol-sim's many-site mode as a program: sites read over TCP and
// through the modem pool's phone book by kvarol232-cli as a process, and
// the sites' archives as they follow the simulated clock.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "app/run_state.h"
#include "archive/decode.h"
#include "archive/instrument_kind.h"
#include "records/records_time.h"
#include "sim/site_archive.h"
#include "support/cli_run.h"
#include "support/held_port.h"
#include "support/ser2net_process.h"
#include "support/sim_process.h"
#include "support/sim_sites.h"
#include "support/temp_dir.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;
using records::kHour;

// The simulator with `args`, its sites on TCP ports the system picked; the
// lines it printed, the sites' and then up to `lineCount` in all, in `lines`.
struct Sites {
  explicit Sites(std::vector<std::string> args, size_t lineCount) : sites(args) {
    if (!sites.ok()) return;
    lines = sites.lines;
    std::string line;
    while (lines.size() < lineCount && sites.sim->ReadLine(&line)) lines.push_back(line);
  }
  std::string Url(int site) const { return sites.Url(site); }

  SimSites sites;
  SimProcess* sim = sites.sim.get();
  std::vector<std::string> lines;
};

// A readout by the tool in the test's own folder: the tool allows one
// readout per working folder, and tests run side by side.
CliRun Read(const TempDir& dir, const std::vector<std::string>& args) {
  std::vector<std::string> all{"read"};
  all.insert(all.end(), args.begin(), args.end());
  return RunCli(all, dir.path());
}

std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The newest hourly entry of a kind-1 data file as hours of a year (the
// entries carry no year; the readouts compared lie within one).
int NewestHour(const std::vector<uint8_t>& file) {
  const ArchiveEntry e = DecodeEntry8(file, 1, ArchiveTable::Hourly, 2024);
  EXPECT_TRUE(e.present);
  const records::Minutes m = records::ToMinutes({2024, e.at.month, e.at.day, e.at.hour, 0});
  return static_cast<int>((m - records::ToMinutes({2024, 1, 1, 0, 0})) / kHour);
}

TEST(SimSites, SitesOverTcpEachHaveTheirOwnArchive) {
  TempDir dir;
  Sites s({"--sites", "3", "--kinds", "1,3", "--start", "2024-06-10T10:30"}, 3);
  ASSERT_TRUE(s.sites.ok()) << s.sites.error();
  ASSERT_EQ(s.lines.size(), 3u);
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(s.lines[size_t(i)], "site " + std::to_string(i) + " kind " + (i == 1 ? "3" : "1") + " " + s.Url(i));

  std::vector<std::vector<uint8_t>> files;
  for (int site : {0, 2}) {
    const std::string out = dir.file("s" + std::to_string(site) + ".dat");
    const CliRun r = Read(dir, {"--kind", "1", "--port", s.Url(site), "-o", out});
    ASSERT_EQ(r.status, 0) << r.err;
    files.push_back(ReadBytes(out));
    ASSERT_GE(files.back().size(), ArchiveSizeForKind(1) - 1u);
  }
  const size_t stored = ArchiveSizeForKind(1) - 1;
  EXPECT_NE(std::vector<uint8_t>(files[0].begin(), files[0].begin() + long(stored)),
            std::vector<uint8_t>(files[1].begin(), files[1].begin() + long(stored)));
  // Both were read at the same simulated hour.
  EXPECT_EQ(NewestHour(files[0]) / 24, NewestHour(files[1]) / 24);

  // Kind 3 on its own port.
  const CliRun r3 = Read(dir, {"--kind", "3", "--port", s.Url(1), "-o", dir.file("k3.dat")});
  EXPECT_EQ(r3.status, 0) << r3.err;
}

TEST(SimSites, ALaterReadoutHoldsNewerHourlyEntries) {
  // An hour of the sites' clock to every second.
  TempDir dir;
  Sites s({"--sites", "1", "--kind", "1", "--start", "2024-06-10T10:30", "--speed", "3600"}, 1);
  ASSERT_TRUE(s.sites.ok()) << s.sites.error();
  const std::string url = s.Url(0);
  const CliRun a = Read(dir, {"--kind", "1", "--port", url, "-o", dir.file("a.dat")});
  ASSERT_EQ(a.status, 0) << a.err;
  std::this_thread::sleep_for(std::chrono::milliseconds(3500));
  const CliRun b = Read(dir, {"--kind", "1", "--port", url, "-o", dir.file("b.dat")});
  ASSERT_EQ(b.status, 0) << b.err;
  const int first = NewestHour(ReadBytes(dir.file("a.dat")));
  const int later = NewestHour(ReadBytes(dir.file("b.dat")));
  EXPECT_GE(later - first, 3) << first << " " << later;
  EXPECT_LE(later - first, 30) << first << " " << later;
}

// The archive is a function of the seed and the simulated time: the same
// pair gives the same bytes, the ring keeps the newest 25 hours and moves
// on as hours pass.
TEST(SimSites, ArchiveFollowsTheClock) {
  const records::Minutes start = *records::ParseDate("2024-06-10T10:30", true);
  const sim::SiteArchive site(1, 7, start), same(1, 7, start), other(1, 8, start);
  EXPECT_EQ(site.At(start), same.At(start));
  EXPECT_NE(site.At(start), other.At(start));

  // Hour by hour over three days, across switch-offs and missed entries:
  // the newest entry is the newest hour written, the 25 listed are the 25
  // newest written ones.
  for (records::Minutes now = start; now < start + 72 * kHour; now += kHour) {
    SCOPED_TRACE(records::FormatTime(now));
    const std::vector<uint8_t> a = site.At(now);
    std::vector<records::Minutes> written;
    for (records::Minutes t = records::FloorTo(now, kHour); written.size() < 25; t -= kHour)
      if (site.model().Writes(records::Table::Hourly, t)) written.push_back(t);
    for (int i = 1; i <= 25; ++i) {
      const ArchiveEntry e = DecodeEntry8(a, i, ArchiveTable::Hourly, 2024);
      ASSERT_TRUE(e.present) << i;
      const records::CivilTime c = records::FromMinutes(written[size_t(i - 1)]);
      EXPECT_EQ(std::tuple(e.at.month, e.at.day, e.at.hour), std::tuple(c.month, c.day, c.hour)) << i;
    }
  }
}

// Thousands of sites in one simulator started with the usual soft limit of
// open files, two of them read at once while a third caller waits for a
// site that is busy: each site serves one caller at a time, and the idle
// ones are only descriptors.
TEST(SimSites, ThousandsOfSitesServeCallersAtOnce) {
  TempDir dir;
  constexpr int kSites = 1500;
  rlimit was{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  if (was.rlim_max != RLIM_INFINITY && was.rlim_max < 2 * kSites + 100) GTEST_SKIP() << "hard limit of open files too low";
  rlimit low = was;
  low.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);  // the simulator inherits it
  Sites s({"--sites", std::to_string(kSites), "--kind", "1"}, kSites);
  ::setrlimit(RLIMIT_NOFILE, &was);
  ASSERT_TRUE(s.sim->ok()) << s.sim->error();
  ASSERT_EQ(s.lines.size(), size_t(kSites));
  EXPECT_EQ(s.lines.back(), "site " + std::to_string(kSites - 1) + " kind 1 " + s.Url(kSites - 1));

  // A caller holding the last site: the tool's readout of it waits until
  // that caller leaves.
  const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  const std::string lastUrl = s.Url(kSites - 1);
  a.sin_port = htons(static_cast<uint16_t>(std::stoi(lastUrl.substr(lastUrl.rfind(':') + 1))));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(held, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // taken by the simulator

  TempDir dir2;
  CliRun first, last;
  std::thread t([&] { last = Read(dir2, {"--kind", "1", "--port", s.Url(kSites - 1), "-o", dir2.file("last.dat")}); });
  first = Read(dir, {"--kind", "1", "--port", s.Url(0), "-o", dir.file("first.dat")});
  EXPECT_EQ(first.status, 0) << first.err;
  EXPECT_FALSE(fs::exists(dir2.file("last.dat")));  // still waiting behind the held caller
  ::close(held);
  t.join();
  EXPECT_EQ(last.status, 0) << last.err;
  EXPECT_GE(ReadBytes(dir2.file("last.dat")).size(), ArchiveSizeForKind(1) - 1u);
}

TEST(SimSites, ModemPoolDialsThroughThePhoneBook) {
  TempDir dir;
  std::ofstream(dir.file("book")) << "# number site [outcome]\n"
                                     "101 0\n"
                                     "102 1 busy\n"
                                     "103 0 no-answer\n"
                                     "104 1 drop-after=100\n"
                                     "\n"
                                     "105 1\n";
  Sites s({"--sites", "2", "--kind", "1", "--modems", "2", "--phone-book", dir.file("book"), "--modem-link-base",
           dir.file("modem"), "--result-delay-ms", "50", "--guard-ms", "50"},
          4);
  ASSERT_TRUE(s.sites.ok()) << s.sites.error();
  ASSERT_EQ(s.lines.size(), 4u);
  for (int j = 0; j < 2; ++j) {
    const std::string prefix = "modem " + std::to_string(j) + " ";
    ASSERT_EQ(s.lines[size_t(2 + j)].rfind(prefix, 0), 0u) << s.lines[size_t(2 + j)];
    EXPECT_EQ(fs::read_symlink(dir.file("modem" + std::to_string(j))), s.lines[size_t(2 + j)].substr(prefix.size()));
  }
  const std::string modem = dir.file("modem1");

  struct Case {
    const char* phone;
    int status;
  };
  // Busy is redialled until the call times out; an unanswered call and a
  // number not in the book ask whether to call again, and --redial 0 says
  // no. (A line dropped within the archive shows on a port with modem
  // lines only: a pseudo-terminal has none, so the drop is the modem's
  // own test.)
  const Case cases[] = {{"101", 0}, {"102", 29}, {"103", 28}, {"106", 28}};
  std::vector<uint8_t> viaModem;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phone);
    const std::string out = dir.file(std::string(c.phone) + ".dat");
    const CliRun r = Read(dir, {"--kind", "1", "--port", modem, "--modem", "--phone", c.phone, "--redial", "0",
                             "--call-timeout", "6", "-o", out});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(fs::exists(out), c.status == 0);
    if (c.status == 0) viaModem = ReadBytes(out);
  }
  // The call reached site 0: its archive is the one on its TCP port (read
  // at the same simulated minute, the clock running at its real pace).
  const CliRun direct = Read(dir, {"--kind", "1", "--port", s.Url(0), "-o", dir.file("direct.dat")});
  ASSERT_EQ(direct.status, 0) << direct.err;
  const size_t stored = ArchiveSizeForKind(1) - 1;
  ASSERT_GE(viaModem.size(), stored);
  EXPECT_EQ(NewestHour(viaModem), NewestHour(ReadBytes(dir.file("direct.dat"))));
  EXPECT_EQ(DecodeEntry8(viaModem, 1, ArchiveTable::Daily, 2024).value,
            DecodeEntry8(ReadBytes(dir.file("direct.dat")), 1, ArchiveTable::Daily, 2024).value);
}

// --tcp-base PORT as an operator gives it puts site i on PORT+i; a port
// that another program holds ends the simulator before it prints a line,
// naming the site and the port, and a test hears of it at once.
TEST(SimSites, AGivenBaseIsKeptAndAPortTakenEndsTheSimulator) {
  std::unique_ptr<SimProcess> sim;
  int base = 0;
  // A base free a moment ago; another one when a test beside took it.
  for (int attempt = 0; attempt < 5 && !(sim && sim->ok()); ++attempt) {
    base = HeldLoopbackPort().port();
    sim = std::make_unique<SimProcess>(std::vector<std::string>{"--sites", "2", "--tcp-base", std::to_string(base)});
  }
  ASSERT_TRUE(sim->ok()) << sim->error();
  std::string second;
  ASSERT_TRUE(sim->ReadLine(&second));
  EXPECT_EQ(sim->path(), "site 0 kind 1 tcp://127.0.0.1:" + std::to_string(base));
  EXPECT_EQ(second, "site 1 kind 1 tcp://127.0.0.1:" + std::to_string(base + 1));

  const HeldLoopbackPort taken(true);
  ASSERT_NE(taken.port(), 0);
  const SimProcess late({"--sites", "1", "--tcp-base", std::to_string(taken.port())});
  EXPECT_FALSE(late.ok());
  EXPECT_NE(late.error().find("exit status 2): kvarol-sim: объект 0: bind (порт " + std::to_string(taken.port()) + ")"),
            std::string::npos)
      << late.error();
}

TEST(SimSites, BadOptionsGiveAMessage) {
  TempDir dir;
  std::ofstream(dir.file("book")) << "101 5\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--sites", "2", "--kinds", "1,2"}, "kvarol-sim: вид прибора 2 не поддерживается (1, 3, 4 или 5)"},
      {{"--kind", "1", "--tcp-base", "4000"},
       "kvarol-sim: параметры многих объектов (--tcp-base, --modems, ...) только вместе с --sites"},
      {{"--sites", "2", "--start", "2024-13-01T00:00"}, "kvarol-sim: время \"2024-13-01T00:00\" не в виде ГГГГ-ММ-ДДTЧЧ:ММ"},
      {{"--sites", "2", "--modems", "1", "--phone-book", dir.file("book")},
       "kvarol-sim: строка 1 телефонного справочника: номер объекта \"5\" не от 0 до 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::string err;
    EXPECT_EQ(RunSimToEnd(c.args, &err), 2);
    EXPECT_EQ(err, c.message + "\n");
  }
}

}  // namespace
}  // namespace kvarol
