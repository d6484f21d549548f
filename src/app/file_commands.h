// The commands of the menus "Файл-данные" and "Файл-текст": open, save
// under a new name and close a data file or a report text file. The rest
// of the program only ever works on the two working files; these commands
// copy a chosen file over a working file, copy a working file to a chosen
// name, or delete the working files.
//
// Every command takes the path that its file dialog returned; an empty
// path means the dialog was cancelled and changes nothing.
#pragma once

#include <string>

#include "app/main_view.h"
#include "app/run_state.h"

namespace kvarol {

namespace file_msg {
inline constexpr const char* kNoMemory = "Мало памяти";
inline constexpr const char* kBadFile = "Ошибка при выборе файла";
inline constexpr const char* kNoReport = "Для выбранного прибора отчет не составляется";
inline constexpr const char* kWorkingFile = "Нельзя сохранить файл поверх рабочего файла программы";
}  // namespace file_msg

// Copies `source` to `target` so that `target` holds either its old content
// or the whole new one: the bytes go to a temporary file beside the target,
// which then replaces it. Returns an empty string on success, else the
// system's error text naming the file.
std::string CopyFileReplacing(const std::string& source, const std::string& target);

// Whether two paths name the same file (an existing file reached through
// another spelling or a link counts as the same).
bool SameFile(const std::string& a, const std::string& b);

class FileCommands {
 public:
  FileCommands(RunState& state, MainView& view) : state_(state), view_(view) {}

  void OpenDItemClick(const std::string& path);
  void SaveAsDItemClick(const std::string& path);
  void CloseDItemClick();
  void OpenTItemClick(const std::string& path);
  void SaveAsTItemClick(const std::string& path);
  void CloseTItemClick();

 private:
  void ReleaseArchive();
  // Deletes a working file. A file that is already gone counts as deleted
  // (closing must never get stuck on it); any other failure is shown with
  // the system's error text and returns false.
  bool DeleteWorkingFile(const std::string& path);
  // Copies a working file to the chosen name; false after a message.
  bool SaveCopy(const std::string& workingFile, const std::string& target);
  void DeleteQuietly(const std::string& path);
  void EnableIdleMenus();

  RunState& state_;
  MainView& view_;
};

}  // namespace kvarol
