/*
 * Sets up and runs the file and device dialogs and turns the answers into file names in the
 * system's encoding. ChooseFile() makes a new dialog for each call and lets ConfigureFileDialog()
 * fit it to the command. That function tries the save-only kinds first, then the import of sites,
 * and last the data and text files, which share one path steered by two flags.
 */
#include "ui/dialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QUrl>

#include "app/readout_history.h"

namespace kvarol {

namespace {

// The save dialogs of files that are only ever written: the trace of the
// line and the CSV tables.
struct SaveOnly {
  // The three strings are UTF-8 and are converted when the dialog is set up; the suffix has no
  // leading dot.
  const char* filter;
  const char* suffix;
  const char* caption;
};

// The result points to a static object, so the caller neither frees nor copies it. A null result
// means the kind is not a save-only one and the caller must go on looking.
const SaveOnly* SaveOnlyDialog(FileDialogKind kind) {
  static const SaveOnly kTrace{"Журналы обмена (*.log)", "log", "Журнал обмена"};
  static const SaveOnly kHourly{"Таблицы CSV (*.csv)", "csv", "Экспорт в CSV: часовые значения"};
  static const SaveOnly kDaily{"Таблицы CSV (*.csv)", "csv", "Экспорт в CSV: суточные значения"};
  static const SaveOnly kSeries{"Таблицы CSV (*.csv)", "csv", "Экспорт в CSV: серии измерений"};
  static const SaveOnly kSites{"Таблицы CSV (*.csv)", "csv", "Экспорт объектов в CSV"};
  static const SaveOnly kChart{"Таблицы CSV (*.csv)", "csv", "Экспорт в CSV: ряд объекта"};
  switch (kind) {
    case FileDialogKind::SaveTrace: return &kTrace;
    case FileDialogKind::SaveCsvHourly: return &kHourly;
    case FileDialogKind::SaveCsvDaily: return &kDaily;
    case FileDialogKind::SaveCsvSeries: return &kSeries;
    case FileDialogKind::ExportSites: return &kSites;
    case FileDialogKind::SaveChartCsv: return &kChart;
    default: return nullptr;
  }
}

}  // namespace

void ConfigureFileDialog(QFileDialog& dialog, FileDialogKind kind) {
  if (const SaveOnly* save = SaveOnlyDialog(kind)) {
    dialog.setNameFilter(QString::fromUtf8(save->filter));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // Added to a name typed without a suffix: "may" is saved as "may.csv".
    dialog.setDefaultSuffix(QString::fromUtf8(save->suffix));
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog.setWindowTitle(QString::fromUtf8(save->caption));
    return;
  }
  if (kind == FileDialogKind::ImportSites) {
    dialog.setNameFilter(QStringLiteral("Таблицы CSV (*.csv)"));
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setWindowTitle(QStringLiteral("Импорт объектов из CSV"));
    return;
  }
  // The two flags cover the four remaining kinds: SaveText gives data false and save true, hence
  // the "*.txt" filter and a save dialog.
  const bool data = kind == FileDialogKind::OpenData || kind == FileDialogKind::SaveData;
  const bool save = kind == FileDialogKind::SaveData || kind == FileDialogKind::SaveText;
  dialog.setNameFilter(data ? QStringLiteral("Файлы данных (*.dat)") : QStringLiteral("Текстовые файлы (*.txt)"));
  if (save) {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(data ? QStringLiteral("dat") : QStringLiteral("txt"));
    // Replacing an existing file is asked first.
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setDefaultSuffix(QString());
  }
  dialog.setWindowTitle(save ? QStringLiteral("Сохранить как") : QStringLiteral("Открыть"));
  if (kind == FileDialogKind::OpenData) {
    // Every complete readout is kept there too.
    const QString history = QFile::decodeName(HistoryFolder().c_str());
    // A history folder that is not set or does not exist yet is left out of the sidebar.
    if (!history.isEmpty() && QFileInfo(history).isDir()) {
      QList<QUrl> urls = dialog.sidebarUrls();
      const QUrl url = QUrl::fromLocalFile(history);
      // The usual places stay in the list, and the folder is not added twice.
      if (!urls.contains(url)) urls << url;
      dialog.setSidebarUrls(urls);
    }
  }
}

std::string QtWindowDialogs::ChooseFile(FileDialogKind kind, QWidget* parent) {
  QFileDialog dialog(parent);
  ConfigureFileDialog(dialog, kind);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  // Encoded as the file system expects it, so that a Cyrillic name opens the file that was chosen.
  return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
}

std::optional<std::string> QtWindowDialogs::ChooseDevice(int port, const QStringList& devices,
                                                         const QString& current, QWidget* parent) {
  QStringList items = devices;
  // The assigned device may be missing from the detected ones, as a network address is; it is put
  // first so that it can still be offered.
  if (!current.isEmpty() && !items.contains(current)) items.prepend(current);
  bool ok = false;
  // With no current device indexOf() gives -1, which is raised to 0, the first item. The list is
  // editable, so an address can be typed.
  QString chosen = QInputDialog::getItem(parent, QStringLiteral("Устройство порта COM%1").arg(port),
                                         QStringLiteral("Устройство для COM%1 (или адрес tcp://УЗЕЛ:ПОРТ, rfc2217://УЗЕЛ:ПОРТ):").arg(port), items,
                                         std::max<qsizetype>(0, items.indexOf(current)), true, &ok);
  // A blank answer counts as a cancel, so no empty device name reaches the caller.
  if (!ok || chosen.trimmed().isEmpty()) return std::nullopt;
  return QFile::encodeName(chosen.trimmed()).toStdString();
}

}  // namespace kvarol
