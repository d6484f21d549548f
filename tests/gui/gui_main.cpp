// The window tests run inside one application object, on the offscreen
// platform unless another is asked for.
#include <gtest/gtest.h>

#include <QApplication>
#include <clocale>
#include <cstdio>

#include "ui/fonts.h"

namespace {

// The offscreen platform says for every window that it cannot do what only
// a real screen does; that is no news to a test.
void QuietHandler(QtMsgType type, const QMessageLogContext& context, const QString& msg) {
  if (msg.contains(QLatin1String("This plugin does not support"))) return;
  if (msg.startsWith(QLatin1String("QStandardPaths:"))) return;
  std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, msg)));
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Readouts of the tests keep their history in the build tree, never in
  // the user's data folder.
  if (qEnvironmentVariableIsEmpty("KVAROL_HISTORY_DIR")) qputenv("KVAROL_HISTORY_DIR", KVAROL_BINARY_DIR "/test-history");
  qInstallMessageHandler(QuietHandler);
  QApplication app(argc, argv);
  std::setlocale(LC_NUMERIC, "C");
  kvarol::InstallFontSubstitutes();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
