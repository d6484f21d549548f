// SitesWindow, "Объекты": every site of the records with how it fares,
// the most urgent first (past the deadline, failing, near it), a filter,
// and the sites' commands: add, edit, remove, import and export the table,
// read a site now through the main window's line, its record as a chart.
// The store is read and written on a thread of the window's own; the
// table refreshes itself while the window is shown, so another program's
// poller writing shows without a click.
#pragma once

#include <QAbstractTableModel>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "app/background_work.h"
#include "app/site_desk.h"
#include "serial/status.h"
#include "ui/qt_dispatcher.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTableView;
class QTimer;

namespace kvarol {

class MainWindow;
class PrinterHub;
class SeriesChartWindow;
class WindowDialogs;

// The rows of the table: all of them in their order, and those the filter
// shows.
class SitesModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  using QAbstractTableModel::QAbstractTableModel;
  void SetRows(std::vector<DeskRow> rows);
  void SetFilter(const std::string& filter);
  const DeskRow* RowAt(int row) const;
  // The shown row of the site; -1 when not shown.
  int RowOf(const std::string& name) const;
  size_t AllCount() const { return rows_.size(); }
  size_t ShownCount() const { return shown_.size(); }
  // The background of a row of that health (none for a site in order).
  static QColor HealthColor(SiteHealth health);

  int rowCount(const QModelIndex& parent = {}) const override;
  int columnCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

 private:
  void Select();

  std::vector<DeskRow> rows_;
  std::vector<int> shown_;
  std::string filter_;
};

class SitesWindow : public QWidget {
  Q_OBJECT

 public:
  // `printers` may be null (no chart printing then). The records are the
  // default ones (KVAROL_RECORDS, else the user's records file).
  SitesWindow(MainWindow& main, WindowDialogs& dialogs, PrinterHub* printers, QWidget* parent = nullptr);
  ~SitesWindow() override;

  // Reads the store again now (off the window's thread).
  void Refresh();
  // How often the table is read again while the window is shown.
  void SetRefreshInterval(int ms);
  const std::string& Location() const { return location_; }

  // ---- for the tests
  SitesModel& Model() { return model_; }
  QTableView* Table() const { return table_; }
  QLineEdit* FilterEdit() const { return filter_; }
  QLabel* StatusLine() const { return status_; }
  QLabel* CountLabel() const { return count_; }
  QLabel* EmptyText() const { return emptyText_; }
  bool ShowsEmptyText() const;
  QPushButton* AddButton() const { return add_; }
  QPushButton* EditButton() const { return edit_; }
  QPushButton* RemoveButton() const { return remove_; }
  QPushButton* ImportButton() const { return import_; }
  QPushButton* ExportButton() const { return export_; }
  QPushButton* ReadNowButton() const { return readNow_; }
  QPushButton* ChartButton() const { return chart_; }
  SeriesChartWindow* Chart() const { return chartWindow_.get(); }
  // Selects the site's row; false when it is not shown.
  bool SelectSite(const std::string& name);

 public slots:
  void AddSite();
  void EditSite();
  void RemoveSite();
  void ImportSites();
  void ExportSites();
  void ReadNow();
  void OpenChart();

 signals:
  // The rows are the store's as read (or the store is not there yet).
  void refreshed();
  // A command on the store has ended (its message shown).
  void storeCommandDone();
  // "Прочитать сейчас" has ended, the readout stored or not.
  void readNowDone();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  struct Store;
  // `work` on the store's thread with the store (made when `create`, else
  // only when it exists: nullptr is passed then); `done` back here.
  // A failure is shown in a box (on the status line only when `quiet`).
  void OnStore(bool create, std::function<void(records::RecordsStore*)> work, std::function<void()> done,
               bool quiet = false);
  // A change of the sites; `doneText` on the status line once it is made,
  // then the table is read again.
  void ChangeSites(std::function<void(records::RecordsStore&)> change, std::string doneText);
  // A failure of the store in words, shown; the next use opens it again.
  void StoreFailed(const std::string& text, bool quiet);
  const DeskRow* Selected() const;
  std::string SelectedName() const;  // empty: none chosen
  void UpdateButtons();
  void ShowStatus(const std::string& text);
  void ShowCount();
  void ApplyRows(std::shared_ptr<std::vector<DeskRow>> rows, bool exists);
  void ReadEnded(const records::Site& site, const Outcome& outcome, const std::vector<uint8_t>& file);

  MainWindow& main_;
  WindowDialogs& dialogs_;
  PrinterHub* printers_;
  std::string location_;
  // Destroyed in reverse: the store's thread ends before the dispatcher
  // that would run its endings.
  QtDispatcher dispatcher_;
  std::shared_ptr<Store> store_;
  BackgroundWork work_{dispatcher_};

  SitesModel model_;
  QStackedWidget* pages_ = nullptr;
  QTableView* table_ = nullptr;
  QLabel* emptyText_ = nullptr;
  QLineEdit* filter_ = nullptr;
  QLabel* status_ = nullptr;  // what the last command did
  QLabel* count_ = nullptr;   // how many sites are shown
  QPushButton* add_ = nullptr;
  QPushButton* edit_ = nullptr;
  QPushButton* remove_ = nullptr;
  QPushButton* import_ = nullptr;
  QPushButton* export_ = nullptr;
  QPushButton* readNow_ = nullptr;
  QPushButton* chart_ = nullptr;
  QTimer* timer_ = nullptr;
  bool refreshing_ = false;     // a read of the store is under way
  bool refreshAgain_ = false;   // another was asked for meanwhile
  bool reading_ = false;        // "Прочитать сейчас" under way
  std::unique_ptr<SeriesChartWindow> chartWindow_;  // "Ряд…", made when first asked for
};

}  // namespace kvarol
