// MainWindow, the main window: the menus, the two value labels, the status
// line with the modem button, the progress bar and the two timers. It holds
// no exchange, report or file logic of its own: it forwards its events to
// the command logic and does what that asks through MainView.
#pragma once

#include <QMainWindow>
#include <array>
#include <functional>
#include <memory>

#include "app/main_view.h"
#include "app/settings.h"
#include "app/shell.h"
#include "app/commands.h"
#include "app/file_commands.h"

class QAction;
class QActionGroup;
class QLabel;
class QMenu;
class QProgressBar;
class QShortcut;
class QTimer;
class QToolButton;

namespace kvarol {

class QtTaskRunner;
class WindowDialogs;
class ReportTextWindow;
class ArchiveGraphWindow;
class PhoneLineDialog;
class ModemTerminalDialog;

// What the modem link plugs into the window; every hook may stay empty.
struct ModemHooks {
  std::function<void(bool down)> phoneButtonClick;  // btnPhone pressed or released
  std::function<void()> modemTimer;                 // one TimerM tick
  std::function<bool()> checkBeforeConfig;          // the modem check before ModemTerminalDialog
  std::function<void()> hangUpForExit;              // escape, "AT H0 S0=0"
};

class MainWindow : public QMainWindow, public MainView, public ShellView {
  Q_OBJECT

 public:
  MainWindow(RunState& state, SettingsRecord& record, PortOpener& opener, WindowDialogs& dialogs,
              QWidget* parent = nullptr);
  ~MainWindow() override;

  // The windows created after this one.
  void AttachWindows(ReportTextWindow* text, ArchiveGraphWindow* graph, PhoneLineDialog* phone, ModemTerminalDialog* modConfig);
  void SetModemHooks(ModemHooks hooks) { hooks_ = std::move(hooks); }

  // ---- MainView
  void SetItemEnabled(MenuItem item, bool enabled) override;
  bool TextViewChecked() const override;
  void ShowError(const std::string& text) override;
  bool Ask(const std::string& text) override;
  void SetStatus(const std::string& text) override;
  void SetValueLabels(const std::string& q, const std::string& y) override;
  void SetProgress(int position) override;
  void SetCursor(CursorShape shape) override;
  void SetTimerEnabled(TimerId timer, bool enabled) override;
  void ShowArchiveWindow(ArchiveWindow window) override;
  void CloseArchiveWindows() override;
  void Repaint() override;
  void SetReceiving(bool receiving) override;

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
  QAction* ExitItem() const { return exitItem_; }
  QAction* LineItem() const { return lineItem_; }
  QAction* ModConfigItem() const { return modConfigItem_; }
  QMenu* PortMenu() const { return portMenu_; }
  QLabel* lbQ() const { return lbQ_; }
  QLabel* lbY() const { return lbY_; }
  QLabel* lbStatus() const { return lbStatus_; }
  QProgressBar* ProgressBar1() const { return progress_; }
  QToolButton* btnPhone() const { return btnPhone_; }
  QToolButton* CancelButton() const { return cancel_; }
  QTimer* Timer() const { return timer_; }
  QTimer* TimerM() const { return timerM_; }
  ExchangeCommands& Exchange() { return *exchange_; }
  QtTaskRunner& Runner() { return *runner_; }
  bool Receiving() const { return receiving_; }
  char DecimalSeparator() const { return decimalSeparator_; }
  // Re-reads the port map for the tips of the "Порт" items.
  void RefreshPortItems();

 signals:
  // The closing steps have run; the program may end.
  void closed();

 public slots:
  void OpenDItemClick();
  void SaveAsDItemClick();
  void CloseDItemClick();
  void OpenTItemClick();
  void SaveAsTItemClick();
  void CloseTItemClick();
  void RecArItemClick();
  void RecValItemClick();
  void RecEndItemClick();
  void ArTxItemClick();
  void ArGrItemClick();
  void LineItemClick();
  void ModConfigItemClick();
  void AssignDeviceItemClick();
  void btnPhoneClick(bool down);
  void TimerTimer();
  void TimerMTimer();
  void CancelReceptionClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void BuildMenus();
  void BuildControls();
  void ApplyEnabling();

  RunState& state_;
  WindowDialogs& dialogs_;
  std::unique_ptr<QtTaskRunner> runner_;
  SystemWallClock clock_;
  std::unique_ptr<ExchangeCommands> exchange_;
  Shell shell_;
  FileCommands files_;
  ModemHooks hooks_;

  ReportTextWindow* text_ = nullptr;
  ArchiveGraphWindow* graph_ = nullptr;
  PhoneLineDialog* phone_ = nullptr;
  ModemTerminalDialog* modConfig_ = nullptr;

  std::array<QAction*, kMenuItemCount> items_{};
  std::array<bool, kMenuItemCount> enabled_{};
  std::array<QAction*, 4> instruments_{};  // kinds 1, 3, 4, 5
  std::array<QAction*, 8> ports_{};
  QAction* assignDevice_ = nullptr;
  QAction* exitItem_ = nullptr;
  QAction* lineItem_ = nullptr;
  QAction* modConfigItem_ = nullptr;
  std::vector<QMenu*> lockedMenus_;  // off while a reception runs
  QMenu* portMenu_ = nullptr;

  QLabel* lbQ_ = nullptr;
  QLabel* lbY_ = nullptr;
  QLabel* lbStatus_ = nullptr;
  QProgressBar* progress_ = nullptr;
  QToolButton* btnPhone_ = nullptr;
  QToolButton* cancel_ = nullptr;
  QShortcut* escape_ = nullptr;
  QTimer* timer_ = nullptr;
  QTimer* timerM_ = nullptr;

  bool receiving_ = false;
  bool closing_ = false;
  bool shown_ = false;
  char decimalSeparator_ = '.';
};

// The two pictures of the modem button: up (no modem) and down.
QIcon ModemButtonIcon();

}  // namespace kvarol
