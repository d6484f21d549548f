#include "ui/dialogs.h"

#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QInputDialog>
#include <QUrl>

#include "app/readout_history.h"

namespace kvarol {

namespace {

const char* CsvCaption(FileDialogKind kind) {
  switch (kind) {
    case FileDialogKind::SaveCsvHourly: return "Экспорт в CSV: часовые значения";
    case FileDialogKind::SaveCsvDaily: return "Экспорт в CSV: суточные значения";
    case FileDialogKind::SaveCsvSeries: return "Экспорт в CSV: серии измерений";
    default: return nullptr;
  }
}

}  // namespace

void ConfigureFileDialog(QFileDialog& dialog, FileDialogKind kind) {
  if (const char* caption = CsvCaption(kind)) {
    dialog.setNameFilter(QStringLiteral("Таблицы CSV (*.csv)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    dialog.setDefaultSuffix(QStringLiteral("csv"));
    dialog.setOption(QFileDialog::DontConfirmOverwrite, false);
    dialog.setWindowTitle(QString::fromUtf8(caption));
    return;
  }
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
    if (!history.isEmpty() && QFileInfo(history).isDir()) {
      QList<QUrl> urls = dialog.sidebarUrls();
      const QUrl url = QUrl::fromLocalFile(history);
      if (!urls.contains(url)) urls << url;
      dialog.setSidebarUrls(urls);
    }
  }
}

std::string QtWindowDialogs::ChooseFile(FileDialogKind kind, QWidget* parent) {
  QFileDialog dialog(parent);
  ConfigureFileDialog(dialog, kind);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  return QFile::encodeName(dialog.selectedFiles().front()).toStdString();
}

std::optional<std::string> QtWindowDialogs::ChooseDevice(int port, const QStringList& devices,
                                                         const QString& current, QWidget* parent) {
  QStringList items = devices;
  if (!current.isEmpty() && !items.contains(current)) items.prepend(current);
  bool ok = false;
  QString chosen = QInputDialog::getItem(parent, QStringLiteral("Устройство порта COM%1").arg(port),
                                         QStringLiteral("Устройство для COM%1:").arg(port), items,
                                         std::max<qsizetype>(0, items.indexOf(current)), true, &ok);
  if (!ok || chosen.trimmed().isEmpty()) return std::nullopt;
  return QFile::encodeName(chosen.trimmed()).toStdString();
}

}  // namespace kvarol
