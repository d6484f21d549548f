/*
 * Turns the command-line options into a running pool of sites and modems. RunSites first checks
 * everything that can be checked without opening anything, then raises the descriptor limit,
 * builds an archive and an instrument for each site, opens the modems, prints where each can be
 * reached, and hands control to the pool's loop. The instruments and modems call back into the
 * clock, archives, phone book and pool, which are locals of RunSites and live as long as the loop
 * runs.
 */
#include "sim/sites.h"

#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <iostream>
#include <memory>

#include "sim/phone_book.h"
#include "sim/site_archive.h"
#include "sim/site_pool.h"

namespace kvarol::sim {

// The options are bound to the fields of `o` by reference, so it must outlive the parsing. The
// checks here look at one value each; those that involve several options are left to RunSites.
void AddSitesOptions(CLI::App& app, SitesOptions& o) {
  app.add_option("--sites", o.count, "имитировать N объектов сразу, каждый со своим прибором")
      ->check(CLI::Range(1, 10000));
  app.add_option("--kinds", o.kinds, "с --sites: виды приборов объектов по очереди (1,3,5), вместо --kind")
      ->delimiter(',');
  app.add_option("--tcp-base", o.tcpBase,
                 "с --sites: объект i на порту TCP 127.0.0.1:PORT+i (0: каждый на свободном порту, выбранном системой)")
      ->check(CLI::Range(0, 65535));
  app.add_option("--start", o.start, "с --sites: время объектов при запуске, ГГГГ-ММ-ДДTЧЧ:ММ (по умолчанию сейчас)");
  app.add_option("--speed", o.speed, "с --sites: время объектов идет в X раз быстрее настоящего")
      ->check(CLI::PositiveNumber);
  app.add_option("--modems", o.modems, "с --sites: M модемов на псевдотерминалах, звонящих на объекты")
      ->check(CLI::Range(1, 256));
  app.add_option("--modem-link-base", o.modemLinkBase, "с --modems: ссылки PATH0, PATH1... на псевдотерминалы модемов");
  app.add_option("--phone-book", o.phoneBook,
                 "с --modems: файл строк \"НОМЕР ОБЪЕКТ [busy|no-answer|drop-after=БАЙТ]\"");
}

void CatchStopSignals(void (*handler)(int)) {
  sigset_t mask;
  sigemptyset(&mask);
  sigaddset(&mask, SIGTERM);
  sigaddset(&mask, SIGINT);
  sigaddset(&mask, SIGHUP);
  // Blocked before the handlers are set: a signal that arrives in between stays pending and meets
  // the handler at the first wait, instead of ending the process.
  sigprocmask(SIG_BLOCK, &mask, nullptr);
  struct sigaction sa{};
  sa.sa_handler = handler;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);
  sigaction(SIGHUP, &sa, nullptr);
}

namespace {

int Fail(const std::string& message) {
  std::cerr << "kvarol-sim: " << message << "\n";
  return 2;
}

// Each site takes a descriptor for its listener and one for its caller,
// each modem a few: thousands of sites need more than the usual soft limit
// of open files, which is raised as far as the hard one allows.
void RaiseOpenFilesLimit(const SitesOptions& o) {
  // For 1000 sites and 4 modems this asks for 2000 + 16 + 64 = 2080 descriptors.
  const rlim_t need = static_cast<rlim_t>(o.count) * 2 + static_cast<rlim_t>(o.modems) * 4 + 64;
  rlimit l{};
  if (::getrlimit(RLIMIT_NOFILE, &l) != 0 || l.rlim_cur >= need) return;
  // Under a hard limit of 4096 a need of 20064 gets 4096. Failing to raise the limit does not stop
  // the run here.
  l.rlim_cur = l.rlim_max == RLIM_INFINITY ? need : std::min(need, l.rlim_max);
  ::setrlimit(RLIMIT_NOFILE, &l);
}

}  // namespace

int RunSites(SitesOptions o, const InstrumentFaults& faults, const ModemScript& modemScript,
             const PtyServerOptions& line, const volatile std::sig_atomic_t& stop) {
  if (o.kinds.empty()) o.kinds = {1};
  // Must come before the sites are made: the archive's constructor uses the defaults of its kind
  // without a test for null.
  for (const int kind : o.kinds)
    if (!DefaultsForKind(kind)) return Fail("вид прибора " + std::to_string(kind) + " не поддерживается (1, 3, 4 или 5)");
  // The last port is base + count - 1: from 65000, 536 sites just fit and 537 do not. The cast to
  // 16 bits further down relies on this.
  if (o.tcpBase > 0 && o.tcpBase + o.count - 1 > 65535)
    return Fail("порты TCP " + std::to_string(o.tcpBase) + "... не уместятся до 65535");
  if (o.modems == 0 && (!o.phoneBook.empty() || !o.modemLinkBase.empty()))
    return Fail("--phone-book и --modem-link-base только вместе с --modems");
  records::Minutes start = LocalNow();
  if (!o.start.empty()) {
    const auto parsed = records::ParseDate(o.start, true);
    // The length test holds the text to the 16 characters of a date with hours and minutes,
    // whatever other forms the parser takes.
    if (!parsed || o.start.size() != 16) return Fail("время \"" + o.start + "\" не в виде ГГГГ-ММ-ДДTЧЧ:ММ");
    start = *parsed;
  }
  PhoneBook book;
  if (!o.phoneBook.empty()) {
    std::ifstream in(o.phoneBook);
    if (!in) return Fail("не удается открыть файл " + o.phoneBook);
    std::string error;
    if (!book.Read(in, o.count, &error)) return Fail(error);
  }

  RaiseOpenFilesLimit(o);
  const SiteClock clock(start, o.speed);
  SitePool pool(line);
  std::vector<std::unique_ptr<SiteArchive>> archives;
  for (int i = 0; i < o.count; ++i) {
    // Kinds go round in turn: with 1,3,5 site 4 takes index 4 % 3 = 1, which is kind 3.
    const int kind = o.kinds[static_cast<size_t>(i) % o.kinds.size()];
    archives.push_back(std::make_unique<SiteArchive>(kind, o.seed + static_cast<uint32_t>(i), start));
    InstrumentConfig config = ConfigForKind(kind, faults);
    // The archive is computed at the moment of the call, so later requests see later entries. The
    // captured pointer stays valid as the vector grows, because the vector holds pointers and not
    // the archives themselves.
    config.archiveNow = [&clock, archive = archives.back().get()] { return archive->At(clock.Now()); };
    pool.AddSite(std::move(config));
    std::string error;
    // With base 0 the system gives each site a port nobody holds, so that
    // simulators started side by side never race for one.
    const int port = o.tcpBase > 0 ? o.tcpBase + i : 0;
    // A base of -1 opens no listeners; the sites are then reached through the modems alone.
    if (o.tcpBase >= 0 && !pool.Listen(static_cast<size_t>(i), static_cast<uint16_t>(port), &error))
      return Fail("объект " + std::to_string(i) + ": " + error);
  }
  std::vector<std::string> modemPaths;
  for (int j = 0; j < o.modems; ++j) {
    // Looked up anew at each call; the book and the pool are captured by reference and not copied.
    Directory directory = [&book, &pool](const std::string& number) {
      CallTarget target;  // a number not in the book: NO CARRIER
      if (const PhoneEntry* e = book.Find(number)) {
        target.outcome = e->outcome;
        target.instrument = &pool.site(static_cast<size_t>(e->site));
        target.dropAfterArchive = e->dropAfterArchive;
      }
      return target;
    };
    std::string error;
    modemPaths.push_back(pool.AddModem(std::move(directory), modemScript, &error));
    if (modemPaths.back().empty()) return Fail("псевдотерминал модема не открыт: " + error);
    if (!o.modemLinkBase.empty() &&
        !pool.LinkModem(static_cast<size_t>(j), o.modemLinkBase + std::to_string(j), &error))
      return Fail(error);
  }

  // Printed once every port and terminal is open, so whoever reads these lines can connect
  // straight away.
  for (int i = 0; i < o.count; ++i) {
    std::printf("site %d kind %d", i, pool.site(static_cast<size_t>(i)).config().kind);
    if (o.tcpBase >= 0) std::printf(" tcp://127.0.0.1:%d", pool.port(static_cast<size_t>(i)));
    std::printf("\n");
  }
  for (int j = 0; j < o.modems; ++j) std::printf("modem %d %s\n", j, modemPaths[static_cast<size_t>(j)].c_str());
  // Output to a pipe is buffered, and without the flush a reading program could wait for these
  // lines until the simulator stops.
  std::fflush(stdout);
  pool.Run(stop);
  return 0;
}

}  // namespace kvarol::sim
