// The benchmarks of the window program paint on Qt's offscreen platform
// (unless a display is asked for): one application for them all.
#pragma once

#include <QApplication>

namespace kvarol {

inline void EnsureApplication() {
  static int argc = 1;
  static char name[] = "kvarol_bench";
  static char* argv[] = {name, nullptr};
  if (QApplication::instance()) return;
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  new QApplication(argc, argv);
}

}  // namespace kvarol
