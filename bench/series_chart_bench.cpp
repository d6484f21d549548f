// The chart of a site's record ("Ряд"): a site-year of hourly records
// (8,760 slots with off, lost and empty stretches) laid out and painted
// into a 1200 x 600 image, and the window reading it from a SQLite store
// and panned by 20 drags of the mouse, with the longest pause of the
// window's thread while it loads and while it pans.
#ifdef KVAROL_GUI_BENCH

#include "app/series_chart_data.h"
#include "records/model_testing.h"

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <algorithm>
#include <chrono>
#include <random>

#include "gui/gap_probe.h"
#include "qt_application.h"
#include "gui/gui_support.h"
#include "ui/series_chart_window.h"

namespace {

using namespace kvarol;
using records::kDay;
using records::kHour;
using records::Minutes;
using records::testing::At;
using records::testing::InstrumentModel;

// The records tests' year of a flowmeter with its switch-offs and
// unwritten hours, read every morning but now and then not for three days.
InstrumentModel YearInstrument(std::vector<Minutes>& reads) {
  std::mt19937 dice(2026);
  auto between = [&](int a, int b) { return std::uniform_int_distribution<int>(a, b)(dice); };
  const InstrumentModel m = records::testing::YearWithGaps(dice);
  for (Minutes day = At("2026-01-01"); day < At("2027-01-01"); day += kDay) {
    if (between(0, 19) == 0) {
      day += 2 * kDay;
      continue;
    }
    const Minutes r = day + between(7 * 60, 11 * 60);
    if (!m.IsOff(r)) reads.push_back(r);
  }
  return m;
}

// The store with the site-year, made once for every benchmark here.
struct YearStore {
  TempDir dir;
  std::string location = dir.file("year.sqlite");
  records::Site site;
  Minutes now = At("2026-12-31T12:00");
  YearStore() {
    std::vector<Minutes> reads;
    const InstrumentModel m = YearInstrument(reads);
    auto store = records::RecordsStore::Open(location, records::OpenMode::Create);
    site.name = "Водозабор";
    store->AddSite(site);
    site = store->GetSite(site.name);
    for (Minutes r : reads) store->StoreReadout(site, m.FileAt(r), "COM1", r, r);
  }
  static YearStore& Shared() {
    static YearStore s;
    return s;
  }
};

// Lays out and paints the whole year of hourly bars into a 1200 x 600
// image, as the window paints its canvas.
void SeriesChartYearPaint(benchmark::State& state) {
  EnsureApplication();
  YearStore& y = YearStore::Shared();
  const SiteRecord record = LoadSiteRecord(*records::RecordsStore::Open(y.location), y.site, y.now);
  ChartScene scene;
  scene.data = std::make_shared<const chart::ChartData>(ChartDataOf(record, records::Table::Hourly));
  scene.view = chart::Extent(*scene.data);
  scene.title = ChartTitle(record, records::Table::Hourly, scene.view);
  QImage image(1200, 600, QImage::Format_RGB32);
  double layoutMs = 0, totalMs = 0;
  int n = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    benchmark::DoNotOptimize(chart::LayOutChart(*scene.data, scene.view, ChartPlotRect(image.rect())));
    const auto t1 = std::chrono::steady_clock::now();
    QPainter p(&image);
    DrawSeriesChart(p, image.rect(), scene);
    p.end();
    const auto t2 = std::chrono::steady_clock::now();
    layoutMs += std::chrono::duration<double, std::milli>(t1 - t0).count();
    totalMs += std::chrono::duration<double, std::milli>(t2 - t1).count();
    ++n;
  }
  state.counters["slots"] = double(scene.data->slotList.size());
  state.counters["layout_ms"] = layoutMs / n;
  state.counters["layout_and_paint_ms"] = totalMs / n;
  state.counters["goal_ratio"] = (totalMs / n) / 200.0;
}
BENCHMARK(SeriesChartYearPaint)->Unit(benchmark::kMillisecond)->UseRealTime();

// The window: the site-year read off the window's thread, then 20 drags of
// ten moves each at the pace of a mouse (16 ms apart) over the year view.
void SeriesChartWindowPan(benchmark::State& state) {
  EnsureApplication();
  YearStore& y = YearStore::Shared();
  ScriptedDialogs dialogs;
  PdfPrintDialogs prints;
  PrinterHub printers(prints);
  for (auto _ : state) {
    SeriesChartWindow window(printers, dialogs);
    window.SetClock([&] { return y.now; });
    window.resize(1280, 700);
    window.show();
    bool loaded = false;
    QObject::connect(&window, &SeriesChartWindow::loaded, [&] { loaded = true; });
    qint64 loadMs = 0, loadGap = 0;
    {
      GapProbe probe;
      window.ShowSite(y.location, y.site);
      WaitUntil([&] { return loaded; }, 60000);
      loadMs = probe.elapsed();
      loadGap = probe.longest();
    }
    window.ChooseRange(3);  // a year
    Spin(200);              // its first paint, before the pan is timed
    QWidget* canvas = window.Canvas();
    auto send = [&](QEvent::Type type, int x, Qt::MouseButtons buttons) {
      QMouseEvent e(type, QPointF(x, 200), canvas->mapToGlobal(QPointF(x, 200)),
                    type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, buttons, Qt::NoModifier);
      QCoreApplication::sendEvent(canvas, &e);
    };
    GapProbe probe;
    for (int drag = 0; drag < 20; ++drag) {
      const int dir = drag % 2 == 0 ? 1 : -1;  // to and fro, so the view never sticks at an end
      send(QEvent::MouseButtonPress, 600, Qt::LeftButton);
      for (int k = 1; k <= 10; ++k) {
        send(QEvent::MouseMove, 600 + dir * 30 * k, Qt::LeftButton);
        Spin(16);
      }
      send(QEvent::MouseButtonRelease, 600 + dir * 300, Qt::NoButton);
    }
    state.counters["canvas_width"] = canvas->width();
    state.counters["load_ms"] = double(loadMs);
    state.counters["load_longest_gap_ms"] = double(loadGap);
    state.counters["pan_longest_gap_ms"] = double(probe.longest());
    state.counters["pan_ms"] = double(probe.elapsed());
  }
}
BENCHMARK(SeriesChartWindowPan)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

#endif  // KVAROL_GUI_BENCH
