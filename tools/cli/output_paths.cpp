/*
 * Guards a command's files and its standard output. CheckPaths belongs before the first write, as
 * its messages promise that nothing was written; StandardOutputFailed belongs after the last one.
 */
#include <cerrno>
#include <iostream>

#include "app/file_commands.h"
#include "app/messages.h"
#include "commands.h"
#include "files/file_io.h"

namespace kvarol::cli {

namespace {

std::string Quoted(const std::string& path) { return "«" + ShortForMessage(path) + "»"; }

}  // namespace

int CheckPaths(const std::vector<NamedPath>& inputs, const std::vector<NamedPath>& outputs) {
  std::vector<NamedPath> all;
  for (const NamedPath& p : outputs)
    if (!p.path.empty()) all.push_back(p);
  // Outputs come first in the list, so an index below this count is an output. With two outputs
  // and one input the pairs are 0-1, 0-2 and 1-2; two inputs may name the same file.
  const size_t outputCount = all.size();
  for (const NamedPath& p : inputs)
    if (!p.path.empty()) all.push_back(p);
  // Every output against every other output and every input.
  for (size_t i = 0; i < outputCount; ++i) {
    for (size_t j = i + 1; j < all.size(); ++j) {
      if (!SameFile(all[i].path, all[j].path)) continue;
      std::cerr << "Ошибка: " << all[i].what << " " << Quoted(all[i].path) << " и " << all[j].what << " "
                << Quoted(all[j].path) << " называют один и тот же файл; ничего не записано" << std::endl;
      return kExitUsage;
    }
  }
  for (size_t i = 0; i < outputCount; ++i) {
    std::string where;
    if (const int err = OutputTargetProblem(all[i].path, where)) {
      std::cerr << "Ошибка: " << all[i].what << " " << Quoted(all[i].path) << ": ";
      // The folder is named only when the trouble lies there and not in the path itself.
      if (where != all[i].path) std::cerr << "папка " << Quoted(where) << ": ";
      std::cerr << SystemErrorText(err) << "; ничего не записано" << std::endl;
      return kExitFile;
    }
  }
  return kExitOk;
}

void ReportOutputFailure(const char* what, int err) {
  // An err of 0 would print as success, so it becomes a general I/O error.
  std::cerr << "Ошибка: не удается вывести " << what << " на стандартный вывод: " << SystemErrorText(err ? err : EIO)
            << std::endl;
}

bool StandardOutputFailed(const char* what) {
  // Buffered text can still fail on its way out, so the stream is tested after the flush.
  std::cout.flush();
  if (std::cout) return false;
  ReportOutputFailure(what, errno);
  return true;
}

}  // namespace kvarol::cli
