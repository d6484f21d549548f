// Кварол232: reads out flowmeters and level meters over a serial port.
// No command-line arguments, no environment settings: everything lives in
// the settings file "prm" of the directory the program starts in.
#include <QApplication>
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
  const auto started = kvarol::Program::Start(startDirectory, opener, dialogs, printDialogs);
  if (!started) return 1;
  kvarol::Program& program = *started;
  if (!program.SettingsLoad().error.empty()) std::cerr << "kvarol232: " << program.SettingsLoad().error << "\n";

  QApplication::setQuitOnLastWindowClosed(false);
  QObject::connect(&program.Main(), &kvarol::MainWindow::closed, &app, &QApplication::quit,
                   Qt::QueuedConnection);
  program.Show();
  return app.exec();
}
