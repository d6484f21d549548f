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
    main.close();
  }
  QDir(QString::fromStdString(start)).removeRecursively();
  return ok ? 0 : 1;
}
