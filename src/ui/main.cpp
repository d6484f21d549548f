// Кварол232: reads out flowmeters and level meters over a serial port.
// Settings live in the settings file "prm" of the directory the program
// starts in; the command-line options are --help, --version and
// --trace FILE, which records a trace of the line from the start.
#include <QApplication>
#include <QFile>
#include <clocale>
#include <cstring>
#include <iostream>

#include "ui/dialogs.h"
#include "ui/main_window.h"
#include "ui/program.h"
#include "serial/com_port.h"
#include "ui/fonts.h"
#include "kvarol_version.h"

namespace {

constexpr char kUsage[] =
    "Кварол232: считывание архивов и текущих значений расходомеров и уровнемеров\n"
    "через последовательный порт или пару модемов.\n"
    "\n"
    "Usage: kvarol232 [--help | --version | --trace FILE]\n"
    "\n"
    "Программа открывает окно. Настройки\n"
    "хранятся в файле \"prm\" каталога, из которого она запущена; там же\n"
    "лежат рабочие файлы \"temp.dat\" и \"temp.txt\" и карта портов \"ports\".\n"
    "\n"
    "Options:\n"
    "  -h,--help   показать эту справку\n"
    "  --version   показать версию программы\n"
    "  --trace FILE  записывать журнал обмена по линии в файл FILE\n";

}  // namespace

int main(int argc, char** argv) {
  // Answered before any window system is needed.
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--version") == 0) {
      std::cout << "kvarol232 " KVAROL_VERSION "\n";
      return 0;
    }
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::cout << kUsage;
      return 0;
    }
  }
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
  const QStringList args = QApplication::arguments();
  const qsizetype trace = args.indexOf(QStringLiteral("--trace"));
  if (trace > 0 && trace + 1 < args.size()) program.Main().StartTrace(QFile::encodeName(args[trace + 1]).toStdString());
  return app.exec();
}
