// Writes the seed corpora of the fuzz targets into <dir>/<target>/:
// realistic data files of every kind, whole exchanges as the line carries
// them, settings records, modem replies, and network servers' streams.
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "app/settings.h"
#include "simkit/archive_builder.h"
#include "kit/loopback_server.h"
#include "exchange/protocol.h"
#include "fuzz_support.h"
#include "serial/rfc2217.h"

namespace {

using kvarol::ArchiveBuilder;
using Bytes = std::vector<uint8_t>;

std::string g_root;
int g_count = 0;

void Put(const std::string& target, const Bytes& bytes, const std::string& name = {}) {
  const std::string dir = g_root + "/" + target;
  ::mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/seed-" + std::to_string(++g_count) + (name.empty() ? "" : "-" + name);
  if (!kvarol::fuzz::WriteBytes(path, bytes)) {
    std::perror(path.c_str());
    std::exit(1);
  }
}

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

Bytes Frame(float a, float b) {
  auto f = kvarol::MakeIdentFrame(a, b);
  return Bytes(f.begin() + 1, f.end());
}

// A byte value that does not occur in `bytes` (255 when all do).
uint8_t Unused(const Bytes& bytes) {
  std::array<bool, 256> seen{};
  for (uint8_t b : bytes) seen[b] = true;
  for (int v = 0; v < 255; ++v)
    if (!seen[size_t(v)]) return uint8_t(v);
  return 255;
}

Bytes Header(int mode, uint8_t options, uint8_t pause) { return {uint8_t(mode), 0xFF, 0xFF, options, pause}; }

void ReportSeeds() {
  for (int kind : {1, 3, 4, 5}) {
    for (uint32_t seed : {1u, 2u}) {
      ArchiveBuilder b = kvarol::MakeRealisticArchive(kind, seed);
      b.SetIdCode(seed == 1 ? 18 : 66);
      Put("report", b.DirectFile());
      if (kind != 4) Put("report", b.ModemFile());
    }
  }
  Put("report", kvarol::MakeRealisticArchive(4, 3, true).DirectFile());
  // Damaged memory: any bytes, so reals of every size, infinities and
  // not-a-numbers among them. The short one is padded to the kind-4
  // length by the target.
  std::mt19937 gen(12);
  for (size_t length : {size_t(1036), size_t(1038), size_t(4000)}) {
    Bytes noise(length);
    for (uint8_t& b : noise) b = uint8_t(gen());
    Put("report", noise, "noise-" + std::to_string(length));
  }
}

void SettingsSeeds() {
  kvarol::SettingsRecord r;
  r.ApplyDefaults();
  const auto& raw = r.Bytes();
  Put("settings", Bytes(raw.begin(), raw.end()));
  r.SetInstrumentType(5);
  r.SetPortNumber(8);
  r.SetAccessMode(3);
  r.SetTrunkCall(1);
  r.SetCityCode("495");
  r.SetPhoneNumber("1234567");
  r.SetToneDialing(1);
  Put("settings", Bytes(raw.begin(), raw.end()));
  r.SetLineType(1);
  Bytes longer(raw.begin(), raw.end());
  longer.resize(60, 0x20);
  Put("settings", longer);
  Put("settings", Bytes(raw.begin(), raw.begin() + 10));
  // A number that is no number: a carriage return would end the dial
  // command and start another.
  r.SetCityCode("4\r5");
  r.SetPhoneNumber("123\rATH;+");
  Put("settings", Bytes(raw.begin(), raw.end()), "phone-with-control-characters");
}

void ModemReplySeeds() {
  // Byte 0 above 7: no read failure.
  for (const char* reply : {"0\r", "0", "10\r", "12", "OK\r", "1234567", "255\r", "3\r"})
    Put("modem_reply", Text(std::string("\xFF") + reply));
  Put("modem_reply", Text(std::string("\x02") + "10\r"));
}

// Options of the exchange target: the answers to the call's questions in
// turn (bits 1 to 4, "yes" where set), an endless stream (bit 5), silences
// (bit 6).
constexpr uint8_t kYes1 = 0x02, kYes2 = 0x04, kYes3 = 0x08, kEndless = 0x20, kSilences = 0x40;

// A dialled call to kind 1: the modem's replies up to the dial, then
// `results` (each a result code the operator is asked about, or not), the
// CONNECT, the adapter's "." and the identifier code, and `archives` each
// after the adapter's ".". `P` is a silence.
Bytes DialledCall(uint8_t options, uint8_t P, const std::vector<std::string>& results,
                  const std::vector<Bytes>& archives) {
  Bytes s = Header(8, options, P);
  for (const char* r : {"0\r", "0\r"}) {
    Append(s, Text(r));
    s.push_back(P);
  }
  s.push_back(P);  // the dial command's first tick
  for (const std::string& r : results) {
    Append(s, Text(r));
    s.push_back(P);
  }
  Append(s, Text("1\r"));
  s.push_back(P);
  Append(s, Bytes{'.', P, 34});
  for (const Bytes& a : archives) {
    Append(s, Bytes{'.', P});
    Append(s, a);
  }
  return s;
}

// The operator answers "yes": a redial after no dial tone, no answer and
// no carrier; a damaged archive requested again.
void AnsweredSeeds() {
  const Bytes archive = kvarol::MakeRealisticArchive(1, 2).Transmission();
  Bytes damaged = archive;
  damaged[damaged.size() / 2] ^= 0x10;
  const uint8_t P = Unused(archive);
  Put("exchange", DialledCall(kSilences | kYes1 | kYes2 | kYes3, P, {"6\r", "8\r", "3\r"}, {archive}),
      "redial-three-times");
  Put("exchange", DialledCall(kSilences | kYes1, P, {}, {damaged, archive}), "damaged-archive-again");
  // Asked again and answered "no" the second time.
  Put("exchange", DialledCall(kSilences | kYes1, P, {}, {damaged, damaged}), "damaged-archive-given-up");
  // Leased line: the call stays connected after the archive.
  Bytes leased = DialledCall(kSilences | kYes1 | 1, P, {}, {damaged, archive});
  leased.erase(leased.begin() + 5 + 6);  // no dial tick on a leased line
  Put("exchange", leased, "leased-damaged-archive-again");
}

// Lines that never stop sending: each job ends by its own bounds (the
// modem's drained replies, a reply's length, the adapter's retries, the
// archive's length) or by the operator's stop.
void EndlessSeeds() {
  constexpr uint8_t kAllYes = kYes1 | kYes2 | kYes3 | 0x10;
  // Value frames for ever on a direct line: the poll goes on until stopped.
  Bytes values = Header(4, kEndless, 0);
  Append(values, Frame(4.0f, 0.03125f));
  Append(values, Frame(1.5f, 0.015625f));
  Put("exchange", values, "endless-values");
  // A modem that repeats "0": the drain of the initialisation stops at its
  // bounds, the "AT" reply is too long.
  Bytes zeros = Header(9, kEndless, 0);
  Append(zeros, Text("0\r"));
  Put("exchange", zeros, "endless-modem-ok");
  // The whole call over and over, its archive damaged and requested again
  // ("yes"): the repeated bytes then read as the adapter's replies, until
  // one reads as the line dropped.
  const Bytes archive = kvarol::MakeRealisticArchive(1, 2).Transmission();
  Bytes damaged = archive;
  damaged[damaged.size() / 2] ^= 0x10;
  const uint8_t P = Unused(archive);
  Put("exchange", DialledCall(kEndless | kSilences | kAllYes, P, {}, {damaged}),
      "endless-call-damaged-archive-again");
  // No carrier, "yes, call again", then a connection whose carrier never
  // comes: the operator stops it.
  Bytes redial = Header(8, kEndless | kSilences | kAllYes | 0x80, 0xEE);
  Append(redial, Text("0\r\xEE" "0\r\xEE\xEE" "3\r\xEE" "0\r\xEE"));
  Put("exchange", redial, "endless-no-carrier-until-stopped");
  // Zeros for ever on a direct line make a valid kind-4 exchange: the
  // readout takes as many as it asks for and stores them.
  Put("exchange", Header(2, kEndless, 0), "endless-zeros-kind4-readout");
  // A whole good exchange, again and again.
  Bytes again = Header(1, kEndless, 0);
  Append(again, Frame(4.0f, 100.0f));
  again.push_back(18);
  Append(again, kvarol::MakeRealisticArchive(3, 1).Transmission());
  Put("exchange", again, "endless-repeated-readout");
}

void ExchangeSeeds() {
  const int kinds[] = {1, 3, 4, 5};
  for (int i = 0; i < 4; ++i) {
    const int kind = kinds[i];
    ArchiveBuilder b = kvarol::MakeRealisticArchive(kind, 1);
    Bytes line = Frame(4.0f, kind == 5 ? 10000.0f : 100.0f);
    line.push_back(18);  // identifier code
    Append(line, b.Transmission());
    Bytes seed = Header(i, 0, 0);
    Append(seed, line);
    Put("exchange", seed);

    // Current values: identification, then value frames.
    Bytes values = Header(4 + i, 0, 0);
    Append(values, Frame(4.0f, 0.03125f));
    for (int n = 0; n < 4; ++n) Append(values, Frame(1.5f + n, 0.015625f * (n + 1)));
    Put("exchange", values);
  }
  // Over modems: the replies to the initialisation and to "AT", the
  // CONNECT, the adapter's ".", the identifier code, "." again and the
  // archive (or the frames of the current values). `P` is a silence.
  const int modemKinds[] = {1, 3, 5};
  for (int i = 0; i < 3; ++i) {
    const int kind = modemKinds[i];
    ArchiveBuilder b = kvarol::MakeRealisticArchive(kind, 2);
    const Bytes archive = b.Transmission();
    const uint8_t P = Unused(archive);
    for (uint8_t options : {0x40, 0x41}) {
      Bytes s = Header(8 + i, options, P);
      Append(s, Text("0\r"));
      s.push_back(P);
      Append(s, Text("0\r"));
      s.push_back(P);
      if (!(options & 1)) s.push_back(P);  // the dial command's first tick
      Append(s, Text("1\r"));
      s.push_back(P);
      s.push_back('.');
      s.push_back(P);
      s.push_back(34);
      s.push_back('.');
      s.push_back(P);
      Append(s, archive);
      Put("exchange", s);
    }
    Bytes v = Header(11 + i, 0x40, 0xEE);
    Append(v, Text("0\r\xEE" "0\r\xEE" "1\r\xEE" ".\xEE"));
    Append(v, Frame(4.0f, 100.0f));
    for (int n = 0; n < 3; ++n) Append(v, Frame(1.0f + n, 50.0f));
    Put("exchange", v);
  }
  AnsweredSeeds();
  EndlessSeeds();
}

// Servers of the network port: byte 0 the server's ways, byte 1 the
// chunk size, byte 2 the client's calls (see network_fuzzer.cpp).
void NetworkSeeds() {
  using namespace kvarol::rfc2217;
  enum : uint8_t { kRfc = 1, kConfirm = 2, kClose = 0, kReads = 1 << 2, kUnread = 2 << 2, kRepeat = 3 << 2 };
  enum : uint8_t { kReadAll = 0, kWrite = 1, kPurge = 2, kCarrier = 3 };
  auto calls = [](uint8_t a, uint8_t b, uint8_t c, uint8_t d) { return uint8_t(a | b << 2 | c << 4 | d << 6); };
  auto put = [](uint8_t how, uint8_t chunk, uint8_t what, const Bytes& stream, const char* name) {
    Bytes b = {how, chunk, what};
    Append(b, stream);
    Put("network", b, name);
  };
  auto repeat = [](const Bytes& unit, int times) {
    Bytes out;
    for (int i = 0; i < times; ++i) Append(out, unit);
    return out;
  };
  const uint8_t reads = calls(kReadAll, kReadAll, kReadAll, kReadAll);

  Bytes data = Text("0\r\n12.5\r\n");
  Append(data, {kIac, kIac, '\r', 0, 'z'});
  put(kRfc | kConfirm | kClose, 0, reads, data, "rfc2217-data-then-close");
  Bytes options = {kIac, kDo, kOptBinary, kIac, kWill, kOptEcho, kIac, kDo, 24, kIac, kDont, kOptComPort,
                   kIac, kSb, kOptComPort, 107, 0xB0, kIac, kSe, kIac, 241, 'o', 'k'};
  put(kRfc | kConfirm | kReads, 0, calls(kReadAll, kCarrier, kWrite, kReadAll), options, "rfc2217-options-modem-state");
  put(kRfc | kClose, 0, reads, Text("Port's device already in use\r\n"), "rfc2217-refused-with-text");
  const std::string other = kvarol::SpeedConfirmation(9600);
  put(kRfc | kReads, 0, reads, Bytes(other.begin(), other.end()), "rfc2217-other-speed");
  put(kRfc | kRepeat, 0, reads, repeat({kIac, 241}, 200), "rfc2217-nop-flood-unconfirmed");
  put(kRfc | kConfirm | kRepeat, 0, reads, repeat({kIac, 241}, 200), "rfc2217-nop-flood");
  put(kRfc | kConfirm | kUnread, 0, calls(kReadAll, kWrite, kCarrier, kPurge),
      repeat({kIac, kDo, kOptEcho, kIac, kWill, 24}, 2000), "rfc2217-storm-unread");
  put(kRfc | kConfirm | kRepeat, 0, calls(kPurge, kCarrier, kReadAll, kPurge), repeat({'x'}, 1000),
      "rfc2217-data-flood");
  Bytes split = {kIac, kSb, kOptComPort, 107, 0x80, kIac, kSe, 'a', '\r', 0, kIac, kIac, 'b'};
  put(kRfc | kConfirm | kReads, 1, calls(kReadAll, kCarrier, kReadAll, kReadAll), split, "rfc2217-split-bytewise");
  Bytes all;
  for (int v = 0; v < 256; ++v) all.push_back(uint8_t(v));
  put(kClose, 7, reads, all, "raw-every-byte");
  put(kRepeat, 0, calls(kCarrier, kPurge, kReadAll, kWrite), repeat({'y'}, 4096), "raw-flood");
  put(kUnread, 0, calls(kWrite, kWrite, kReadAll, kPurge), Text("hello"), "raw-unread");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fuzz_seeds <directory>\n");
    return 2;
  }
  g_root = argv[1];
  ::mkdir(g_root.c_str(), 0755);
  ReportSeeds();
  SettingsSeeds();
  ModemReplySeeds();
  ExchangeSeeds();
  NetworkSeeds();
  std::printf("%d seeds in %s\n", g_count, g_root.c_str());
  return 0;
}
