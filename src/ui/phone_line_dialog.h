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

  QComboBox* AccessCombo() const { return accessCombo_; }
  QComboBox* TrunkCombo() const { return trunkCombo_; }
  QComboBox* DialModeCombo() const { return dialModeCombo_; }
  QComboBox* LineTypeCombo() const { return lineTypeCombo_; }
  QLineEdit* PhoneNumberEdit() const { return phoneNumberEdit_; }
  QLineEdit* CityCodeEdit() const { return cityCodeEdit_; }
  QToolButton* AutoAnswerButton() const { return autoAnswerButton_; }

  // Masks of the two fields in Qt's notation ("9" a required digit, "0" an
  // optional one) and the character shown for an unfilled position.
  static constexpr const char* kPhoneMask = "99999000000000000000;_";
  static constexpr const char* kCityMask = "000000;_";

 protected:
  void showEvent(QShowEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  // Fills the controls from the settings record and the run state each
  // time the dialog is shown.
  void FillControls();
  void SetDialControlsEnabled(bool enabled);

  PhoneParams* params_ = nullptr;
  bool filling_ = false;  // FillControls at work: no change is written
  QComboBox* accessCombo_ = nullptr;
  QComboBox* trunkCombo_ = nullptr;
  QComboBox* dialModeCombo_ = nullptr;
  QComboBox* lineTypeCombo_ = nullptr;
  QLabel* lineTypeCaption_ = nullptr;
  QLineEdit* phoneNumberEdit_ = nullptr;
  QLineEdit* cityCodeEdit_ = nullptr;
  QToolButton* autoAnswerButton_ = nullptr;
};

}  // namespace kvarol
