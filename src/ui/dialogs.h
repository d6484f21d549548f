// The dialogs the main window runs: message boxes, the four file dialogs
// and the choice of a serial device for a COM number. Behind an interface
// so that tests can answer them.
#pragma once

#include <QStringList>
#include <optional>
#include <string>

#include "ui/messages.h"

class QFileDialog;
class QWidget;

namespace kvarol {

enum class FileDialogKind {
  OpenData,
  SaveData,
  OpenText,
  SaveText,
  // "Порт" / "Журнал обмена...".
  SaveTrace,
  // "Экспорт в CSV...": one save dialog per table.
  SaveCsvHourly,
  SaveCsvDaily,
  SaveCsvSeries,
  // The sites window: the sites' table read and written as CSV, and the
  // shown range of a site's record exported from its chart.
  ImportSites,
  ExportSites,
  SaveChartCsv,
};

// Sets filter, default suffix and options of a file dialog as the command
// wants them: data files "*.dat", text files "*.txt"; the save dialogs add
// the suffix and ask before replacing an existing file. The data files'
// open dialog offers the readout history's folder beside the usual places;
// the CSV dialogs save "*.csv" and name the table in their caption.
void ConfigureFileDialog(QFileDialog& dialog, FileDialogKind kind);

class WindowDialogs : public MessageBoxes {
 public:
  // The chosen file; empty when the dialog was cancelled.
  virtual std::string ChooseFile(FileDialogKind kind, QWidget* parent) = 0;
  // A device for COM`port`, chosen from `devices` or typed; nullopt when
  // cancelled.
  virtual std::optional<std::string> ChooseDevice(int port, const QStringList& devices, const QString& current,
                                                  QWidget* parent) = 0;
};

class QtWindowDialogs : public WindowDialogs {
 public:
  void Error(QWidget* parent, const QString& text) override { boxes_.Error(parent, text); }
  bool Question(QWidget* parent, const QString& text) override { return boxes_.Question(parent, text); }
  std::string ChooseFile(FileDialogKind kind, QWidget* parent) override;
  std::optional<std::string> ChooseDevice(int port, const QStringList& devices, const QString& current,
                                          QWidget* parent) override;

 private:
  QtMessageBoxes boxes_;
};

}  // namespace kvarol
