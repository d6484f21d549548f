// MainWindow, the main window: the menus, the two value labels, the status
// line with the modem button and the progress bar. It holds no exchange,
// report or file logic of its own: the line commands go to the controller,
// which runs them on the line worker and answers through MainView; the
// window's thread never waits on the line.
#pragma once


#include <QMainWindow>
#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "app/controller.h"
#include "app/file_commands.h"
#include "app/main_view.h"
#include "app/settings.h"
#include "app/shell.h"
#include "exchange/wall_clock.h"
#include "records/records_store.h"
#include "serial/com_port.h"
#include "serial/line_clock.h"
#include "serial/line_worker.h"
#include "ui/qt_dispatcher.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QProgressBar;
class QShortcut;
class QToolButton;

namespace kvarol {

class WindowDialogs;
class ReportTextWindow;
class ArchiveGraphWindow;
class PhoneLineDialog;
class ModemTerminalDialog;
class SitesWindow;
class PrinterHub;

class MainWindow : public QMainWindow, public MainView, public ShellView {
  Q_OBJECT

 public:
  MainWindow(RunState& state, SettingsRecord& record, PortOpener& opener, WindowDialogs& dialogs,
             QWidget* parent = nullptr);
  ~MainWindow() override;

  // The windows created after this one.
  void AttachWindows(ReportTextWindow* text, ArchiveGraphWindow* graph, PhoneLineDialog* phone,
                     ModemTerminalDialog* terminal);

  // ---- MainView
  void SetItemEnabled(MenuItem item, bool enabled) override;
  bool TextViewChecked() const override;
  void ShowError(const std::string& text) override;
  bool Ask(const std::string& text) override;
  void SetStatus(const std::string& text) override;
  void SetValueLabels(const std::string& q, const std::string& y) override;
  void SetProgress(int position) override;
  void SetCursor(CursorShape shape) override;
  void ShowArchiveWindow(ArchiveWindow window) override;
  void CloseArchiveWindows() override;
  void SetLineState(bool settings, bool cancel, bool lineFree) override;
  void SetExportEnabled(bool enabled) override;

  // ---- ShellView
  void CheckInstrumentItem(int kind) override;
  void CheckPortItem(int port) override;
  void SetModemButtonEnabled(bool enabled) override;
  void ReleaseModemButton() override;
  void CheckTextView(bool text) override;

  // ---- for the program and the tests
  QAction* Item(MenuItem item) const { return items_[int(item)]; }
  QAction* InstrumentItem(int kind) const;
  QAction* PortItem(int port) const { return (port >= 1 && port <= 8) ? ports_[port - 1] : nullptr; }
  QAction* AssignDeviceItem() const { return assignDevice_; }
  QAction* TraceItem() const { return traceItem_; }
  // Starts the trace of the line into `path` (every port opened from now
  // on); false, with the message shown, when the file cannot be made.
  bool StartTrace(const std::string& path);
  void StopTrace();
  QAction* ExitItem() const { return exitItem_; }
  QAction* ExportCsvItem() const { return exportCsv_; }
  QAction* KeepHistoryItem() const { return keepHistory_; }
  QAction* PhoneLineItem() const { return phoneLineItem_; }
  QAction* ModemTerminalItem() const { return modemTerminalItem_; }
  QMenu* PortMenu() const { return portMenu_; }
  QLabel* FirstValueLabel() const { return firstValue_; }
  QLabel* SecondValueLabel() const { return secondValue_; }
  QLabel* StatusLine() const { return statusLine_; }
  QProgressBar* ProgressBar() const { return progress_; }
  QToolButton* ModemButton() const { return modemButton_; }
  QToolButton* CancelButton() const { return cancel_; }
  Controller& Line() { return *controller_; }
  char DecimalSeparator() const { return decimalSeparator_; }
  // Re-reads the port map for the tips of the "Порт" items.
  void RefreshPortItems();
  // "Прочитать сейчас" of the sites window: "Архив" with the site's
  // instrument, port, modem button and telephone line (the port, the
  // button and the line are the operator's again afterwards). `done` on
  // the window's thread once it has ended. False while the line is busy.
  bool ReadSite(const records::Site& site, SiteReadDone done);
  // "Объекты…": the sites window (made when first asked for).
  void ShowSites();
  // What the sites window needs from the program.
  void AttachPrinters(PrinterHub* printers) { printers_ = printers; }
  QAction* SitesItem() const { return sitesItem_; }
  SitesWindow* Sites() const { return sites_.get(); }

 signals:
  // The closing steps have run; the program may end.
  void closed();
  // "Экспорт в CSV..." has written its tables (or told why not).
  void csvExported();

 public slots:
  void OpenDataFile();
  void SaveDataFileAs();
  void CloseDataFile();
  void OpenTextFile();
  void SaveTextFileAs();
  void CloseTextFile();
  void ReadArchive();
  void StartValues();
  void StopValues();
  void ShowTextView();
  void ShowGraphView();
  void ShowPhoneLineDialog();
  void OpenModemTerminal();
  void AssignPortDevice();
  void TraceItemChosen();
  // Shows the lines of the port map that are not understood, before a
  // command opens the port.
  void WarnAboutPortMap();
  void ModemButtonToggled(bool down);
  void CancelLineJob();
  // "Экспорт в CSV...": the tables of the loaded archive, each to a file
  // the operator names, written off the window's thread.
  void ExportCsv();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenus();
  void BuildControls();
  void ApplyEnabling();
  // The line is released: the closing steps run and the window goes.
  void FinishClosing();
  // A site's readout has ended: the window shows the operator's port and
  // modem button again.
  void EndSiteRead();

  RunState& state_;
  WindowDialogs& dialogs_;
  // The line: its worker owns the port; events come back through the
  // dispatcher. Destroyed in reverse: the controller waits for the job,
  // the worker's thread ends, then the dispatcher drops what is queued.
  QtDispatcher dispatcher_;
  SteadyLineClock lineClock_;
  SystemWallClock wallClock_;
  SwitchableOpener opener_;
  LineWorker worker_;
  std::unique_ptr<Controller> controller_;
  Shell shell_;
  FileCommands files_;

  ReportTextWindow* text_ = nullptr;
  ArchiveGraphWindow* graph_ = nullptr;
  PhoneLineDialog* phone_ = nullptr;
  ModemTerminalDialog* terminal_ = nullptr;

  std::array<QAction*, kMenuItemCount> items_{};
  std::array<bool, kMenuItemCount> enabled_{};
  std::vector<std::pair<int, QAction*>> instruments_;  // the "Прибор" items in MenuKinds() order
  std::array<QAction*, 8> ports_{};
  QAction* assignDevice_ = nullptr;
  QAction* traceItem_ = nullptr;
  std::shared_ptr<LineTrace> trace_;
  QAction* exitItem_ = nullptr;
  QAction* exportCsv_ = nullptr;
  QAction* keepHistory_ = nullptr;  // "Прием" / "Сохранять в истории"
  QAction* phoneLineItem_ = nullptr;
  QAction* modemTerminalItem_ = nullptr;
  PrinterHub* printers_ = nullptr;
  QAction* sitesItem_ = nullptr;  // "Объекты…"
  std::unique_ptr<SitesWindow> sites_;  // made when first asked for
  std::vector<QMenu*> settingsMenus_;  // off while an archive comes over a cable
  QMenu* portMenu_ = nullptr;

  QLabel* firstValue_ = nullptr;
  QLabel* secondValue_ = nullptr;
  QLabel* statusLine_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QToolButton* modemButton_ = nullptr;
  QToolButton* cancel_ = nullptr;
  QShortcut* escape_ = nullptr;

  bool settingsOn_ = true;   // the line allows the settings menus
  bool lineFree_ = true;     // no job holds the line
  // Where the window is on its way out: open, releasing the line (a job
  // makes its orderly end), or closed (the closing steps have run).
  enum class Closing { Open, ReleasingLine, Closed };
  Closing closing_ = Closing::Open;
  // The controller may finish the release within the close event itself;
  // the window then accepts that event rather than closing again.
  bool inCloseEvent_ = false;
  char decimalSeparator_ = '.';
};

// The two pictures of the modem button: up (no modem) and down.
QIcon ModemButtonIcon();

}  // namespace kvarol
