// SiteDialog, "Объект": the fields of a site. The instrument from the
// instrument list, the port from the machine's serial devices (or typed:
// COMn, a device, tcp://…, rfc2217://…), the telephone line as the line
// parameters dialog has it, the poller's schedule. OK keeps the dialog
// open and says what is wrong while the fields make no site.
#pragma once

#include <QDialog>

#include "records/records_store.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;

namespace kvarol {

class SiteDialog : public QDialog {
  Q_OBJECT

 public:
  // `site`: the fields to start from (a new site: its defaults).
  explicit SiteDialog(const records::Site& site, bool adding, QWidget* parent = nullptr);

  // The site as the fields say (valid after accept()).
  records::Site Site() const;

  QLineEdit* NameEdit() const { return name_; }
  QComboBox* KindCombo() const { return kind_; }
  QComboBox* PortCombo() const { return port_; }
  QCheckBox* ModemCheck() const { return modem_; }
  QLineEdit* PhoneEdit() const { return phone_; }
  QLineEdit* CityEdit() const { return city_; }
  QComboBox* AccessCombo() const { return access_; }
  QComboBox* TrunkCombo() const { return trunk_; }
  QComboBox* DialModeCombo() const { return dialMode_; }
  QCheckBox* LeasedCheck() const { return leased_; }
  QRadioButton* EveryRadio() const { return every_; }
  QSpinBox* EveryHoursSpin() const { return everyHours_; }
  QLineEdit* DailyEdit() const { return daily_; }
  QCheckBox* EnabledCheck() const { return enabled_; }
  QLabel* ProblemLabel() const { return problem_; }

  void accept() override;

 private:
  void UpdateEnabling();

  records::Site base_;
  QLineEdit* name_ = nullptr;
  QComboBox* kind_ = nullptr;
  QComboBox* port_ = nullptr;
  QCheckBox* modem_ = nullptr;
  QLineEdit* phone_ = nullptr;
  QLineEdit* city_ = nullptr;
  QComboBox* access_ = nullptr;
  QComboBox* trunk_ = nullptr;
  QComboBox* dialMode_ = nullptr;
  QCheckBox* leased_ = nullptr;
  QCheckBox* checkCode_ = nullptr;
  QSpinBox* idCode_ = nullptr;
  QLineEdit* notes_ = nullptr;
  QRadioButton* daily_radio_ = nullptr;
  QRadioButton* every_ = nullptr;
  QSpinBox* everyHours_ = nullptr;
  QLineEdit* daily_ = nullptr;
  QCheckBox* enabled_ = nullptr;
  QLabel* problem_ = nullptr;
};

}  // namespace kvarol
