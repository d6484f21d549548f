/*
 * Puts a command's messages, questions, progress and value lines on the terminal. drawn_ holds the
 * percentage of the bar now on standard error, or -1 for none, and the messages there end that
 * line first. SetProgress also keeps the position for the third column of the next value line.
 */
#include "console_view.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "commands.h"
#include "serial/com_port.h"

namespace kvarol::cli {

ConsoleView::ConsoleView(bool showProgress, bool printValues, int yes)
    : showProgress_(showProgress && ::isatty(2)), printValues_(printValues), yes_(yes) {}

void ConsoleView::EndProgressLine() {
  if (drawn_ >= 0) {
    std::cerr << "\n";
    drawn_ = -1;
  }
}

void ConsoleView::ShowError(const std::string& text) {
  EndProgressLine();
  std::cerr << "Ошибка: " << text << std::endl;
}

// Each "yes" uses up one of yes_: from 2, two questions get "yes" and the rest "no".
bool ConsoleView::Ask(const std::string& text) {
  const bool answer = yes_ > 0;
  if (yes_ > 0) --yes_;
  EndProgressLine();
  std::cerr << "Подтверждение: " << text << (answer ? " — да" : " — нет") << std::endl;
  return answer;
}

void ConsoleView::SetStatus(const std::string& text) {
  if (text.empty()) return;
  EndProgressLine();
  std::cerr << text << std::endl;
}

void ConsoleView::SetValueLabels(const std::string& q, const std::string& y) {
  if (!printValues_ || y.empty()) return;
  if (valuesLimit > 0 && valuesShown >= valuesLimit) return;
  if (outputFailed) return;
  // endl flushes each line, so a failed write shows at once, with errno still its own.
  std::cout << q << '\t' << y << '\t' << progress_ << std::endl;
  if (!std::cout) {
    outputFailed = true;
    outputError = errno;
    return;
  }
  ++valuesShown;
}

void ConsoleView::SetProgress(int position) {
  progress_ = position;
  if (!showProgress_ || printValues_) return;
  const int shownPos = position > 100 ? 100 : position;
  if (position == 0 && drawn_ >= 0) {
    std::fputs("\r\033[K", stderr);
    drawn_ = -1;
    return;
  }
  if (shownPos == drawn_) return;
  drawn_ = shownPos;
  // One mark stands for two percent: 75 gives 37 marks and 13 dots.
  const int filled = shownPos / 2;
  std::string bar(size_t(filled), '#');
  bar.append(size_t(50 - filled), '.');
  std::fprintf(stderr, "\r[%s] %3d%%", bar.c_str(), shownPos);
  std::fflush(stderr);
}

}  // namespace kvarol::cli
