/*
 * Names and titles the two modem dialogs. Program records the object names; the telephone dialog
 * is non-modal, so other windows stay usable beside it.
 */
#include "app/window/modem_forms.h"

namespace kvarol {

TPhoneForm::TPhoneForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TPhoneForm"));
  setWindowTitle(QStringLiteral("Параметры телефонной линии"));
  setModal(false);
}

TModConfigForm::TModConfigForm(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TModConfigForm"));
  setWindowTitle(QStringLiteral("Программирование модема"));
}

}  // namespace kvarol
