// Serial lines behind a network serial server: the Telnet/RFC 2217 framing
// on its own, the network port against a real ser2net in front of a
// pseudo-terminal, and whole readouts, values and modem calls of
// kvarol232-cli through both of ser2net's accepters.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "serial/com_port.h"
#include "app/messages.h"
#include "serial/rfc2217.h"
#include "serial/tcp_port.h"
#include "support/cli_run.h"
#include "support/held_port.h"
#include "support/pty_pair.h"
#include "support/ser2net_process.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace rfc2217;

std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int x : b) s += char(x);
  return s;
}

// ----------------------------------------------------------- the framing

TEST(Rfc2217Framing, DecoderSeparatesDataFromTheServersCommands) {
  struct Case {
    const char* name;
    std::vector<std::string> chunks;  // fed one after the other
    std::string data;
    std::string reply;
  };
  const std::vector<Case> cases = {
      {"doubled 255 is one data byte, also split between reads",
       {Bytes({'A', kIac}), Bytes({kIac, 'B', kIac, kIac})}, Bytes({'A', 255, 'B', 255}), ""},
      {"an option we take is agreed once", {Bytes({kIac, kDo, kOptBinary, kIac, kDo, kOptBinary})}, "",
       Bytes({kIac, kWill, kOptBinary})},
      {"options we do not take are refused",
       {Bytes({kIac, kDo, kOptEcho, kIac, kWill, kOptEcho, kIac, kWill, 24})}, "",
       Bytes({kIac, kWont, kOptEcho, kIac, kDont, kOptEcho, kIac, kDont, 24})},
      {"the speed answer and a modem state are no data",
       {Bytes({'x', kIac, kSb, kOptComPort, 101, 0, 0, 9, 0x60, kIac, kSe, kIac, kSb, kOptComPort, 107, 0, kIac,
               kSe, 'y'})},
       "xy", ""},
      {"outside binary mode CR NUL is a carriage return", {Bytes({'\r', 0, 'z', 0})}, Bytes({'\r', 'z', 0}), ""},
      {"NOP and go-ahead are dropped", {Bytes({'a', kIac, 241, kIac, 249, 'b'})}, "ab", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Decoder d;
    std::vector<uint8_t> data;
    std::string reply;
    for (const auto& chunk : c.chunks)
      d.Feed(reinterpret_cast<const uint8_t*>(chunk.data()), chunk.size(), data, reply);
    EXPECT_EQ(std::string(data.begin(), data.end()), c.data);
    EXPECT_EQ(reply, c.reply);
  }
}

TEST(Rfc2217Framing, ServerAnswersAboutTheLine) {
  Decoder d;
  d.AssumeOpeningRequests();
  std::vector<uint8_t> data;
  std::string reply;
  auto feed = [&](const std::string& s) { d.Feed(reinterpret_cast<const uint8_t*>(s.data()), s.size(), data, reply); };
  EXPECT_FALSE(d.baudReply());
  // A server agreeing to what the client offered is not answered again;
  // in binary mode CR NUL stays as it is.
  feed(Bytes({kIac, kWill, kOptBinary, kIac, kDo, kOptComPort, '\r', 0}));
  EXPECT_EQ(reply, "");
  EXPECT_EQ(data, (std::vector<uint8_t>{'\r', 0}));
  // 65535 Bd: the bytes 255 of the value come doubled.
  feed(Bytes({kIac, kSb, kOptComPort, 101, 0, 0, kIac, kIac, kIac, kIac, kIac, kSe}));
  EXPECT_EQ(d.baudReply(), 65535u);
  feed(Bytes({kIac, kSb, kOptComPort, 107, 0, kIac, kSe}));
  EXPECT_FALSE(d.modemLinesSeen());
  feed(Bytes({kIac, kSb, kOptComPort, 107, kModemDsr, kIac, kSe}));
  EXPECT_TRUE(d.modemLinesSeen());
  EXPECT_EQ(d.modemState() & kModemCarrier, 0);

  // Every byte value survives escaping and decoding.
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);
  const std::string wire = EscapeData(all);
  EXPECT_EQ(wire.size(), 257u);
  data.clear();
  feed(wire);
  EXPECT_EQ(std::string(data.begin(), data.end()), all);
}

TEST(NetworkTarget, Parse) {
  struct Case {
    const char* name;
    bool ok;
    bool rfc2217;
    const char* host;
    const char* service;
  };
  const std::vector<Case> cases = {
      {"tcp://127.0.0.1:7001", true, false, "127.0.0.1", "7001"},
      {"rfc2217://moxa-7.plant.local:4001", true, true, "moxa-7.plant.local", "4001"},
      {"rfc2217://[::1]:4001", true, true, "::1", "4001"},
      {"tcp://host:4001/", true, false, "host", "4001"},
      {"tcp://host", false},
      {"tcp://:4001", false},
      {"tcp://host:0", false},
      {"tcp://host:65536", false},
      {"tcp://host:40x1", false},
      {"tcp://::1:4001", false},
      {"tcp://user@host:4001", false},
      {"telnet://host:23", false},
      {"/dev/ttyUSB0", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto t = ParseNetworkTarget(c.name);
    ASSERT_EQ(t.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(t->rfc2217, c.rfc2217);
    EXPECT_EQ(t->host, c.host);
    EXPECT_EQ(t->service, c.service);
  }
  // The port map keeps a network address as the device of its COM number.
  const PortMap map = PortMap::Parse("COM3=rfc2217://10.0.0.7:4001  # well 12\nCOM4=tcp://[fe80::1]:4002\n");
  EXPECT_EQ(map.DeviceFor(3), "rfc2217://10.0.0.7:4001");
  EXPECT_EQ(map.DeviceFor(4), "tcp://[fe80::1]:4002");
  EXPECT_EQ(ResolvePortName("tcp://10.0.0.7:4001", "/nonexistent").device, "tcp://10.0.0.7:4001");
}

// ------------------------------------------------- the port, against ser2net

// A server that accepts and then never says a word.
struct MuteServer {
  MuteServer() {
    fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd, 4);
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~MuteServer() { ::close(fd); }
  int fd = -1;
  int port = 0;
};

TEST(NetworkPort, OpenFailuresNameTheirCause) {
  SKIP_WITHOUT_SER2NET();
  PtyPair pty(true);
  ASSERT_TRUE(pty.ok());
  Ser2NetProcess server(pty.slavePath(), 2400);
  ASSERT_TRUE(server.ok()) << server.error();
  // The raw accepter holds the device, so the RFC 2217 one finds it busy.
  OpenResult holder = OpenDevice(server.tcpUrl(), 2400);
  ASSERT_EQ(holder.status, OpenStatus::Ok) << CauseText(holder.error);
  MuteServer mute;
  // Bound here and listening nowhere: refused, whoever else runs now.
  const HeldLoopbackPort closed;

  struct Case {
    std::string target;
    int connectTimeoutMs;
    std::string cause;
  };
  const std::vector<Case> cases = {
      {"rfc2217://127.0.0.1:" + std::to_string(closed.port()), 5000, "отказал в соединении"},
      {"rfc2217://127.0.0.1", 5000, "не понят"},
      {server.rfc2217Url(), 5000, "Port's device already in use"},
      {"rfc2217://127.0.0.1:" + std::to_string(mute.port), 300, "не подтвердил скорость линии"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    const OpenResult r = OpenNetworkPort(c.target, 2400, c.connectTimeoutMs);
    EXPECT_EQ(r.status, OpenStatus::NoHandle);
    EXPECT_FALSE(r.port);
    EXPECT_NE(CauseText(r.error).find(c.cause), std::string::npos) << CauseText(r.error);
  }
}

TEST(NetworkPort, EveryByteValueCrossesBothAccepters) {
  SKIP_WITHOUT_SER2NET();
  PtyPair pty(true);
  ASSERT_TRUE(pty.ok());
  Ser2NetProcess server(pty.slavePath(), 9600);
  ASSERT_TRUE(server.ok()) << server.error();
  std::string all;
  for (int b = 0; b < 256; ++b) all += char(b);

  // The raw accepter first: a raw connection cannot tell that the server
  // still holds the device for the client before; RFC 2217 can (the server
  // refuses and closes), and is retried until ser2net has let go.
  for (const std::string& url : {server.tcpUrl(), server.rfc2217Url()}) {
    SCOPED_TRACE(url);
    OpenResult r;
    for (int i = 0; i < 50; ++i) {
      r = OpenDevice(url, 9600);
      if (r.status == OpenStatus::Ok) break;
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_EQ(r.status, OpenStatus::Ok) << CauseText(r.error);
    Port& port = *r.port;
    EXPECT_EQ(port.Target(), url);
    // A server in front of a pseudo-terminal reports no modem lines: the
    // carrier counts as present, as on the pseudo-terminal itself.
    EXPECT_TRUE(port.CarrierDetected());

    ASSERT_TRUE(port.WriteAll(all));
    std::string seen;
    while (seen.size() < all.size()) {
      const std::string part = pty.Read(2000ms);
      if (part.empty()) break;
      seen += part;
    }
    EXPECT_EQ(seen, all);

    pty.Write(all);
    std::string got;
    uint8_t b = 0;
    while (got.size() < all.size() && port.ReadByte(b) == IoStatus::Done) got += char(b);
    EXPECT_EQ(got, all);

    // Nothing more: a time-out of the length set last.
    ASSERT_TRUE(port.SetReadTimeout(200));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(port.ReadByte(b), IoStatus::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - t0, 195ms);

    // A purge drops what has come and not been read.
    pty.Write("stale");
    std::this_thread::sleep_for(100ms);
    EXPECT_TRUE(port.Purge(Direction::Input));
    EXPECT_EQ(port.ReadByte(b), IoStatus::Timeout);

    // A cancel wakes a waiting read.
    CancelToken cancel;
    port.SetCancel(&cancel);
    ASSERT_TRUE(port.SetReadTimeout(3000));
    std::thread stopper([&] {
      std::this_thread::sleep_for(50ms);
      cancel.Cancel();
    });
    EXPECT_EQ(port.ReadByte(b), IoStatus::Cancelled);
    stopper.join();
    port.SetCancel(nullptr);
  }
}

TEST(NetworkPort, AServerThatGoesIsAFailedReadAndWrite) {
  SKIP_WITHOUT_SER2NET();
  PtyPair pty(true);
  ASSERT_TRUE(pty.ok());
  auto server = std::make_unique<Ser2NetProcess>(pty.slavePath(), 2400);
  ASSERT_TRUE(server->ok()) << server->error();
  OpenResult r = OpenDevice(server->rfc2217Url(), 2400);
  ASSERT_EQ(r.status, OpenStatus::Ok) << CauseText(r.error);
  server.reset();  // the server ends: the connection drops
  uint8_t b = 0;
  EXPECT_EQ(r.port->ReadByte(b), IoStatus::Failure);
  EXPECT_NE(CauseText(r.port->LastError()).find("соединение разорвано"), std::string::npos) << CauseText(r.port->LastError());
  bool writeFailed = false;
  for (int i = 0; i < 20 && !writeFailed; ++i) writeFailed = r.port->WriteByte(33) == IoStatus::Failure;
  EXPECT_TRUE(writeFailed);
}

// ------------------------------------------------ whole commands, ser2net

struct ToolRun : CliRun {
  double seconds = 0;
};

// A whole read of kind 4 takes about half a minute at 9600 Bd.
ToolRun RunTool(const std::vector<std::string>& args, const std::string& cwd) {
  const auto t0 = std::chrono::steady_clock::now();
  ToolRun r{RunCli(args, cwd, "", "", 180)};
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return r;
}

TEST(NetworkEndToEnd, ReadoutsValuesAndModemCallsThroughBothAccepters) {
  SKIP_WITHOUT_SER2NET();
  struct Case {
    int kind;
    bool modem;
    bool rfc2217;
  };
  const std::vector<Case> cases = {
      {1, false, true}, {1, false, false}, {4, false, true}, {4, false, false}, {5, true, true}, {1, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("kind " + std::to_string(c.kind) + (c.modem ? " over modems" : "") +
                 (c.rfc2217 ? " rfc2217" : " tcp"));
    TempDir dir;
    std::vector<std::string> simArgs = {"--kind", std::to_string(c.kind)};
    if (c.modem) simArgs.insert(simArgs.end(), {"--modem", "--result-delay-ms", "50", "--guard-ms", "200"});
    SimProcess sim(simArgs);
    ASSERT_TRUE(sim.ok()) << sim.error();
    const std::string baud = c.modem || c.kind == 4 ? "9600" : "2400";
    std::vector<std::string> line = {"--kind", std::to_string(c.kind)};
    if (c.modem) line.insert(line.end(), {"--modem", "--phone", "1234567"});

    // What the instrument holds, read over the pseudo-terminal itself.
    std::vector<std::string> args = {"read", "--port", sim.path(), "-o", "direct.dat"};
    args.insert(args.end(), line.begin(), line.end());
    ToolRun direct = RunTool(args, dir.path());
    ASSERT_EQ(direct.status, 0) << direct.err;

    Ser2NetProcess server(sim.path(), uint32_t(std::stoul(baud)));
    ASSERT_TRUE(server.ok()) << server.error();
    // Through the port map, as an operator sets it up.
    WriteFile(dir.file("ports"), "COM7=" + (c.rfc2217 ? server.rfc2217Url() : server.tcpUrl()) + "\n");
    args = {"read", "--port", "COM7", "-o", "net.dat", "--report", "net.txt"};
    args.insert(args.end(), line.begin(), line.end());
    ToolRun net = RunTool(args, dir.path());
    ASSERT_EQ(net.status, 0) << net.err;
    const std::string a = ReadFile(dir.file("direct.dat")), b = ReadFile(dir.file("net.dat"));
    const size_t archive = c.kind == 4 ? 32589 : c.kind == 5 ? 1025 : 1026;
    ASSERT_EQ(a.size(), b.size());
    EXPECT_EQ(a.substr(0, archive), b.substr(0, archive));
    EXPECT_GT(fs::file_size(dir.file("net.txt")), 1000u);

    if (c.kind != 4) {
      std::this_thread::sleep_for(200ms);  // ser2net frees the device after the last client
      args = {"values", "--port", "COM7", "--count", "2", "--interval-ms", "200"};
      args.insert(args.end(), line.begin(), line.end());
      ToolRun values = RunTool(args, dir.path());
      EXPECT_EQ(values.status, 0) << values.err;
      EXPECT_EQ(std::count(values.out.begin(), values.out.end(), '\n'), 2);
    }
  }
}

// The speed the program sets reaches the line through RFC 2217: the paced
// simulator sends at the speed of its line, and ser2net starts every
// connection at 9600, so a kind 1 readout at 2400 Bd takes the 4.3 s of
// its wire time only when the request arrived (at 9600 it would take 1.1 s).
// The trace of the readout shows what went over the line.
TEST(NetworkEndToEnd, TheLineSpeedArrivesAndTheTraceShowsTheExchange) {
  SKIP_WITHOUT_SER2NET();
  TempDir dir;
  SimProcess sim({"--kind", "1", "--paced"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  Ser2NetProcess server(sim.path(), 9600);
  ASSERT_TRUE(server.ok()) << server.error();
  ToolRun r = RunTool({"read", "--kind", "1", "--port", server.rfc2217Url(), "-o", "a.dat", "--trace", "line.log"},
                      dir.path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_GE(r.seconds, 4.0) << "the line ran faster than the 2400 Bd the program set";
  const std::string trace = ReadFile(dir.file("line.log"));
  EXPECT_EQ(trace.rfind("     0.000 open " + server.rfc2217Url() + " 2400 8N1\n", 0), 0u) << trace;
  for (const char* want : {" purge input\n", " > 21\n", " > 55\n", " > 1D\n", " close\n"})
    EXPECT_NE(trace.find(want), std::string::npos) << want << "\n" << trace;
}

// A failed readout: the trace holds the request, the answer and the
// time-out, whatever the line is.
TEST(NetworkEndToEnd, TraceOfAFailedReadout) {
  SKIP_WITHOUT_SER2NET();
  TempDir dir;
  SimProcess sim({"--kind", "1", "--stop-after", "40"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  ToolRun direct = RunTool({"read", "--kind", "1", "--port", sim.path(), "-o", "a.dat", "--timeout-ms", "300",
                            "--trace", "direct.log"},
                           dir.path());
  EXPECT_EQ(direct.status, 14) << direct.err;
  Ser2NetProcess server(sim.path(), 2400);
  ASSERT_TRUE(server.ok()) << server.error();
  ToolRun net = RunTool({"read", "--kind", "1", "--port", server.tcpUrl(), "-o", "a.dat", "--timeout-ms", "300",
                         "--trace", "net.log"},
                        dir.path());
  EXPECT_EQ(net.status, 14) << net.err;
  EXPECT_FALSE(fs::exists(dir.file("a.dat")));
  for (const char* name : {"direct.log", "net.log"}) {
    const std::string trace = ReadFile(dir.file(name));
    SCOPED_TRACE(trace);
    // The identification, then the archive request, 40 bytes of the
    // answer, nothing more, and the port closed.
    EXPECT_NE(trace.find(" > 21\n"), std::string::npos);
    EXPECT_NE(trace.find(" < 00 80 40 00 00 3D FD\n"), std::string::npos);
    const size_t req = trace.find(" > 1D\n");
    const size_t answer = trace.find(" < 36 14 78 01 ", req);
    const size_t id = trace.find("\n", answer);
    const size_t timeout = trace.find(" timeout 300 ms\n");
    const size_t close = trace.find(" close\n");
    ASSERT_NE(req, std::string::npos);
    ASSERT_NE(answer, std::string::npos);
    ASSERT_NE(id, std::string::npos);
    ASSERT_NE(timeout, std::string::npos);
    ASSERT_NE(close, std::string::npos);
    EXPECT_LT(req, answer);
    EXPECT_LT(answer, id);
    EXPECT_LT(id, timeout);
    EXPECT_LT(timeout, close);
  }
}

}  // namespace
}  // namespace kvarol
