// kvarol-sim as a program on a real pseudo-terminal, talked to through the
// project's own serial port: every request, every fault option, pacing,
// the link, many opens and closes, and a clean end.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>

#include "app/run_state.h"
#include "app/messages.h"
#include "simkit/archive_builder.h"
#include "exchange/protocol.h"
#include "exchange/direct_jobs.h"
#include "serial/com_port.h"
#include "sim/instrument.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kvarol {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Runs the simulator as a separate process and compares what arrives at a port with the bytes its
// options should produce. A test starts SimProcess, asserts ok(), opens a port on path() and
// exchanges requests, usually through Link and Ask; generated archives are checked against
// MakeRealisticArchive called with the same kind and seed. Ports are closed by leaving a scope or
// by a reset, and several scenarios depend on when that happens. Silence is proved only by letting
// a read time out, so this short limit keeps the fault cases quick.
constexpr int kShortTimeoutMs = 300;

// The computer's end: a port on the simulator's terminal.
struct Link {
  // Null when the open failed. The constructor cannot use ASSERT, which returns from the function,
  // so it only records the failure; Ask dereferences the pointer unchecked, so port has to be
  // asserted first.
  std::unique_ptr<Port> port;
  explicit Link(const std::string& path, uint32_t baud = 2400, int timeoutMs = kShortTimeoutMs) {
    OpenResult r = OpenDevice(path, baud);
    EXPECT_EQ(r.status, OpenStatus::Ok) << CauseText(r.error);
    port = std::move(r.port);
    if (port) port->SetReadTimeout(timeoutMs);
  }
  // Sends one request and collects up to `count` bytes, stopping at the
  // first read that brings none; the status of the last read goes to
  // `status`.
  std::vector<uint8_t> Ask(uint8_t request, size_t count, IoStatus* status = nullptr) {
    std::vector<uint8_t> got;
    EXPECT_EQ(port->WriteByte(request), IoStatus::Done);
    uint8_t b = 0;
    IoStatus st = IoStatus::Done;
    while (got.size() < count && (st = port->ReadByte(b)) == IoStatus::Done) got.push_back(b);
    // Done means that all `count` bytes came, as the loop then stops without another read. With
    // 500 of 1026 bytes sent, the 501st read fails and its status is reported.
    if (status) *status = st;
    return got;
  }
};

TEST(SimProcess, ServesEveryRequestOfEachKind) {
  for (const int kind : {1, 3, 4, 5}) {
    SCOPED_TRACE(kind);
    SimProcess sim({"--kind", std::to_string(kind), "--seed", "3"});
    ASSERT_TRUE(sim.ok()) << sim.error();
    Link link(sim.path(), ReadoutBaudForKind(kind));
    ASSERT_TRUE(link.port);
    const auto defaults = *sim::DefaultsForKind(kind);

    const Frame7 ident = ReplyFrame(link.Ask(kRequestIdent, 7));
    EXPECT_TRUE(FrameChecksumOk(ident));
    EXPECT_EQ(FrameFirstValue(ident), defaults.fullScaleFirst);
    EXPECT_EQ(FrameSecondValue(ident), defaults.fullScaleSecond);
    EXPECT_EQ(link.Ask(kRequestIdCode, 1), std::vector<uint8_t>{defaults.idCode});

    const size_t size = ArchiveSizeForKind(kind);
    IoStatus status = IoStatus::Done;
    // Asks for one byte more than the archive reply holds, so that a surplus would show: for kind
    // 1, 1026 bytes arrive and read 1027 has to time out.
    const auto archive = link.Ask(ArchiveRequestForKind(kind), size + 1, &status);
    ASSERT_EQ(archive.size(), size);
    EXPECT_EQ(status, IoStatus::Timeout) << "nothing after the checksum";
    EXPECT_EQ(archive.back(), ChecksumOfFirst(archive, size - 1));
    EXPECT_EQ(archive, MakeRealisticArchive(kind, 3).Transmission());

    // Current values are read at 2400 Bd for every kind.
    link.port.reset();
    Link values(sim.path(), kValuesLineBaud);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(FrameChecksumOk(ReplyFrame(values.Ask(kRequestValues, 7))));
  }
}

TEST(SimProcess, FaultOptions) {
  struct Case {
    std::vector<std::string> args;
    std::function<void(Link&)> check;
  };
  const std::vector<Case> cases = {
      {{"--silent"},
       [](Link& l) {
         for (const uint8_t r : {kRequestIdent, kRequestIdCode, kRequestArchive, kRequestValues}) {
           IoStatus st = IoStatus::Done;
           EXPECT_TRUE(l.Ask(r, 1, &st).empty());
           EXPECT_EQ(st, IoStatus::Timeout);
         }
       }},
      {{"--no-ident"},
       [](Link& l) {
         EXPECT_TRUE(l.Ask(kRequestIdent, 7).empty());
         EXPECT_EQ(l.Ask(kRequestIdCode, 1).size(), 1u);
       }},
      {{"--bad-ident-checksum"},
       [](Link& l) {
         const auto f = l.Ask(kRequestIdent, 7);
         ASSERT_EQ(f.size(), 7u);
         EXPECT_FALSE(FrameChecksumOk(ReplyFrame(f)));
       }},
      {{"--no-id-code"},
       [](Link& l) {
         EXPECT_EQ(l.Ask(kRequestIdent, 7).size(), 7u);
         EXPECT_TRUE(l.Ask(kRequestIdCode, 1).empty());
         EXPECT_EQ(l.Ask(kRequestArchive, 1026).size(), 1026u) << "the readout goes on";
       }},
      {{"--bad-archive-checksum"},
       [](Link& l) {
         const auto a = l.Ask(kRequestArchive, 1026);
         ASSERT_EQ(a.size(), 1026u);
         EXPECT_NE(a.back(), ChecksumOfFirst(a, 1025));
       }},
      {{"--stop-after", "500"},
       [](Link& l) {
         IoStatus st = IoStatus::Done;
         EXPECT_EQ(l.Ask(kRequestArchive, 1026, &st).size(), 500u);
         EXPECT_EQ(st, IoStatus::Timeout);
       }},
      {{"--corrupt-byte", "1"},
       [](Link& l) {
         const auto a = l.Ask(kRequestArchive, 1026);
         ASSERT_EQ(a.size(), 1026u);
         // This case has no reference archive to compare with, so the damage shows only as a
         // mismatch with the checksum, which is that of the undamaged bytes.
         EXPECT_NE(a.back(), ChecksumOfFirst(a, 1025));
       }},
      {{"--value-timeouts", "2"},
       [](Link& l) {
         // The count goes down with each values request, not with time, so exactly two stay silent
         // and the third is answered.
         EXPECT_TRUE(l.Ask(kRequestValues, 7).empty());
         EXPECT_TRUE(l.Ask(kRequestValues, 7).empty());
         EXPECT_TRUE(FrameChecksumOk(ReplyFrame(l.Ask(kRequestValues, 7))));
       }},
      {{"--bad-value-checksums", "3"},
       [](Link& l) {
         for (int i = 0; i < 3; ++i) EXPECT_FALSE(FrameChecksumOk(ReplyFrame(l.Ask(kRequestValues, 7))));
         EXPECT_TRUE(FrameChecksumOk(ReplyFrame(l.Ask(kRequestValues, 7))));
       }},
      {{"--ident", "2.5", "0.0625", "--id-code", "18"},
       [](Link& l) {
         const Frame7 f = ReplyFrame(l.Ask(kRequestIdent, 7));
         EXPECT_EQ(FrameFirstValue(f), 2.5f);
         EXPECT_EQ(FrameSecondValue(f), 0.0625f);
         EXPECT_EQ(l.Ask(kRequestIdCode, 1), std::vector<uint8_t>{18});
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    // Kind 1 for every case: the checks rely on its 1026-byte archive, on kRequestArchive and on
    // the 2400 Bd default of Link.
    std::vector<std::string> args{"--kind", "1"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    SimProcess sim(args);
    ASSERT_TRUE(sim.ok()) << sim.error();
    Link link(sim.path());
    ASSERT_TRUE(link.port);
    c.check(link);
  }
}

TEST(SimProcess, FullMemoryPortableArchive) {
  SimProcess sim({"--kind", "4", "--full-memory", "--seed", "5"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  Link link(sim.path(), 9600);
  ASSERT_TRUE(link.port);
  // Asks for one byte beyond the 32589 of a kind-4 archive; comparing whole vectors then catches
  // both missing and surplus bytes. Seed 5 and the `true` argument have to match the options given
  // above.
  EXPECT_EQ(link.Ask(kRequestArchiveAlt, 32590), MakeRealisticArchive(4, 5, true).Transmission());
}

TEST(SimProcess, ArchiveFromADataFileWithItsTrailer) {
  TempDir dir;
  // A kind-1 file as a direct readout stores it: 1025 archive bytes, date,
  // identification bytes 4, 4, 5, 6 and the identifier code.
  ArchiveBuilder builder = MakeRealisticArchive(1, 9);
  builder.SetIdentFrame(MakeIdentFrame(2.0f, 0.0625f)).SetIdCode(18);
  const std::vector<uint8_t> file = builder.DirectFile();
  // 1025 archive bytes, 4 identification bytes and 1 code byte leave 6 for the date.
  ASSERT_EQ(file.size(), 1036u);
  WriteFile(dir.file("saved.dat"), file);

  SimProcess sim({"--kind", "1", "--archive", dir.file("saved.dat")});
  ASSERT_TRUE(sim.ok()) << sim.error();
  Link link(sim.path());
  ASSERT_TRUE(link.port);
  // No --ident or --id-code is given, so this value and the code below have to be taken from the
  // file's trailer.
  EXPECT_EQ(FrameSecondValue(ReplyFrame(link.Ask(kRequestIdent, 7))), 0.0625f);
  EXPECT_EQ(link.Ask(kRequestIdCode, 1), std::vector<uint8_t>{18});
  // The file holds no archive checksum, so the simulator has to supply the last of the 1026 bytes;
  // byte 1027 is asked for to expose any surplus.
  EXPECT_EQ(link.Ask(kRequestArchive, 1027), builder.Transmission());
}

TEST(SimProcess, BadOptionsGiveAMessageAndNoTerminal) {
  TempDir dir;
  // The temporary stream closes at the end of the statement, so the 9 characters are written out
  // before the simulator looks; the expected message quotes that 9.
  std::ofstream(dir.file("short.dat")) << "too short";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  const Case cases[] = {
      {{"--kind", "2"}, "kvarol-sim: вид прибора 2 не поддерживается (1, 3, 4 или 5)"},
      {{"--kind", "1", "--archive", dir.file("short.dat")},
       "kvarol-sim: файл " + dir.file("short.dat") +
           " короче архива прибора вида 1 (9 байт, нужно не менее 1025)"},
      {{"--kind", "1", "--archive", dir.file("none.dat")}, "kvarol-sim: не удается открыть файл " + dir.file("none.dat")},
      {{"--kind", "1", "--corrupt-byte", "0"}, "kvarol-sim: номер искажаемого байта начинается с 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    std::string err;
    EXPECT_EQ(RunSimToEnd(c.args, &err), 2);
    EXPECT_EQ(err, c.message + "\n");
  }
}

TEST(SimProcess, SurvivesManyOpensAndCloses) {
  SimProcess sim({"--kind", "3"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  for (int i = 0; i < 40; ++i) {
    Link link(sim.path());
    ASSERT_TRUE(link.port) << "open " << i;
    ASSERT_TRUE(FrameChecksumOk(ReplyFrame(link.Ask(kRequestIdent, 7)))) << "open " << i;
  }
}

TEST(SimProcess, AReplyCutShortByACloseDoesNotReachTheNextSession) {
  // The portable archive takes 34 s at 9600 Bd when paced: close after a
  // few bytes; the next session purges at open and must then see only the
  // answers to its own requests.
  SimProcess sim({"--kind", "4", "--paced"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  {
    Link link(sim.path(), 9600);
    ASSERT_TRUE(link.port);
    // Twenty bytes take about 21 ms at 9600 Bd, so the scope ends and closes the port with nearly
    // the whole 32589-byte reply still to come.
    EXPECT_EQ(link.Ask(kRequestArchiveAlt, 20).size(), 20u);
  }
  Link link(sim.path(), 9600);
  ASSERT_TRUE(link.port);
  const auto ident = link.Ask(kRequestIdent, 7);
  EXPECT_TRUE(FrameChecksumOk(ReplyFrame(ident)));
  uint8_t b = 0;
  EXPECT_EQ(link.port->ReadByte(b), IoStatus::Timeout) << "nothing of the old archive follows";
}

TEST(SimProcess, PacedOutputTakesTheWireTimeOfTheLineSpeed) {
  // 7 bytes at 300 Bd: 10 bits each, 233 ms on the wire. Byte by byte the
  // first arrives after 33 ms; in a burst of 7 only with the last.
  for (const auto& [burst, firstByteMs] : {std::pair{"1", 30}, std::pair{"7", 225}}) {
    SCOPED_TRACE(burst);
    SimProcess sim({"--kind", "1", "--paced", "--burst", burst});
    ASSERT_TRUE(sim.ok()) << sim.error();
    // The default limit of 300 ms is too near the 233 ms that a burst of 7 needs, so this link
    // waits up to 2 s.
    Link link(sim.path(), 300, 2000);
    ASSERT_TRUE(link.port);
    // Taken before the request is written, so the measured time covers the whole reply. Only lower
    // limits are checked, set a little under the calculated 33 and 233 ms, so delays on a busy
    // machine do not break them.
    const auto t0 = Clock::now();
    EXPECT_EQ(link.Ask(kRequestIdent, 1).size(), 1u);
    EXPECT_GE(Clock::now() - t0, std::chrono::milliseconds(firstByteMs));
    uint8_t b = 0;
    for (int i = 0; i < 6; ++i) EXPECT_EQ(link.port->ReadByte(b), IoStatus::Done);
    EXPECT_GE(Clock::now() - t0, 225ms);
  }
}

TEST(SimProcess, LinkServesAPortMapAndGoesAtTheEnd) {
  TempDir dir;
  const std::string linkPath = dir.file("kvarol-com5");
  SimProcess sim({"--kind", "5", "--link", linkPath});
  ASSERT_TRUE(sim.ok()) << sim.error();
  EXPECT_EQ(std::filesystem::read_symlink(linkPath).string(), sim.path());
  std::ofstream(dir.file("ports")) << "COM5=" << linkPath << "\n";
  {
    PosixPortOpener opener(dir.path());
    OpenResult r = opener.Open(5, 2400);
    ASSERT_EQ(r.status, OpenStatus::Ok) << CauseText(r.error);
    r.port->SetReadTimeout(kShortTimeoutMs);
    ASSERT_EQ(r.port->WriteByte(kRequestIdCode), IoStatus::Done);
    uint8_t b = 0;
    EXPECT_EQ(r.port->ReadByte(b), IoStatus::Done);
    EXPECT_EQ(b, sim::DefaultsForKind(5)->idCode);
  }
  EXPECT_EQ(sim.Stop(SIGINT), 0);
  // symlink_status looks at the link itself. A plain exists(linkPath) follows it and would also be
  // false for a dangling link left behind once the terminal is gone.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(linkPath)));
}

TEST(SimProcess, EndsCleanlyOnTermWhileAPortIsOpen) {
  // At 2400 Bd the 1026 bytes take about 4.3 s when paced, so the signal arrives with the reply
  // under way.
  SimProcess sim({"--kind", "1", "--paced"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  Link link(sim.path());
  ASSERT_TRUE(link.port);
  ASSERT_EQ(link.port->WriteByte(kRequestArchive), IoStatus::Done);
  EXPECT_EQ(sim.Stop(SIGTERM), 0);
  // Bytes already delivered may still be read; the test passes as soon as a read gives anything
  // but Done, and only a read that never returns or an endless supply would hold it up.
  uint8_t b = 0;
  // The line is gone: whatever was under way, the port does not hang.
  while (link.port->ReadByte(b) == IoStatus::Done) {
  }
}

}  // namespace
}  // namespace kvarol
