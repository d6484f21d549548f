// Writes the seed corpora of the fuzz targets into <dir>/<target>/:
// realistic data files of every kind, whole exchanges as the line carries
// them, settings records and modem replies.
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <string>
#include <vector>

#include "app/settings.h"
#include "kit/archive_builder.h"
#include "exchange/protocol.h"
#include "fuzz_support.h"

namespace {

using kvarol::ArchiveBuilder;
using Bytes = std::vector<uint8_t>;

std::string g_root;
int g_count = 0;

void Put(const std::string& target, const Bytes& bytes) {
  const std::string dir = g_root + "/" + target;
  ::mkdir(dir.c_str(), 0755);
  const std::string path = dir + "/seed-" + std::to_string(++g_count);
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
}

void ModemReplySeeds() {
  // Byte 0 above 7: no read failure.
  for (const char* reply : {"0\r", "0", "10\r", "12", "OK\r", "1234567", "255\r", "3\r"})
    Put("modem_reply", Text(std::string("\xFF") + reply));
  Put("modem_reply", Text(std::string("\x02") + "10\r"));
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
  std::printf("%d seeds in %s\n", g_count, g_root.c_str());
  return 0;
}
