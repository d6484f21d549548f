// The network port against a server whose byte stream the fuzzer writes:
// Telnet options, subnegotiations, data, floods, sent over loopback by a
// server thread in chunks, after which the server closes, reads on,
// holds the connection reading nothing, or sends the stream again and
// again. The client opens it as RFC 2217 or raw TCP with a short connect
// time-out and makes reads, writes, purges and carrier checks with small
// time-outs.
//
// Every call must end within its time-out and a little more, whatever the
// server does; what the reads return is a stretch of the data the server
// sent (after the Telnet framing is taken off), nothing made up and
// nothing out of order.
//
// Input: byte 0 the server (bit 0 RFC 2217, else raw TCP; bit 1 a speed
// confirmation of 2400 Bd before the stream; bits 2 and 3 what follows
// the stream: 0 the server closes, 1 it reads until the client goes, 2 it
// holds the connection reading nothing, its receive buffer small, 3 it
// sends the stream over and over), byte 1 the size of the chunks the
// stream is sent in (0: at once), byte 2 the client's calls (two bits
// each, low first: 0 reads until one does not give a byte, at most 512;
// 1 writes 300 bytes; 2 purges the input; 3 checks the carrier), the rest
// the stream.
#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

#include "fuzz_support.h"
#include "kit/loopback_server.h"
#include "serial/rfc2217.h"
#include "serial/tcp_port.h"

namespace kvarol::fuzz {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kOpeningMs = 150;
constexpr int kReadTimeoutMs = 20;
// What a call may take beyond its own time-out on a busy machine before
// it counts as a hang.
constexpr auto kSlack = std::chrono::milliseconds(1500);

enum After { kClose = 0, kRead = 1, kHoldUnread = 2, kRepeat = 3 };

std::string StreamOf(const uint8_t* data, size_t size, bool confirm) {
  std::string s = confirm ? SpeedConfirmation(2400) : std::string();
  s.append(reinterpret_cast<const char*>(data), size);
  return s;
}

// The data a client reads out of `stream`.
std::string DataOf(const std::string& stream, bool rfc2217) {
  if (!rfc2217) return stream;
  rfc2217::Decoder d;
  d.AssumeOpeningRequests();
  std::vector<uint8_t> data;
  std::string reply;
  d.Feed(reinterpret_cast<const uint8_t*>(stream.data()), stream.size(), data, reply);
  return std::string(data.begin(), data.end());
}

LoopbackServer::Script ScriptOf(std::string stream, size_t chunk, After after) {
  return [stream = std::move(stream), chunk, after](ServerConnection& c) {
    do {
      for (size_t at = 0; at < stream.size(); at += chunk) {
        if (!c.Send(std::string_view(stream).substr(at, chunk))) return;
        if (chunk < stream.size()) std::this_thread::yield();
      }
    } while (after == kRepeat && !stream.empty() && !c.Stopping());
    if (after == kRead) {
      while (!c.Stopping()) c.Receive(50);
    } else if (after == kHoldUnread) {
      c.Hold();
    }
  };
}

void CheckWithin(Clock::time_point start, int timeoutMs) {
  FUZZ_CHECK(Clock::now() - start <= std::chrono::milliseconds(timeoutMs) + kSlack);
}

}  // namespace
}  // namespace kvarol::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvarol;
  using namespace kvarol::fuzz;
  if (size < 3) return 0;
  const bool rfc2217 = data[0] & 1;
  const bool confirm = data[0] & 2;
  const auto after = After((data[0] >> 2) & 3);
  const std::string stream = StreamOf(data + 3, size - 3, confirm);
  const size_t chunk = data[1] ? data[1] : std::max<size_t>(stream.size(), 1);
  const uint8_t calls = data[2];

  LoopbackServer server(ScriptOf(stream, chunk, after),
                        {.receiveBuffer = after == kHoldUnread ? 4096 : 0, .lifetime = std::chrono::seconds(5)});
  FUZZ_CHECK(server.ok());
  auto start = Clock::now();
  OpenResult r = OpenNetworkPort(server.Url(rfc2217), 2400, kOpeningMs, nullptr);
  CheckWithin(start, kOpeningMs);
  // Refused, or open; or open at another speed than asked (a port given
  // to be closed).
  FUZZ_CHECK(r.status == OpenStatus::Ok || r.status == OpenStatus::NoHandle ||
             r.status == OpenStatus::SetStateFailed);
  FUZZ_CHECK((r.status == OpenStatus::NoHandle) != bool(r.port));
  FUZZ_CHECK(r.status == OpenStatus::Ok || !r.error.empty());
  // A raw connection to a listener that accepts is open at once.
  FUZZ_CHECK(rfc2217 || r.status == OpenStatus::Ok);
  if (r.status != OpenStatus::Ok) return 0;
  Port& port = *r.port;
  FUZZ_CHECK(port.SetReadTimeout(kReadTimeoutMs));

  // Between purges what is read is one stretch of the data sent; a server
  // that sends the stream again and again may join its end to its start.
  const std::string sent = DataOf(stream, rfc2217);
  std::string got;
  auto checkGot = [&] {
    if (after != kRepeat) FUZZ_CHECK(sent.find(got) != std::string::npos);
    got.clear();
  };
  for (int i = 0; i < 4; ++i) {
    start = Clock::now();
    switch ((calls >> (2 * i)) & 3) {
      case 0: {
        uint8_t b = 0;
        for (int n = 0; n < 512; ++n) {
          const auto t = Clock::now();
          const IoStatus s = port.ReadByte(b);
          CheckWithin(t, kReadTimeoutMs);
          FUZZ_CHECK(s == IoStatus::Done || s == IoStatus::Timeout || s == IoStatus::Failure);
          if (s != IoStatus::Done) break;
          got += char(b);
        }
        break;
      }
      case 1: {
        std::string bytes(300, 'w');
        for (size_t k = 0; k < bytes.size(); k += 7) bytes[k] = char(255);
        const bool written = port.WriteAll(bytes);
        FUZZ_CHECK(written || !port.LastError().empty());
        break;
      }
      case 2:
        checkGot();
        port.Purge(Direction::Input);
        break;
      case 3:
        port.CarrierDetected();
        break;
    }
    CheckWithin(start, 2000);
  }
  checkGot();
  return 0;
}
