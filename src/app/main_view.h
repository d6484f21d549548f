// The narrow interface between the command logic and the main window.
// The Qt window implements it; tests implement it with a recorder. The
// command logic never touches widgets directly.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "exchange/wall_clock.h"

namespace kvarol {

// Menu items whose enabling the commands change.
enum class MenuItem {
  OpenData,     // "Файл-данные" / "Открыть"
  SaveDataAs,   // "Файл-данные" / "Сохранить как..."
  CloseData,    // "Файл-данные" / "Закрыть"
  OpenText,     // "Файл-текст" / "Открыть"
  SaveTextAs,   // "Файл-текст" / "Сохранить как..."
  CloseText,    // "Файл-текст" / "Закрыть"
  ReadArchive,  // "Прием" / "Архив"
  StartValues,  // "Прием" / "Текущие"
  StopValues,   // "Прием" / "Закончить"
  ShowText,     // "Вид" / "Архив-текст"
  ShowGraph,    // "Вид" / "Архив-график"
};
inline constexpr int kMenuItemCount = 11;

enum class CursorShape { Arrow, Busy };
enum class ArchiveWindow { Text, Graph };

class MainView {
 public:
  virtual ~MainView() = default;

  virtual void SetItemEnabled(MenuItem item, bool enabled) = 0;
  // Whether "Архив-текст" carries the check mark rather than "Архив-график".
  virtual bool TextViewChecked() const = 0;

  // Modal error box: caption "Ошибка", error icon, one OK button.
  virtual void ShowError(const std::string& text) = 0;
  // Modal question: caption "Подтверждение", Yes and No; true for Yes.
  virtual bool Ask(const std::string& text) = 0;

  virtual void SetStatus(const std::string& text) = 0;  // the status line
  // The two current values: flow (or volume) and level (or velocity).
  virtual void SetValueLabels(const std::string& q, const std::string& y) = 0;
  virtual void SetProgress(int position) = 0;  // the progress bar, 0..100
  virtual void SetCursor(CursorShape shape) = 0;

  // Shows the text or graph window of the loaded archive (the other one is
  // closed); CloseArchiveWindows closes both.
  virtual void ShowArchiveWindow(ArchiveWindow window) = 0;
  virtual void CloseArchiveWindows() = 0;

  // What the line allows beyond the menu items: the settings menus and the
  // modem button (off while an archive comes over a cable), the "Отмена"
  // button with Esc (while a job can be stopped), and the commands that
  // need the line to themselves ("настройка модема").
  virtual void SetLineState(bool settings, bool cancel, bool lineFree) { (void)settings, (void)cancel, (void)lineFree; }
  // "Экспорт в CSV..." of the data-file menu.
  virtual void SetExportEnabled(bool enabled) { (void)enabled; }
  // Lets the modem button up without running its click handler (auto-answer
  // could not be armed).
  virtual void ReleaseModemButton() {}
};

}  // namespace kvarol
