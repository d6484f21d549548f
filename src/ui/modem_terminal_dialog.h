// ModemTerminalDialog, "Программирование модема": a small terminal on the local
// modem. A typed command line goes out with "ввод команды" and the modem's
// answer shows below until the line is silent for 300 ms.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

namespace kvarol {

class ModemTerminal;

class ModemTerminalDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ModemTerminalDialog(QWidget* parent = nullptr);

  void Attach(ModemTerminal* terminal) { terminal_ = terminal; }

  QLineEdit* edATCOM() const { return edATCOM_; }
  QToolButton* btnSend() const { return btnSend_; }
  QPlainTextEdit* memAnswer() const { return memAnswer_; }

 public slots:
  void btnSendClick();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  ModemTerminal* terminal_ = nullptr;
  QLineEdit* edATCOM_ = nullptr;
  QToolButton* btnSend_ = nullptr;
  QPlainTextEdit* memAnswer_ = nullptr;
};

}  // namespace kvarol
