// The sites window with a thousand sites: how long it takes from the menu
// item to a table on the screen, and the longest pause of the window's
// thread while it keeps itself up to date as another program (a poller)
// writes attempts into the store.
#ifdef KVAROL_GUI_BENCH

#include <benchmark/benchmark.h>

#include <QAction>
#include <QApplication>
#include <QElapsedTimer>
#include <QTableView>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "gui/gap_probe.h"
#include "qt_application.h"
#include "gui/gui_support.h"
#include "records/records_store.h"
#include "serial/com_port.h"
#include "ui/main_window.h"
#include "ui/program.h"
#include "ui/sites_window.h"

namespace {

using namespace kvarol;

constexpr int kSites = 1000;

// A store of a thousand sites, every third with a failed attempt.
void FillStore(const std::string& location) {
  auto store = records::RecordsStore::Open(location, records::OpenMode::Create);
  std::vector<records::Site> sites(kSites);
  for (int i = 0; i < kSites; ++i) {
    sites[size_t(i)].name = "Объект " + std::to_string(i);
    sites[size_t(i)].kind = i % 2 ? 1 : 3;
    sites[size_t(i)].port = "tcp://10.0.0." + std::to_string(i % 250) + ":" + std::to_string(4000 + i);
  }
  store->ImportSites(sites);
  for (const records::Site& s : store->Sites()) {
    if (s.id % 3) continue;
    records::Attempt a;
    a.siteId = s.id;
    a.line = s.port;
    a.started = a.ended = 1'700'000'000;
    a.outcome = "no_answer";
    a.cause = "Нет ответа";
    store->RecordAttempt(a);
  }
}

void SitesWindowThousandSites(benchmark::State& state) {
  EnsureApplication();
  TempDir dir;
  const std::string location = dir.file("records.sqlite");
  FillStore(location);
  ::setenv("KVAROL_RECORDS", location.c_str(), 1);
  ScriptedDialogs dialogs;
  PdfPrintDialogs prints;
  PosixPortOpener opener(dir.path());
  for (auto _ : state) {
    auto program = Program::Start(dir.path(), opener, dialogs, prints);
    program->Show();
    Spin(100);
    MainWindow& main = program->Main();

    // From the menu item to the rows on the screen.
    QElapsedTimer t;
    t.start();
    GapProbe openProbe;
    main.SitesItem()->trigger();
    SitesWindow& sites = *main.Sites();
    WaitUntil([&] { return sites.Model().AllCount() == size_t(kSites); }, 30000);
    sites.Table()->viewport()->repaint();
    const qint64 openMs = t.elapsed();

    // Refreshes while another program writes an attempt every 20 ms.
    sites.SetRefreshInterval(100);
    std::atomic<bool> stop{false};
    std::thread writer([&] {
      auto other = records::RecordsStore::Open(location);
      int64_t k = 0;
      while (!stop) {
        records::Attempt a;
        a.siteId = 1 + (k++ % kSites);
        a.started = a.ended = 1'700'000'000 + k;
        a.outcome = "busy";
        a.cause = "Занято";
        other->RecordAttempt(a);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
    int refreshes = 0;
    QObject::connect(&sites, &SitesWindow::refreshed, [&] { ++refreshes; });
    GapProbe probe;
    Spin(3000);
    stop = true;
    writer.join();
    state.counters["sites"] = kSites;
    state.counters["open_ms"] = double(openMs);
    state.counters["open_goal_ratio"] = double(openMs) / 300.0;
    state.counters["open_longest_gap_ms"] = double(openProbe.longest());
    state.counters["refreshes"] = refreshes;
    state.counters["refresh_longest_gap_ms"] = double(probe.longest());
    state.counters["refresh_goal_ratio"] = double(probe.longest()) / 50.0;
    main.close();
    WaitUntil([&] { return !main.isVisible(); }, 10000);
  }
  ::unsetenv("KVAROL_RECORDS");
}
BENCHMARK(SitesWindowThousandSites)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

#endif  // KVAROL_GUI_BENCH
