// PhoneLineDialog, "Параметры телефонной линии": access digit, long distance,
// number and city code in masked fields, dialling mode; the line type and
// the auto-answer button are there but hidden. Every change is written at
// once through PhoneParams; there is no OK or Cancel.
#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QLineEdit;
class QToolButton;

namespace kvarol {

class PhoneParams;

class PhoneLineDialog : public QDialog {
  Q_OBJECT

 public:
  explicit PhoneLineDialog(QWidget* parent = nullptr);

  // The logic the controls write through; until it is attached the dialog
  // only shows its controls.
  void Attach(PhoneParams* params) { params_ = params; }

  QComboBox* cbAccess() const { return cbAccess_; }
  QComboBox* cbTrunk() const { return cbTrunk_; }
  QComboBox* cbModem() const { return cbModem_; }
  QComboBox* cbLineType() const { return cbLineType_; }
  QLineEdit* mePhoneNmb() const { return mePhoneNmb_; }
  QLineEdit* meCity() const { return meCity_; }
  QToolButton* btnAA() const { return btnAA_; }

  // Masks of the two fields in Qt's notation ("9" a required digit, "0" an
  // optional one) and the character shown for an unfilled position.
  static constexpr const char* kPhoneMask = "99999000000000000000;_";
  static constexpr const char* kCityMask = "000000;_";

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void FormShow();
  void SetDialControlsEnabled(bool enabled);

  PhoneParams* params_ = nullptr;
  bool loading_ = false;  // FormShow filling the controls: no change written
  QComboBox* cbAccess_ = nullptr;
  QComboBox* cbTrunk_ = nullptr;
  QComboBox* cbModem_ = nullptr;
  QComboBox* cbLineType_ = nullptr;
  QLabel* lbLineType_ = nullptr;
  QLineEdit* mePhoneNmb_ = nullptr;
  QLineEdit* meCity_ = nullptr;
  QToolButton* btnAA_ = nullptr;
};

}  // namespace kvarol
