// kvarol232-cli: the program's headless functions from the command line.
#include <csignal>
#include <cstdio>
#include <iostream>

#include "commands.h"
#include "kvarol_version.h"

int main(int argc, char** argv) {
  // A closed pipe on standard output is a failed write that the commands
  // report, not a signal that ends the process unannounced.
  std::signal(SIGPIPE, SIG_IGN);
  CLI::App app{"Кварол232: работа с архивами приборов из командной строки"};
  app.set_version_flag("--version", "kvarol232-cli " KVAROL_VERSION, "показать версию программы");
  app.set_help_all_flag("--help-all", "справка по всем подкомандам");
  app.require_subcommand(1);
  int status = kvarol::cli::kExitOk;
  kvarol::cli::RegisterReportCommand(app, status);
  kvarol::cli::RegisterCsvCommand(app, status);
  kvarol::cli::RegisterReadCommand(app, status);
  kvarol::cli::RegisterValuesCommand(app, status);
  kvarol::cli::RegisterSitesCommand(app, status);
  kvarol::cli::RegisterRecordsCommand(app, status);
  kvarol::cli::RegisterPollCommand(app, status);
  kvarol::cli::RegisterPollersCommand(app, status);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    std::cerr << "Ошибка в командной строке: " << e.what() << "\n"
              << "Подробнее: " << (argc > 0 ? argv[0] : "kvarol232-cli") << " --help\n";
    return kvarol::cli::kExitUsage;
  }
  return status;
}
