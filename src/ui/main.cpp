// Кварол232: reads out flowmeters and level meters over a serial port.
// Settings live in the settings file "prm" of the directory the program
// starts in; the one command-line option, --trace FILE, records a trace of
// the line from the start.
#include <QApplication>
#include <QFile>
#include <clocale>
#include <iostream>

#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/program.h"
#include "serial/com_port.h"
#include "ui/fonts.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  // Numbers in files are always written with a point, whatever the
  // locale; only the windows use the locale's separator (through QLocale).
  std::setlocale(LC_NUMERIC, "C");
  QApplication::setApplicationName(QStringLiteral("Кварол232"));
  kvarol::InstallFontSubstitutes();

  const std::string startDirectory = kvarol::CurrentDirectory();
  kvarol::PosixPortOpener opener(startDirectory);
  kvarol::QtWindowDialogs dialogs;
  kvarol::QtPrintDialogs printDialogs;
  kvarol::Program program(startDirectory, opener, dialogs, printDialogs);
  if (!program.SettingsLoad().error.empty()) std::cerr << "kvarol232: " << program.SettingsLoad().error << "\n";

  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(&program.Main(), &kvarol::MainWindow::closed, &app, &QApplication::quit,
                   Qt::QueuedConnection);
  program.Show();
  const QStringList args = QApplication::arguments();
  const qsizetype trace = args.indexOf(QStringLiteral("--trace"));
  if (trace > 0 && trace + 1 < args.size()) program.Main().StartTrace(QFile::encodeName(args[trace + 1]).toStdString());
  return app.exec();
}
