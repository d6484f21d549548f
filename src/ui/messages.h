// Modal message boxes of the program: errors ("Ошибка", the error icon,
// one OK button) and questions ("Подтверждение", the question icon, Yes
// and No). The windows call them through this interface, so tests can
// answer in place of an operator.
#pragma once

#include <QString>

class QMessageBox;
class QWidget;

namespace kvarol {

class MessageBoxes {
 public:
  virtual ~MessageBoxes() = default;
  virtual void Error(QWidget* parent, const QString& text) = 0;
  // True for Yes.
  virtual bool Question(QWidget* parent, const QString& text) = 0;
};

// The boxes as the operator sees them, ready to run.
QMessageBox* MakeErrorBox(QWidget* parent, const QString& text);
QMessageBox* MakeQuestionBox(QWidget* parent, const QString& text);

class QtMessageBoxes : public MessageBoxes {
 public:
  void Error(QWidget* parent, const QString& text) override;
  bool Question(QWidget* parent, const QString& text) override;
};

}  // namespace kvarol
