// The readout history: every archive received completely is also kept,
// with its report, in a folder of the user's data, so that a readout is
// never lost when the working files go at exit. Files are named after the
// local time of the readout, "YYYY-MM-DD_HHMMSS_kindK.dat" and ".txt"
// beside it ("…_kindK-2.dat", "-3", … when a name is taken), and are
// written durably under a temporary name, then linked to their final name,
// which never replaces a file: two programs never take the same name and
// a crash never leaves a half-written file in the folder.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "exchange/wall_clock.h"

namespace kvarol {

// KVAROL_HISTORY_DIR when set, else $XDG_DATA_HOME/kvarol232/archives
// (an absolute XDG_DATA_HOME only), else ~/.local/share/kvarol232/archives.
// Empty when there is no home to put it in.
std::string HistoryFolder();

// "YYYY-MM-DD_HHMMSS_kindK" and, for n > 1, "-n".
std::string HistoryStem(const LocalTime& at, int kind, int n = 1);

struct HistoryWrite {
  std::string error;  // empty when kept; else what failed, in Russian
  std::string dataPath, reportPath;  // the files made (reportPath empty without a report)
  bool ok() const { return error.empty(); }
};

// Keeps the data file and, when there is one, its report in `folder`
// (created when missing). Everything is on disk when it returns.
HistoryWrite KeepInHistory(const std::string& folder, const LocalTime& at, int kind, std::string_view data,
                           std::optional<std::string_view> report);

// The window's switch of the history, stored beside "prm" in the start
// directory as "prm.ext" (lines "key=value"; "prm" itself keeps its 48
// bytes). Missing or unreadable: on.
inline constexpr const char* kExtraSettingsFileName = "prm.ext";
bool LoadHistorySetting(const std::string& startDirectory);
// Writes the switch; a file is only made when the history is off (or one
// exists already), so a start directory of the defaults stays as it was.
// Returns an empty string or the reason of a failure.
std::string SaveHistorySetting(const std::string& startDirectory, bool on);

}  // namespace kvarol
