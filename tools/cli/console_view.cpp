#include "console_view.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include "serial/com_port.h"

namespace kvarol::cli {

int ExitStatusForMessage(const std::string& text) {
  struct Row { const char* prefix; int status; };
  static const Row rows[] = {
      {"Ошибка при попытке открыть порт", kExitOpenPort},
      {"Не удается очистить буфер приема порта", kExitPurge},
      {"Ошибка при попытке перeдать символ", kExitSend},
      {"Ошибка при попытке принять символ", kExitReceive},
      {"Данные через выбранный порт не поступают", kExitNoData},
      {"Принятые данные искажены", kExitCorrupt},
      {"Мало памяти", kExitNoMemory},
      {"Ошибка размера блока данных", kExitBlockSize},
      {"Обрыв связи", kExitCarrierLost},
      {"Данные от удаленного модема не поступают", kExitRemoteSilent},
  };
  for (const Row& r : rows)
    if (text.rfind(r.prefix, 0) == 0) return r.status;
  return 2;
}

ConsoleView::ConsoleView(bool showProgress) : showProgress_(showProgress && ::isatty(2)) {}

void ConsoleView::ShowError(const std::string& text) {
  if (drawn_ >= 0) {
    std::cerr << "\n";
    drawn_ = -1;
  }
  errors.push_back(text);
  std::cerr << "Ошибка: " << text << std::endl;
}

bool ConsoleView::Ask(const std::string& text) {
  std::cerr << "Подтверждение: " << text << (answer ? " — да" : " — нет") << std::endl;
  return answer;
}

void ConsoleView::SetStatus(const std::string& text) {
  if (!text.empty()) std::cerr << text << std::endl;
}

void ConsoleView::SetValueLabels(const std::string& newQ, const std::string& newY) {
  q = newQ;
  y = newY;
}

void ConsoleView::SetProgress(int position) {
  progress = position;
  if (!showProgress_) return;
  int shownPos = position > 100 ? 100 : position;
  if (position == 0 && drawn_ >= 0) {
    std::fputs("\r\033[K", stderr);
    drawn_ = -1;
    return;
  }
  if (shownPos == drawn_) return;
  drawn_ = shownPos;
  int filled = shownPos / 2;
  std::string bar(size_t(filled), '#');
  bar.append(size_t(50 - filled), '.');
  std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), shownPos);
  std::fflush(stderr);
}

void ConsoleView::SetTimerEnabled(TimerId timer, bool on) {
  (timer == TimerId::Values ? valuesTimer : modemTimer) = on;
}

OpenResult DeviceOpener::Open(int, uint32_t baud) {
  OpenResult r = OpenDevice(device_, baud);
  if (r.status == OpenStatus::Ok && timeoutMs_ > 0 && !r.port->SetReadTimeout(timeoutMs_)) r.status = OpenStatus::TimeoutsFailed;
  return r;
}

}  // namespace kvarol::cli
