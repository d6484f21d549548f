/*
 * Shows one site's fields as a form and turns the form back into a records::Site. The constructor
 * fills the widgets from the given site and keeps a copy of it in base_. Each toggle that matters
 * then runs UpdateEnabling(), which greys out what does not apply. Site() lays the widgets' values
 * over base_, and accept() passes that result to records::CheckSite(), closing the dialog only
 * when no problem comes back. List positions carry meaning here, so the constructor and Site()
 * must agree on them.
 */
#include "ui/site_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

#include "app/messages.h"
#include "app/phone_params.h"
#include "archive/instrument_kind.h"
#include "serial/com_port.h"

namespace kvarol {

namespace {

// The object name is what findChild() looks a widget up by. The items keep the order given, and
// callers rely on their indexes.
QComboBox* List(QWidget* parent, const char* name, const std::vector<std::string>& items) {
  auto* c = new QComboBox(parent);
  c->setObjectName(QString::fromLatin1(name));
  for (const std::string& i : items) c->addItem(QString::fromStdString(i));
  return c;
}

// Both parts are padded to two digits: 485 minutes gives 485 / 60 = 8 and 485 % 60 = 5, so
// "08:05".
QString TimeOfDay(int minutes) {
  return QStringLiteral("%1:%2").arg(minutes / 60, 2, 10, QLatin1Char('0')).arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace

SiteDialog::SiteDialog(const records::Site& site, bool adding, QWidget* parent) : QDialog(parent), base_(site) {
  setObjectName(QStringLiteral("SiteDialog"));
  setWindowTitle(adding ? QStringLiteral("Новый объект") : QStringLiteral("Объект «%1»").arg(QString::fromStdString(site.name)));

  name_ = new QLineEdit(QString::fromStdString(site.name), this);
  name_->setObjectName(QStringLiteral("siteName"));
  kind_ = new QComboBox(this);
  kind_->setObjectName(QStringLiteral("siteKind"));
  // The kind's number travels as item data, so Site() does not depend on the order of the menu.
  for (const uint8_t k : MenuKinds()) kind_->addItem(QString::fromUtf8(KindInfo(k).caption), int(k));
  // findData() gives -1 for a kind the menu lacks; max() turns that into the first item, so
  // currentData() has a number to give.
  kind_->setCurrentIndex(std::max(0, kind_->findData(site.kind)));

  port_ = new QComboBox(this);
  port_->setObjectName(QStringLiteral("sitePort"));
  port_->setEditable(true);
  for (int n = 1; n <= 8; ++n) port_->addItem(QStringLiteral("COM%1").arg(n));
  // The path's bytes are decoded as a file name; Site() encodes them back the same way.
  for (const SerialDevice& d : ListSerialDevices()) port_->addItem(QFile::decodeName(d.path.c_str()));
  port_->setCurrentText(QString::fromStdString(site.port));
  port_->setToolTip(QStringLiteral("COM1..COM8, устройство (/dev/ttyUSB0), tcp://УЗЕЛ:ПОРТ или rfc2217://УЗЕЛ:ПОРТ"));

  modem_ = new QCheckBox(QStringLiteral("через модемы"), this);
  modem_->setObjectName(QStringLiteral("siteModem"));
  modem_->setChecked(site.modem);
  access_ = List(this, "siteAccess", AccessItems());
  // No access value is shown as the item at kAccessDirectIndex, and numbers out of range are
  // clamped to the list. Site() turns that last item back into no value.
  access_->setCurrentIndex(std::clamp(site.access.value_or(kAccessDirectIndex), 0, kAccessDirectIndex));
  trunk_ = List(this, "siteTrunk", TrunkItems());
  trunk_->setCurrentIndex(site.trunk ? 1 : 0);
  phone_ = new QLineEdit(QString::fromStdString(site.phone), this);
  phone_->setObjectName(QStringLiteral("sitePhone"));
  phone_->setMaxLength(int(kPhoneNumberWidth));
  city_ = new QLineEdit(QString::fromStdString(site.city), this);
  city_->setObjectName(QStringLiteral("siteCity"));
  city_->setMaxLength(int(kCityCodeWidth));
  dialMode_ = List(this, "siteDialMode", DialModeItems());
  // Item 0 is pulse and item 1 is the other mode; Site() tests for index 0.
  dialMode_->setCurrentIndex(site.pulse ? 0 : 1);
  leased_ = new QCheckBox(QStringLiteral("выделенная линия"), this);
  leased_->setObjectName(QStringLiteral("siteLeased"));
  leased_->setChecked(site.leased);

  checkCode_ = new QCheckBox(QStringLiteral("ожидать код прибора"), this);
  checkCode_->setObjectName(QStringLiteral("siteCheckCode"));
  // The box stands for whether the optional code is there at all, so a code of 0 stays distinct
  // from no code.
  checkCode_->setChecked(site.idCode.has_value());
  idCode_ = new QSpinBox(this);
  idCode_->setObjectName(QStringLiteral("siteIdCode"));
  idCode_->setRange(0, 255);
  idCode_->setValue(site.idCode.value_or(0));
  notes_ = new QLineEdit(QString::fromStdString(site.notes), this);
  notes_->setObjectName(QStringLiteral("siteNotes"));

  daily_radio_ = new QRadioButton(QStringLiteral("раз в день в окне"), this);
  daily_radio_->setObjectName(QStringLiteral("siteDaily"));
  daily_ = new QLineEdit(this);
  daily_->setObjectName(QStringLiteral("siteDailyWindow"));
  daily_->setPlaceholderText(QStringLiteral("ЧЧ:ММ-ЧЧ:ММ"));
  every_ = new QRadioButton(QStringLiteral("каждые, ч"), this);
  every_->setObjectName(QStringLiteral("siteEvery"));
  everyHours_ = new QSpinBox(this);
  everyHours_->setObjectName(QStringLiteral("siteEveryHours"));
  everyHours_->setRange(1, records::kMaxEveryHours);
  const records::Schedule& sch = site.schedule;
  const bool every = sch.kind == records::Schedule::Kind::Every;
  (every ? every_ : daily_radio_)->setChecked(true);
  everyHours_->setValue(sch.everyHours);
  // A site polled every few hours has no window of its own to show, so the default schedule's
  // window fills the field and the operator has a text to start from after switching.
  const records::Schedule daily = every ? records::Schedule{} : sch;
  daily_->setText(TimeOfDay(daily.fromMinute) + QLatin1Char('-') + TimeOfDay(daily.toMinute));
  enabled_ = new QCheckBox(QStringLiteral("опрашивать"), this);
  enabled_->setObjectName(QStringLiteral("siteEnabled"));
  enabled_->setChecked(site.enabled);

  auto* form = new QFormLayout;
  form->addRow(QStringLiteral("Имя:"), name_);
  form->addRow(QStringLiteral("Прибор:"), kind_);
  form->addRow(QStringLiteral("Порт:"), port_);
  form->addRow(QString(), modem_);

  auto* line = new QGroupBox(QStringLiteral("Телефонная линия"), this);
  auto* lineForm = new QFormLayout(line);
  lineForm->addRow(QStringLiteral("Выход в город:"), access_);
  lineForm->addRow(QStringLiteral("Межгород:"), trunk_);
  lineForm->addRow(QStringLiteral("Код города:"), city_);
  lineForm->addRow(QStringLiteral("Номер телефона:"), phone_);
  lineForm->addRow(QStringLiteral("Набор номера:"), dialMode_);
  lineForm->addRow(QString(), leased_);

  auto* code = new QHBoxLayout;
  code->addWidget(checkCode_);
  code->addWidget(idCode_);

  auto* poll = new QGroupBox(QStringLiteral("Опрос"), this);
  auto* pollGrid = new QFormLayout(poll);
  // Adding the rows makes both radio buttons children of the group box. Radio buttons exclude each
  // other among siblings, so the two must stay under one parent.
  pollGrid->addRow(daily_radio_, daily_);
  pollGrid->addRow(every_, everyHours_);
  pollGrid->addRow(QString(), enabled_);

  problem_ = new QLabel(this);
  problem_->setObjectName(QStringLiteral("siteProblem"));
  problem_->setWordWrap(true);
  problem_->setStyleSheet(QStringLiteral("color: #b00000"));

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  connect(buttons, &QDialogButtonBox::accepted, this, &SiteDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* all = new QVBoxLayout(this);
  all->addLayout(form);
  all->addWidget(line);
  auto* more = new QFormLayout;
  more->addRow(QStringLiteral("Код прибора:"), code);
  more->addRow(QStringLiteral("Примечание:"), notes_);
  all->addLayout(more);
  all->addWidget(poll);
  all->addWidget(problem_);
  all->addWidget(buttons);

  for (QCheckBox* c : {modem_, leased_, checkCode_}) connect(c, &QCheckBox::toggled, this, &SiteDialog::UpdateEnabling);
  // One radio button is enough to watch: choosing the daily one unchecks this one, which toggles
  // it too.
  connect(every_, &QRadioButton::toggled, this, &SiteDialog::UpdateEnabling);
  connect(kind_, &QComboBox::currentIndexChanged, this, &SiteDialog::UpdateEnabling);
  // The boxes were set before the signals were connected, so the first state has to be worked out
  // by hand.
  UpdateEnabling();
}

// Works out every state afresh from the widgets, so it may run after any change and in any order.
// It changes no values: a greyed field keeps its text, and Site() still reads it.
void SiteDialog::UpdateEnabling() {
  // Over modems only where the kind allows it; the number only on a
  // switched line.
  const bool modemAllowed = KindInfo(kind_->currentData().toInt()).modemAllowed;
  // A box that is already checked stays enabled even when the kind forbids modems; otherwise the
  // operator could not clear it. Once cleared, it greys out.
  modem_->setEnabled(modemAllowed || modem_->isChecked());
  const bool modem = modem_->isChecked();
  for (QWidget* w : {static_cast<QWidget*>(access_), static_cast<QWidget*>(trunk_), static_cast<QWidget*>(city_),
                     static_cast<QWidget*>(phone_), static_cast<QWidget*>(dialMode_)})
    w->setEnabled(modem && !leased_->isChecked());
  leased_->setEnabled(modem);
  idCode_->setEnabled(checkCode_->isChecked());
  everyHours_->setEnabled(every_->isChecked());
  daily_->setEnabled(!every_->isChecked());
}

// Starting from base_ keeps whatever the site holds that has no widget here.
records::Site SiteDialog::Site() const {
  records::Site s = base_;
  s.name = name_->text().trimmed().toStdString();
  s.kind = kind_->currentData().toInt();
  s.port = QFile::encodeName(port_->currentText().trimmed()).toStdString();
  s.modem = modem_->isChecked();
  s.phone = phone_->text().trimmed().toStdString();
  s.city = city_->text().trimmed().toStdString();
  s.trunk = trunk_->currentIndex() == 1;
  const int access = access_->currentIndex();
  // Indexes below kAccessDirectIndex are stored as they are. The last item, and -1 for no
  // selection, both become no value.
  s.access = access >= 0 && access < kAccessDirectIndex ? std::optional<int>(access) : std::nullopt;
  s.pulse = dialMode_->currentIndex() == 0;
  s.leased = leased_->isChecked();
  s.idCode = checkCode_->isChecked() ? std::optional<int>(idCode_->value()) : std::nullopt;
  s.notes = notes_->text().toStdString();
  // A window that does not parse leaves the schedule of base_ in place. accept() tests the same
  // text first, so an accepted dialog does not rely on this.
  if (every_->isChecked()) {
    s.schedule = records::Schedule::Every(everyHours_->value());
  } else if (auto d = records::ParseDailyWindow(daily_->text().trimmed().toStdString())) {
    s.schedule = *d;
  }
  s.enabled = enabled_->isChecked();
  return s;
}

void SiteDialog::accept() {
  // The window is tested before the site is built, because Site() would quietly keep the old
  // schedule and CheckSite() would then see nothing of the bad text.
  if (!every_->isChecked() && !records::ParseDailyWindow(daily_->text().trimmed().toStdString())) {
    problem_->setText(QString::fromStdString(desk_msg::BadDailyWindow()));
    daily_->setFocus();
    return;
  }
  // The sites' one check, as the tool and an imported table have it.
  const records::SiteProblem p = records::CheckSite(Site());
  if (!p.empty()) {
    problem_->setText(QString::fromStdString(records_msg::SiteProblemText(p)));
    // Maps the column a problem names to its widget, so the cursor lands where the correction is
    // due. A problem in another column only shows its text.
    const std::pair<const char*, QWidget*> fields[] = {{"name", name_},   {"port", port_},   {"phone", phone_},
                                                       {"city", city_},   {"notes", notes_}};
    if (p.kind == records::SiteProblem::Kind::NotOverModem) modem_->setFocus();
    for (const auto& [column, widget] : fields)
      if (p.column == column) widget->setFocus();
    return;
  }
  // Reached only with a site that passed both checks; QDialog::accept() then closes the dialog and
  // makes exec() return Accepted.
  problem_->clear();
  QDialog::accept();
}

}  // namespace kvarol
