// kvarol232-screenshots OUT_DIR: pictures of the window program for the
// README: the main window, the text window with a flowmeter report, the
// bar charts and a portable flowmeter series. The archives are made up by
// the archive builder; the files go through the program's own commands.
#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QWidget>
#include <clocale>
#include <cstdlib>
#include <deque>
#include <functional>
#include <unistd.h>
#include <fstream>
#include <iostream>

#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/program.h"
#include "simkit/archive_builder.h"
#include "archive/value_format.h"
#include "serial/com_port.h"
#include "ui/fonts.h"
#include "ui/archive_graph_window.h"
#include "ui/report_text_window.h"
#include "ui/series_chart_window.h"
#include "ui/sites_window.h"
#include "poll/poll_clock.h"
#include "records/records_store.h"
#include "simkit/instrument_model.h"

namespace {

using namespace kvarol;

// Answers the open dialogs from a list; every message goes to stderr.
class ListedDialogs : public WindowDialogs {
 public:
  void Error(QWidget*, const QString& text) override { std::cerr << "error: " << text.toStdString() << "\n"; }
  bool Question(QWidget*, const QString&) override { return false; }
  std::string ChooseFile(FileDialogKind, QWidget*) override {
    if (files.empty()) return {};
    std::string f = files.front();
    files.pop_front();
    return f;
  }
  std::optional<std::string> ChooseDevice(int, const QStringList&, const QString&, QWidget*) override {
    return std::nullopt;
  }
  std::deque<std::string> files;
};

class NoPrinter : public PrintDialogs {
 public:
  bool PrinterSetup(QPrinter&, QWidget*) override { return false; }
  bool Print(QPrinter&, QWidget*) override { return false; }
};

bool Save(QWidget& w, const QString& dir, const char* name) {
  QApplication::processEvents();
  const QString path = dir + "/" + name;
  if (!w.grab().save(path)) {
    std::cerr << "cannot write " << path.toStdString() << "\n";
    return false;
  }
  std::cout << path.toStdString() << "\n";
  return true;
}

std::string WriteArchive(const std::string& dir, const char* name, int kind, uint32_t seed) {
  auto bytes = MakeRealisticArchive(kind, seed).DirectFile();
  const std::string path = dir + "/" + name;
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  return path;
}

// Turns the event loop until `done` holds (at most ten seconds).
bool WaitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 1000 && !done(); ++i) {
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    ::usleep(10000);
  }
  return done();
}

// Records of a dozen sites as an operator finds them in the morning: most
// read in the night, one past its deadline, one failing, one near its
// deadline, one new, one switched off; the first with a year of readouts.
void FillRecords(const std::string& location) {
  using records::kDay;
  using records::kHour;
  using records::Minutes;
  auto store = records::RecordsStore::Open(location, records::OpenMode::Create);
  const Minutes now = records::MinutesOf(poll::LocalSecondsNow());
  const Minutes today = now / kDay * kDay;
  struct Made {
    const char* name;
    int kind;
    const char* port;
    Minutes lastRead;  // 0: never
    int failures;
    bool enabled;
  };
  const Made made[] = {
      {"Водозабор №1", 1, "tcp://10.20.0.11:4001", today + 2 * kHour, 0, true},
      {"Котельная Северная", 3, "/dev/ttyUSB0", now - 30 * kHour, 3, true},
      {"Насосная станция 3", 1, "COM3", today + 1 * kHour, 2, true},
      {"Школа №12", 5, "tcp://10.20.0.14:4001", now - 20 * kHour, 0, true},
      {"КНС-5", 1, "rfc2217://10.20.0.15:2217", 0, 0, true},
      {"Больница", 3, "COM4", now - 10 * kDay, 0, false},
      {"Очистные", 1, "tcp://10.20.0.17:4001", today + 3 * kHour, 0, true},
      {"Микрорайон Южный", 3, "tcp://10.20.0.18:4001", today + 90, 0, true},
      {"Рынок", 1, "tcp://10.20.0.19:4001", today + 150, 0, true},
  };
  for (const Made& m : made) {
    records::Site site;
    site.name = m.name;
    site.kind = m.kind;
    site.port = m.port;
    site.enabled = m.enabled;
    store->AddSite(site);
    site = store->GetSite(m.name);
    sim::InstrumentModel model;
    model.kind = m.kind;
    model.installed = now - 400 * kDay;
    model.offs = {{now - 200 * kDay, now - 197 * kDay}, {now - 40 * kDay - 5 * kHour, now - 40 * kDay}};
    if (m.lastRead == 0) continue;
    // The first site read every morning for a year (now and then not for
    // three days: lost hours), the others once.
    std::vector<Minutes> reads{m.lastRead};
    if (&m == &made[0]) {
      reads.clear();
      for (Minutes day = today - 365 * kDay; day <= today; day += kDay)
        if ((day / kDay) % 23 != 0) reads.push_back(day + 2 * kHour);
    }
    for (Minutes r : reads) store->StoreReadout(site, model.FileAt(r), m.port, r, r);
    for (int k = 0; k < m.failures; ++k) {
      records::Attempt a;
      a.siteId = site.id;
      a.line = m.port;
      a.poller = "kvarol";
      a.started = (now - (m.failures - k) * 40) * 60;
      a.ended = a.started + 45;
      a.outcome = "no_data";
      a.cause = "Нет данных от прибора";
      store->RecordAttempt(a);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  InstallFontSubstitutes();
  if (argc != 2) {
    std::cerr << "usage: kvarol232-screenshots OUT_DIR\n";
    return 2;
  }
  const QString out = QString::fromLocal8Bit(argv[1]);
  QDir().mkpath(out);

  char tmpl[] = "/tmp/kvarol-shots-XXXXXX";
  if (!::mkdtemp(tmpl)) return 1;
  const std::string start = tmpl;
  const std::string flowmeter = WriteArchive(start, "flowmeter.dat", 3, 11);
  const std::string portable = WriteArchive(start, "portable.dat", 4, 5);
  const std::string records = start + "/records.sqlite";
  FillRecords(records);
  ::setenv("KVAROL_RECORDS", records.c_str(), 1);

  PosixPortOpener opener(start);
  ListedDialogs dialogs;
  NoPrinter printer;
  bool ok = true;
  {
    Program program(start, opener, dialogs, printer);
    program.Show();
    MainWindow& main = program.Main();

    // The main window as the current values show: a flowmeter at 56.25 m3/h.
    ValueDisplay values = ComputeValueDisplay(3, 1.5f, 56.25f, 112.5f, 3.0f, true, main.DecimalSeparator());
    main.SetValueLabels(values.q, values.y);
    main.SetProgress(values.progress);
    ok &= Save(main, out, "main-window.png");
    main.SetValueLabels("", "");
    main.SetProgress(0);

    dialogs.files = {flowmeter};
    main.Item(MenuItem::OpenData)->trigger();
    ok &= Save(program.Text(), out, "text-window.png");
    main.Item(MenuItem::ShowGraph)->trigger();
    ok &= Save(program.Graph(), out, "graph-bars.png");
    main.Item(MenuItem::CloseData)->trigger();

    main.InstrumentItem(4)->trigger();
    dialogs.files = {portable};
    main.Item(MenuItem::OpenData)->trigger();
    ok &= Save(program.Graph(), out, "graph-series.png");

    // The sites window and a site's record.
    main.ShowSites();
    SitesWindow& sites = *main.Sites();
    sites.resize(1560, 320);
    ok &= WaitFor([&] { return sites.Model().AllCount() > 0; });
    ok &= Save(sites, out, "sites-window.png");
    sites.SelectSite("Водозабор №1");
    sites.OpenChart();
    SeriesChartWindow* chart = sites.Chart();
    ok &= chart && WaitFor([&] { return !chart->Loading(); });
    if (chart) {
      chart->resize(1000, 520);
      chart->ChooseRange(1);  // a week
      ok &= Save(*chart, out, "chart-window.png");
    }
    main.close();
  }
  QDir(QString::fromStdString(start)).removeRecursively();
  return ok ? 0 : 1;
}
