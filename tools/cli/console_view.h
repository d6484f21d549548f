// The window's side of the command logic on a terminal: errors go to
// standard error, the progress bar is drawn on standard error when that is
// a terminal, and the labels are kept for the caller to print.
#pragma once

#include <string>
#include <vector>

#include "app/main_view.h"
#include "serial/port.h"

namespace kvarol::cli {

// Exit statuses of the exchange subcommands, one per failure.
inline constexpr int kExitOpenPort = 10;      // "Ошибка при попытке открыть порт"
inline constexpr int kExitPurge = 11;         // "Не удается очистить буфер приема порта"
inline constexpr int kExitSend = 12;          // "Ошибка при попытке перeдать символ"
inline constexpr int kExitReceive = 13;       // "Ошибка при попытке принять символ"
inline constexpr int kExitNoData = 14;        // "Данные через выбранный порт не поступают"
inline constexpr int kExitCorrupt = 15;       // "Принятые данные искажены"
inline constexpr int kExitNoMemory = 16;      // "Мало памяти"
inline constexpr int kExitBlockSize = 17;     // "Ошибка размера блока данных"
inline constexpr int kExitCarrierLost = 18;   // "Обрыв связи"
inline constexpr int kExitRemoteSilent = 19;  // "Данные от удаленного модема не поступают"
inline constexpr int kExitInterrupted = 20;   // stopped by the operator (Ctrl+C)

// The exit status for an error text of the command logic; kExitFile for a
// file error (a system error text).
int ExitStatusForMessage(const std::string& text);

class ConsoleView : public MainView {
 public:
  explicit ConsoleView(bool showProgress);

  void SetItemEnabled(MenuItem, bool) override {}
  bool TextViewChecked() const override { return true; }
  void ShowError(const std::string& text) override;
  bool Ask(const std::string& text) override;
  void SetStatus(const std::string& text) override;
  void SetValueLabels(const std::string& q, const std::string& y) override;
  void SetProgress(int position) override;
  void SetCursor(CursorShape) override {}
  void SetTimerEnabled(TimerId timer, bool on) override;
  void ShowArchiveWindow(ArchiveWindow) override { shown = true; }
  void CloseArchiveWindows() override {}
  void Repaint() override {}

  std::vector<std::string> errors;
  bool shown = false;
  bool valuesTimer = false;
  bool modemTimer = false;
  int progress = 0;
  std::string q, y;
  int framesShown = 0;
  // Answer given to every question (the tool runs unattended).
  bool answer = false;

 private:
  bool showProgress_;
  int drawn_ = -1;
};

// Opens one device path whatever port number is asked for; an optional
// read time-out replaces the usual 3000 ms (for tests and slow links).
class DeviceOpener : public PortOpener {
 public:
  DeviceOpener(std::string device, int readTimeoutMs) : device_(std::move(device)), timeoutMs_(readTimeoutMs) {}
  OpenResult Open(int portNumber, uint32_t baud) override;

 private:
  std::string device_;
  int timeoutMs_;
};

}  // namespace kvarol::cli
