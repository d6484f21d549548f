// kvarol-sim: an instrument on a pseudo-terminal. Prints the terminal's path
// on the first line of standard output and answers the instrument protocol
// until SIGTERM or SIGINT. With --sites, many instruments at once instead
// (sites.cpp): on TCP ports and behind a pool of modems.
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>

#include "app/run_state.h"
#include "simkit/archive_builder.h"
#include "exchange/protocol.h"
#include "sim/instrument.h"
#include "sim/modem_options.h"
#include "sim/pty_server.h"
#include "sim/sites.h"
#include "kvarol_version.h"

namespace {

// A signal handler may portably write a volatile sig_atomic_t, so the handler does nothing beyond
// setting this; the run loops are handed it to learn when to stop.
volatile std::sig_atomic_t g_stop = 0;
void OnSignal(int) { g_stop = 1; }

// Writes to standard error because standard output carries the terminal's path, and returns the
// exit status so that main can refuse in one statement.
int Fail(const std::string& message) {
  std::cerr << "kvarol-sim: " << message << "\n";
  return 2;
}

// Whether the command line asks for the many-site mode, where --kind is
// not needed (it is known before the options are parsed).
bool SitesAsked(int argc, char** argv) {
  // Both spellings of a long option with a value are looked for, "--sites N" and "--sites=N"; the
  // count starts at 1 to pass over the program name.
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--sites" || std::string_view(argv[i]).starts_with("--sites=")) return true;
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kvarol::sim;
  CLI::App app{"Имитатор прибора на псевдотерминале для Кварол232"};
  app.set_version_flag("--version", "kvarol-sim " KVAROL_VERSION, "показать версию программы");
  int kind = 1;
  std::string archivePath, linkPath;
  std::vector<float> ident;
  // A negative value means not given, since 0 is a valid code.
  int idCode = -1;
  uint32_t seed = 1;
  size_t burst = 1;
  bool paced = false, verbose = false, fullMemory = false;
  InstrumentFaults f;
  // Parsed into plain numbers first and copied to the optional faults only if the option was
  // given. That keeps 0 usable: --stop-after 0 sends no byte of the archive, while leaving the
  // option out sends them all.
  size_t stopAfter = 0, corruptByte = 0, corruptIdentByte = 0, hangupAfter = 0;

  auto* kindOpt = app.add_option("--kind", kind, "вид прибора: 1, 3, 4 или 5");
  if (!SitesAsked(argc, argv)) kindOpt->required();
  app.add_option("--archive", archivePath, "архив из файла данных (.dat) вместо созданного");
  app.add_option("--seed", seed, "вариант созданного архива");
  app.add_flag("--full-memory", fullMemory, "вид 4: серии измерений заполняют всю память");
  app.add_option("--ident", ident, "два значения кадра идентификации (верхние пределы)")->expected(2);
  app.add_option("--id-code", idCode, "код идентификатора прибора (ответ на 85), 0..255");
  app.add_option("--link", linkPath, "создать ссылку с этим именем на псевдотерминал");
  app.add_flag("--paced", paced, "выдавать байты со скоростью линии (10 бит на байт)");
  app.add_option("--burst", burst, "с --paced: выдавать пачками до N байт, как FIFO приемника UART (16550: 8)")
      ->check(CLI::Range(1, 4096));
  app.add_flag("-v,--verbose", verbose, "запросы и ответы на stderr");
  app.add_flag("--silent", f.silent, "не отвечать ни на что");
  app.add_flag("--no-ident", f.noIdent, "не отвечать на 33");
  app.add_flag("--bad-ident-checksum", f.badIdentChecksum, "неверная контрольная сумма идентификации");
  app.add_flag("--no-id-code", f.noIdCode, "не отвечать на 85");
  app.add_flag("--bad-archive-checksum", f.badArchiveChecksum, "неверная контрольная сумма архива");
  auto* stopOpt = app.add_option("--stop-after", stopAfter, "замолчать после N байт архива");
  auto* corruptOpt = app.add_option("--corrupt-byte", corruptByte, "исказить N-й байт ответа на запрос архива (с 1)");
  auto* corruptIdentOpt =
      app.add_option("--corrupt-ident-byte", corruptIdentByte, "исказить N-й байт кадра идентификации (1..7)");
  auto* hangupOpt =
      app.add_option("--hangup-after", hangupAfter, "закрыть линию после N байт архива (порт пропадает)");
  app.add_option("--value-timeouts", f.valueTimeouts, "не отвечать на первые N запросов текущих значений");
  app.add_option("--bad-value-checksums", f.badValueChecksums,
                 "первые N кадров текущих значений с неверной контрольной суммой");
  kvarol::sim::ModemOptions modemOptions;
  AddModemOptions(app, modemOptions);
  SitesOptions sites;
  AddSitesOptions(app, sites);
  // The macro returns from main on a parse error and also for --help and --version, so nothing
  // below runs in those cases.
  CLI11_PARSE(app, argc, argv);
  std::string modemError;
  const ModemScript modemScript = MakeModemScript(modemOptions, modemError);
  // Checked before the two modes part, because both of them use the script.
  if (!modemError.empty()) return Fail(modemError);

  if (sites.count > 0) {
    // An explicit list of site kinds wins over --kind, and the initial value 1 of kind is not
    // passed on when --kind was not given.
    if (*kindOpt && sites.kinds.empty()) sites.kinds = {kind};
    sites.seed = seed;
    // Everything that makes an instrument faulty applies to every site.
    if (*stopOpt) f.stopAfter = stopAfter;
    if (*hangupOpt) f.hangupAfter = hangupAfter;
    // These options describe a single instrument or terminal, so combining them with many sites is
    // refused instead of silently ignored.
    if (!archivePath.empty() || !linkPath.empty() || modemOptions.enabled || *corruptOpt || *corruptIdentOpt ||
        ident.size() == 2 || idCode >= 0)
      return Fail("с --sites нельзя --archive, --link, --modem, --ident, --id-code и искажение байт");
    CatchStopSignals(OnSignal);
    return RunSites(sites, f, modemScript, PtyServerOptions{paced, burst, verbose}, g_stop);
  }
  if (sites.Asked()) return Fail("параметры многих объектов (--tcp-base, --modems, ...) только вместе с --sites");

  // Has to come before ConfigForKind, which relies on the kind being known.
  if (!DefaultsForKind(kind)) return Fail("вид прибора " + std::to_string(kind) + " не поддерживается (1, 3, 4 или 5)");
  if (idCode > 255) return Fail("код идентификатора должен быть от 0 до 255");
  if (*stopOpt) f.stopAfter = stopAfter;
  if (*corruptOpt) {
    if (corruptByte < 1) return Fail("номер искажаемого байта начинается с 1");
    f.corruptByte = corruptByte;
  }
  if (*corruptIdentOpt) {
    if (corruptIdentByte < 1 || corruptIdentByte > 7) return Fail("номер искажаемого байта идентификации от 1 до 7");
    f.corruptIdentByte = corruptIdentByte;
  }
  if (*hangupOpt) f.hangupAfter = hangupAfter;
  if (f.valueTimeouts < 0 || f.badValueChecksums < 0) return Fail("число отказов не может быть отрицательным");

  InstrumentConfig config = ConfigForKind(kind, f);
  // The reply size includes the checksum, which the instrument computes for itself at each
  // request, so the stored part is one byte shorter.
  const size_t stored = ArchiveReplySize(kind) - 1;
  if (!archivePath.empty()) {
    std::ifstream in(archivePath, std::ios::binary);
    if (!in) return Fail("не удается открыть файл " + archivePath);
    // The extra parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    std::vector<uint8_t> file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (file.size() < stored)
      return Fail("файл " + archivePath + " короче архива прибора вида " + std::to_string(kind) + " (" +
                  std::to_string(file.size()) + " байт, нужно не менее " + std::to_string(stored) + ")");
    config.archive.assign(file.begin(), file.begin() + static_cast<long>(stored));
    // A file as a direct readout stores it: take the identification and
    // the identifier code from its trailer.
    using kvarol::TrailerLayout;
    const TrailerLayout trailer = kvarol::KindInfo(kind).trailer;
    // The layout decides how many bytes follow the stored part. If that part were 1000 bytes, a
    // direct readout would be 1002 long for Portable, 1014 for Level and 1011 otherwise.
    const size_t directLength = trailer == TrailerLayout::Portable ? stored + 2
                                : trailer == TrailerLayout::Level  ? stored + 14
                                                                   : stored + 11;
    // Only an exact match is read as having a trailer; a file of another length still supplies the
    // archive, and the kind's defaults stay.
    if (file.size() == directLength) {
      config.idCode = file.back();
      if (trailer != TrailerLayout::Portable) {
        // Points just past the stored part, so the indexes below count from there. In the 11-byte
        // layout t[10] is already the identifier code, which is why only Level, with its code at
        // t[13], reads a first value from t[10] to t[12].
        const uint8_t* t = file.data() + stored;
        config.fullScaleSecond = kvarol::DecodeFloat24(t[7], t[8], t[9]);
        if (trailer == TrailerLayout::Level) config.fullScaleFirst = kvarol::DecodeFloat24(t[10], t[11], t[12]);
      }
    }
  } else {
    const auto built = kvarol::MakeRealisticArchive(kind, seed, fullMemory);
    config.archive.assign(built.Stored().begin(), built.Stored().end());
  }
  // Comes after the trailer is read, so values from the command line win over both the file and
  // the kind's defaults; the same holds for the identifier code below.
  if (ident.size() == 2) {
    config.fullScaleFirst = ident[0];
    config.fullScaleSecond = ident[1];
  }
  if (idCode >= 0) config.idCode = static_cast<uint8_t>(idCode);

  // Done before the path is printed, so a program that reads the path and signals at once meets
  // the handler, not the default action that kills the process.
  CatchStopSignals(OnSignal);

  PtyServer server(PtyServerOptions{paced, burst, verbose});
  std::string error;
  if (!server.Open(&error)) return Fail("псевдотерминал не открыт: " + error);
  if (!linkPath.empty() && !server.MakeLink(linkPath, &error)) return Fail(error);

  // Declared outside the branch below and before the modem, which keeps a pointer to it, so the
  // instrument outlives the modem. The configuration is moved from and must not be used
  // afterwards.
  Instrument instrument(std::move(config));
  std::printf("%s\n", server.slavePath().c_str());
  // Standard output is fully buffered when it goes to a pipe, so without the flush a program
  // waiting for the path would see nothing while Run is working. The terminal and any link already
  // exist by now.
  std::fflush(stdout);
  if (modemOptions.enabled) {
    // The instrument sits behind a modem link.
    HayesModem modem(instrument, modemScript);
    server.Run(modem, g_stop);
  } else {
    server.Run(instrument, g_stop);
  }
  return 0;
}
