#include "ui/phone_line_dialog.h"

#include <QComboBox>
#include <QEvent>
#include <QFocusEvent>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QTimer>
#include <QToolButton>
#include <QToolTip>

#include "app/phone_params.h"

namespace kvarol {

namespace {

QComboBox* List(QWidget* parent, const char* name, const std::vector<std::string>& items, bool editable = false) {
  auto* box = new QComboBox(parent);
  box->setObjectName(QString::fromLatin1(name));
  box->setEditable(editable);
  for (const std::string& item : items) box->addItem(QString::fromStdString(item));
  return box;
}

QLabel* Caption(QWidget* parent, const char* text) { return new QLabel(QString::fromUtf8(text), parent); }

}  // namespace

PhoneLineDialog::PhoneLineDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("TPhoneForm"));
  setWindowTitle(QStringLiteral("Параметры телефонной линии"));
  setModal(false);

  cbAccess_ = List(this, "cbAccess", AccessItems());
  cbAccess_->setCurrentIndex(kAccessDirectIndex);
  cbTrunk_ = List(this, "cbTrunk", TrunkItems());
  cbModem_ = List(this, "cbModem", DialModeItems(), true);
  cbLineType_ = List(this, "cbLineType", LineTypeItems());
  mePhoneNmb_ = new QLineEdit(this);
  mePhoneNmb_->setObjectName(QStringLiteral("mePhoneNmb"));
  mePhoneNmb_->setInputMask(QString::fromLatin1(kPhoneMask));
  meCity_ = new QLineEdit(this);
  meCity_->setObjectName(QStringLiteral("meCity"));
  meCity_->setInputMask(QString::fromLatin1(kCityMask));
  btnAA_ = new QToolButton(this);
  btnAA_->setObjectName(QStringLiteral("btnAA"));
  btnAA_->setText(QStringLiteral("AA"));
  btnAA_->setToolTip(QStringLiteral("autoanswer"));
  btnAA_->setCheckable(true);
  btnAA_->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));

  auto* grid = new QGridLayout(this);
  grid->addWidget(Caption(this, "Выход в город"), 0, 0);
  grid->addWidget(cbAccess_, 1, 0);
  grid->addWidget(Caption(this, "Междугор. связь"), 2, 0);
  grid->addWidget(cbTrunk_, 3, 0);
  grid->addWidget(Caption(this, "Вызов"), 4, 0);
  grid->addWidget(cbModem_, 5, 0);
  grid->addWidget(Caption(this, "Номер телефона"), 0, 1);
  grid->addWidget(mePhoneNmb_, 1, 1);
  grid->addWidget(Caption(this, "Код города"), 2, 1);
  grid->addWidget(meCity_, 3, 1);
  lbLineType_ = Caption(this, "Тип линии");
  grid->addWidget(lbLineType_, 4, 1);
  grid->addWidget(cbLineType_, 5, 1);
  grid->addWidget(btnAA_, 6, 1, Qt::AlignRight);
  // The line type only shows what the settings file says, and auto-answer
  // is not offered in normal use: both stay hidden.
  lbLineType_->hide();
  cbLineType_->hide();
  btnAA_->hide();

  connect(cbAccess_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (params_ && !loading_) params_->cbAccessChange(i);
  });
  connect(cbTrunk_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (params_ && !loading_) params_->cbTrunkChange(i);
  });
  connect(cbModem_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (params_ && !loading_) params_->cbModemChange(i);
  });
  // Text typed into the box instead of choosing an item is pulse dialling.
  connect(cbModem_, &QComboBox::editTextChanged, this, [this](const QString& text) {
    if (!params_ || loading_) return;
    params_->cbModemChange(cbModem_->findText(text) == 1 ? 1 : -1);
  });
  connect(mePhoneNmb_, &QLineEdit::textChanged, this, [this] {
    if (params_ && !loading_) params_->mePhoneNmbChange(mePhoneNmb_->displayText().toStdString());
  });
  connect(meCity_, &QLineEdit::textChanged, this, [this] {
    if (params_ && !loading_) params_->meCityChange(meCity_->displayText().toStdString());
  });
  connect(btnAA_, &QToolButton::clicked, this, [this](bool down) {
    if (params_) SetDialControlsEnabled(params_->btnAAClick(down));
  });
  mePhoneNmb_->installEventFilter(this);
}

void PhoneLineDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FormShow();
}

void PhoneLineDialog::FormShow() {
  if (!params_) return;
  const PhoneFormState f = params_->FormShow();
  loading_ = true;
  cbLineType_->setCurrentIndex(f.lineTypeIndex);
  cbAccess_->setCurrentIndex(f.accessIndex);
  cbTrunk_->setCurrentIndex(f.trunkIndex);
  // The masked fields skip the blanks of the stored text.
  mePhoneNmb_->setText(QString::fromStdString(f.phoneNumber));
  mePhoneNmb_->setModified(false);
  meCity_->setText(QString::fromStdString(f.cityCode));
  cbModem_->setCurrentIndex(f.dialModeIndex);
  loading_ = false;
  SetDialControlsEnabled(f.dialControlsEnabled);
  if (f.releaseAutoAnswerButton) btnAA_->setChecked(false);
}

void PhoneLineDialog::SetDialControlsEnabled(bool enabled) {
  for (QWidget* w : {static_cast<QWidget*>(cbAccess_), static_cast<QWidget*>(cbModem_),
                     static_cast<QWidget*>(cbTrunk_), static_cast<QWidget*>(mePhoneNmb_),
                     static_cast<QWidget*>(meCity_)})
    w->setEnabled(enabled);
}

// The number field is not left with one of its five required digits
// missing once it has been edited: the focus goes back with a hint.
bool PhoneLineDialog::eventFilter(QObject* watched, QEvent* event) {
  if (watched == mePhoneNmb_ && event->type() == QEvent::FocusOut && isVisible() && mePhoneNmb_->isModified() &&
      !mePhoneNmb_->hasAcceptableInput()) {
    QToolTip::showText(mePhoneNmb_->mapToGlobal(QPoint(0, mePhoneNmb_->height())),
                       QStringLiteral("Номер телефона: не менее пяти цифр"), mePhoneNmb_);
    QTimer::singleShot(0, mePhoneNmb_, [this] { mePhoneNmb_->setFocus(Qt::OtherFocusReason); });
  }
  return QDialog::eventFilter(watched, event);
}

}  // namespace kvarol
