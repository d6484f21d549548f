// Doubles for the dialogs of the window program (the operator's answers and
// a printer that writes PDF files), and waiting on the event loop.
#pragma once

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QPrinter>
#include <QThread>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "ui/dialogs.h"
#include "ui/printing.h"
#include "support/temp_dir.h"

namespace kvarol {

// Turns the event loop until `done` holds or `ms` have passed.
inline bool WaitUntil(const std::function<bool()>& done, int ms = 10000) {
  QElapsedTimer t;
  t.start();
  while (!done()) {
    if (t.elapsed() > ms) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QThread::msleep(1);
  }
  return true;
}

inline void Spin(int ms) {
  QElapsedTimer t;
  t.start();
  while (t.elapsed() < ms) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// The operator: answers file dialogs from a queue per kind (nothing queued:
// cancelled), records message boxes.
class ScriptedDialogs : public WindowDialogs {
 public:
  void Error(QWidget*, const QString& text) override { errors.push_back(text.toStdString()); }
  bool Question(QWidget*, const QString& text) override {
    questions.push_back(text.toStdString());
    if (!answers.empty()) {
      const bool yes = answers.front();
      answers.pop_front();
      return yes;
    }
    return answerYes;
  }
  std::string ChooseFile(FileDialogKind kind, QWidget*) override {
    auto& q = files[kind];
    if (q.empty()) return {};
    std::string f = q.front();
    q.pop_front();
    return f;
  }
  std::optional<std::string> ChooseDevice(int port, const QStringList& devices, const QString& current,
                                          QWidget*) override {
    devicePort = port;
    offeredDevices = devices;
    currentDevice = current;
    return device;
  }

  std::map<FileDialogKind, std::deque<std::string>> files;
  std::vector<std::string> errors;
  std::vector<std::string> questions;
  bool answerYes = false;
  std::deque<bool> answers;  // the next questions' answers, before answerYes
  std::optional<std::string> device;
  int devicePort = 0;
  QStringList offeredDevices;
  QString currentDevice;
};

// The printer dialogs of a machine with a PDF printer only: the set-up
// dialog chooses the file the next printouts go to.
class PdfPrintDialogs : public PrintDialogs {
 public:
  bool PrinterSetup(QPrinter& printer, QWidget*) override {
    ++setups;
    if (nextFile.empty()) return false;
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(QString::fromStdString(nextFile));
    return true;
  }
  bool Print(QPrinter& printer, QWidget* parent) override {
    ++prints;
    return acceptPrint && (printer.outputFormat() == QPrinter::PdfFormat || PrinterSetup(printer, parent));
  }

  std::string nextFile;
  bool acceptPrint = true;
  int setups = 0;
  int prints = 0;
};

// Pages of a PDF as its page tree counts them; -1 when it is no PDF.
inline int PdfPageCount(const std::string& path) {
  const std::string pdf = ReadFile(path);
  if (pdf.rfind("%PDF-", 0) != 0 || pdf.find("%%EOF") == std::string::npos) return -1;
  size_t pages = pdf.find("/Type /Pages");
  if (pages == std::string::npos) return -1;
  size_t count = pdf.find("/Count", pages);
  if (count == std::string::npos) return -1;
  return std::atoi(pdf.c_str() + count + 6);
}

}  // namespace kvarol
