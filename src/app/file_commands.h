// The commands of the menus "Файл-данные" and "Файл-текст": open, save
// under a new name and close a data file or a report text file. The rest
// of the program only ever works on the two working files; these commands
// copy a chosen file over a working file, copy a working file to a chosen
// name, or delete the working files.
//
// Every command takes the path that its file dialog returned; an empty
// path means the dialog was cancelled and changes nothing.
#pragma once

#include <functional>
#include <string>

#include "app/main_view.h"
#include "app/messages.h"
#include "app/menu_rules.h"
#include "app/run_state.h"

namespace kvarol {

// The largest text file the text window opens.
inline constexpr size_t kTextFileLimit = 16u << 20;

// Copies `source` (a regular file of at most `limit` bytes) to `target` so
// that `target` holds either its old content or the whole new one: the
// bytes go to a temporary file beside the target, which then replaces it.
// Returns an empty string on success, else the system's error text naming
// the file.
std::string CopyFileReplacing(const std::string& source, const std::string& target, size_t limit = kTextFileLimit);

// Whether two paths name the same file (an existing file reached through
// another spelling or a link counts as the same).
bool SameFile(const std::string& a, const std::string& b);

class FileCommands {
 public:
  // `changed` hears what each command did to the working files (the menu
  // follows from it).
  FileCommands(RunState& state, MainView& view, std::function<void(FileChange)> changed)
      : state_(state), view_(view), changed_(std::move(changed)) {}

  void OpenDataFile(const std::string& path);
  void SaveDataFileAs(const std::string& path);
  void CloseDataFile();
  void OpenTextFile(const std::string& path);
  void SaveTextFileAs(const std::string& path);
  void CloseTextFile();

 private:
  void ReleaseArchive();
  // Deletes a working file. A file that is already gone counts as deleted
  // (closing must never get stuck on it); any other failure is shown with
  // the system's error text and returns false.
  bool DeleteWorkingFile(const std::string& path);
  // Copies a working file to the chosen name; false after a message.
  bool SaveCopy(const std::string& workingFile, const std::string& target);
  void DeleteQuietly(const std::string& path);
  void Changed(FileChange change);

  RunState& state_;
  MainView& view_;
  std::function<void(FileChange)> changed_;
};

}  // namespace kvarol
