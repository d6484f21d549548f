// The two modem windows, created at start in their place of the creation
// order. Their content comes with the modem link; until then they are
// empty windows with their captions.
#pragma once

#include <QDialog>

namespace kvarol {

// "Параметры телефонной линии", shown by "Модем" / "параметры линии".
class TPhoneForm : public QDialog {
  Q_OBJECT
 public:
  explicit TPhoneForm(QWidget* parent = nullptr);
};

// "Программирование модема", shown by "Модем" / "настройка модема".
class TModConfigForm : public QDialog {
  Q_OBJECT
 public:
  explicit TModConfigForm(QWidget* parent = nullptr);
};

}  // namespace kvarol
