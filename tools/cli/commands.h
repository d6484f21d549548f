// Subcommands of kvarol232-cli. Each lives in its own file and registers
// itself on the application; its callback leaves the process exit status
// in `status`. Add a new subcommand by declaring its Register function
// here and calling it from main.cpp.
#pragma once

#include <CLI/CLI.hpp>
#include <string>
#include <utility>
#include <vector>

#include "exit_status.h"

namespace kvarol::cli {

// A file a command reads or writes, with the option that named it.
struct NamedPath {
  std::string what;  // "-o", "--report", "file", …
  std::string path;  // empty: not given
};

// The one check of a command's files before it touches any of them (and
// before any port is opened): every output differs from every input and
// from every other output (the same path after links are followed, or the
// same device and inode, counts as the same), is a regular file or none
// yet, and its folder takes new files. Prints what is wrong, naming both
// paths of a clash, and returns kExitUsage (a clash) or kExitFile; else
// kExitOk.
int CheckPaths(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs);

// Flushes standard output; when a write to it failed (a full disk, a
// closed pipe) says so on standard error, naming `what` was being written,
// and returns true.
bool StandardOutputFailed(const char* what);
// The message of a failed write to standard output found earlier, with the
// errno it failed with.
void ReportOutputFailure(const char* what, int err);

// `report --kind K FILE.dat [-o REPORT.txt] [--json TABLES.json]`.
void RegisterReportCommand(CLI::App& app, int& status);
// `csv --kind K FILE.dat [-o OUT.csv] [--table T] [--excel]`.
void RegisterCsvCommand(CLI::App& app, int& status);

// `read --kind K --port PORT -o FILE.dat [--report REPORT.txt]`.
void RegisterReadCommand(CLI::App& app, int& status);
// `values --kind K --port PORT [--count N]`.
void RegisterValuesCommand(CLI::App& app, int& status);

// `sites add|edit|remove|list|status|attempts|import|export` (docs/records.md, docs/polling.md).
void RegisterSitesCommand(CLI::App& app, int& status);
// `records import|series|gaps` (docs/records.md).
void RegisterRecordsCommand(CLI::App& app, int& status);
// poll: the unattended poller (poll_cmd.cpp).
void RegisterPollCommand(CLI::App& app, int& status);
// `pollers [--json] [--check]`: the pollers and their lines (pollers_cmd.cpp).
void RegisterPollersCommand(CLI::App& app, int& status);

}  // namespace kvarol::cli
