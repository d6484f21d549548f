/*
 * Keeps copies of readouts as uniquely named files and stores the switch for doing so.
 * KeepInHistory writes the data and the optional report to temporary files, links them under the
 * first stem free for both, then syncs the folder; a failure at any of these stages returns with
 * the reason in `error`. KeepInHistory does not consult the switch itself, so that is up to its
 * caller.
 */
#include "app/readout_history.h"
#include "app/messages.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <tuple>
#include <vector>

#include "files/file_io.h"

namespace kvarol {
namespace {

std::string Failed(const char* what, const std::string& path, int err) {
  return std::string(what) + " " + path + ": " + SystemErrorText(err);
}

std::string Home() {
  const char* home = std::getenv("HOME");
  return home && *home ? home : "";
}

}  // namespace

std::string HistoryFolder() {
  // Taken as it stands, relative or not; an empty variable counts as unset.
  if (const char* dir = std::getenv("KVAROL_HISTORY_DIR"); dir && *dir) return dir;
  // A relative XDG_DATA_HOME is passed over and the home directory tried instead.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && data[0] == '/')
    return std::string(data) + "/kvarol232/archives";
  const std::string home = Home();
  return home.empty() ? "" : home + "/.local/share/kvarol232/archives";
}

// For 7:08:09, kind 2 and n 3 the name ends in "_070809_kind2-3"; n 1 adds no suffix. The zero
// padding makes names sort by time.
std::string HistoryStem(const LocalTime& at, int kind, int n) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d_%02d%02d%02d_kind%d", at.year, at.month, at.day, at.hour, at.minute,
                at.second, kind);
  std::string stem = buf;
  if (n > 1) stem += "-" + std::to_string(n);
  return stem;
}

HistoryWrite KeepInHistory(const std::string& folder, const LocalTime& at, int kind, std::string_view data,
                           std::optional<std::string_view> report) {
  HistoryWrite w;
  if (folder.empty()) {
    w.error = "не задана папка истории (нет домашнего каталога)";
    return w;
  }
  std::error_code ec;
  // The error_code overload reports a failure in `ec` instead of throwing; a folder that already
  // exists is no error.
  std::filesystem::create_directories(folder, ec);
  if (ec) {
    w.error = Failed("не удается создать папку", folder, ec.value());
    return w;
  }
  // Both files are written whole and synced under temporary names first.
  TemporaryFile dat, txt;
  const std::string first = folder + "/" + HistoryStem(at, kind);
  for (auto [file, content, target] : {std::tuple{&dat, std::optional(data), first + ".dat"},
                                       std::tuple{&txt, report, first + ".txt"}}) {
    // Without a report the second entry is empty, so no .txt is made.
    if (!content) continue;
    if (const int err = file->Create(target)) {
      w.error = Failed("не удается создать файл в папке", folder, err);
      return w;
    }
    if (const int err = file->WriteSynced(*content)) {
      w.error = Failed("не удается записать файл", file->path(), err);
      return w;
    }
  }
  // A link never replaces a file: a name taken (by an earlier readout of the
  // same second, or by another program at this moment) moves on to the next.
  for (int n = 1; n < 1000; ++n) {
    const std::string stem = folder + "/" + HistoryStem(at, kind, n);
    const std::string datPath = stem + ".dat";
    if (::link(dat.path().c_str(), datPath.c_str()) != 0) {
      if (errno == EEXIST) continue;
      w.error = Failed("не удается создать файл", datPath, errno);
      return w;
    }
    // The pair shares one number: with "_kind1.txt" taken but "_kind1.dat" free, the new .dat link
    // is removed again and both files become "_kind1-2".
    if (report) {
      const std::string txtPath = stem + ".txt";
      if (::link(txt.path().c_str(), txtPath.c_str()) != 0) {
        // Saved before unlink, which may overwrite errno.
        const int err = errno;
        ::unlink(datPath.c_str());
        if (err == EEXIST) continue;
        w.error = Failed("не удается создать файл", txtPath, err);
        return w;
      }
      w.reportPath = txtPath;
    }
    w.dataPath = datPath;
    break;
  }
  // Still empty only when all 999 names were taken, since other link errors have returned already.
  if (w.dataPath.empty()) {
    w.error = Failed("не удается создать файл", folder + "/" + HistoryStem(at, kind) + ".dat", EEXIST);
    return w;
  }
  // The names themselves are on disk only once the folder is synced.
  const int dirFd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirFd < 0 || ::fsync(dirFd) != 0) {
    // dataPath is already set here, so after a failed sync the caller gets both an error and the
    // names of the files made.
    const int err = errno;
    if (dirFd >= 0) ::close(dirFd);
    // Whatever is there is whole; it is the durability that is not sure.
    w.error = Failed("не удается записать папку", folder, err);
    return w;
  }
  ::close(dirFd);
  return w;
}

bool LoadHistorySetting(const std::string& startDirectory) {
  std::string text;
  if (!ReadFileBounded(startDirectory + "/" + kExtraSettingsFileName, 4096, text)) return true;
  size_t start = 0;
  // The last matching line wins and other lines are ignored. A final line without a newline still
  // counts, because `end` then becomes the text size.
  bool on = true;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    // Accepts CR LF line ends; with the CR left on, neither comparison below would match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line == "history=off") on = false;
    if (line == "history=on") on = true;
    start = end + 1;
  }
  return on;
}

std::string SaveHistorySetting(const std::string& startDirectory, bool on) {
  const std::string path = startDirectory + "/" + kExtraSettingsFileName;
  struct stat st;
  // A missing file already reads as on, so there is nothing to write.
  if (on && ::stat(path.c_str(), &st) != 0) return {};
  return CauseText(WriteFileAtomically(path, on ? "history=on\n" : "history=off\n"));
}

}  // namespace kvarol
