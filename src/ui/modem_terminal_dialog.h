// ModemTerminalDialog, "Программирование модема": a small terminal on the local
// modem. A typed command line goes out with "ввод команды" and the modem's
// answer shows below as it comes, until the line is silent for 300 ms; the
// exchange runs on the line worker.
#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QToolButton;

namespace kvarol {

class Controller;

class ModemTerminalDialog : public QDialog {
  Q_OBJECT

 public:
  explicit ModemTerminalDialog(QWidget* parent = nullptr);

  // The line the dialog talks to the modem on.
  void Attach(Controller* line) { line_ = line; }

  QLineEdit* CommandEdit() const { return commandEdit_; }
  QToolButton* SendButton() const { return sendButton_; }
  QPlainTextEdit* AnswerView() const { return answerView_; }

 public slots:
  // "ввод команды": the typed line goes to the modem.
  void SendCommandLine();

 protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

 private:
  Controller* line_ = nullptr;
  QLineEdit* commandEdit_ = nullptr;
  QToolButton* sendButton_ = nullptr;
  QPlainTextEdit* answerView_ = nullptr;
};

}  // namespace kvarol
