/*
 * Builds the telephone line form and connects its dialling controls to the attached PhoneParams,
 * which hears of a change as soon as it is made. The other direction runs when the dialog is
 * shown: one PhoneDialogState is read and copied into the controls, while filling_ keeps their
 * change signals from being passed back. PhoneParams also decides, in that state and in its answer
 * to the auto-answer button, whether the dialling controls are enabled. An event filter on the
 * number field brings the focus back when an edited number is too short.
 */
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

// The first item added to the empty list becomes the current one, so a box starts at index 0
// unless the caller picks another.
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
  setObjectName(QStringLiteral("PhoneLineDialog"));
  setWindowTitle(QStringLiteral("Параметры телефонной линии"));
  setModal(false);

  // The dialog is the parent of these widgets and deletes them with itself; the members only point
  // at them.
  accessCombo_ = List(this, "accessCombo", AccessItems());
  accessCombo_->setCurrentIndex(kAccessDirectIndex);
  trunkCombo_ = List(this, "trunkCombo", TrunkItems());
  dialModeCombo_ = List(this, "dialModeCombo", DialModeItems(), true);
  lineTypeCombo_ = List(this, "lineTypeCombo", LineTypeItems());
  phoneNumberEdit_ = new QLineEdit(this);
  phoneNumberEdit_->setObjectName(QStringLiteral("phoneNumberEdit"));
  phoneNumberEdit_->setInputMask(QString::fromLatin1(kPhoneMask));
  cityCodeEdit_ = new QLineEdit(this);
  cityCodeEdit_->setObjectName(QStringLiteral("cityCodeEdit"));
  cityCodeEdit_->setInputMask(QString::fromLatin1(kCityMask));
  autoAnswerButton_ = new QToolButton(this);
  autoAnswerButton_->setObjectName(QStringLiteral("autoAnswerButton"));
  autoAnswerButton_->setText(QStringLiteral("AA"));
  autoAnswerButton_->setToolTip(QStringLiteral("autoanswer"));
  autoAnswerButton_->setCheckable(true);
  autoAnswerButton_->setStyleSheet(QStringLiteral("color: red; font-weight: bold;"));

  auto* grid = new QGridLayout(this);
  grid->addWidget(Caption(this, "Выход в город"), 0, 0);
  grid->addWidget(accessCombo_, 1, 0);
  grid->addWidget(Caption(this, "Междугор. связь"), 2, 0);
  grid->addWidget(trunkCombo_, 3, 0);
  grid->addWidget(Caption(this, "Вызов"), 4, 0);
  grid->addWidget(dialModeCombo_, 5, 0);
  grid->addWidget(Caption(this, "Номер телефона"), 0, 1);
  grid->addWidget(phoneNumberEdit_, 1, 1);
  grid->addWidget(Caption(this, "Код города"), 2, 1);
  grid->addWidget(cityCodeEdit_, 3, 1);
  lineTypeCaption_ = Caption(this, "Тип линии");
  grid->addWidget(lineTypeCaption_, 4, 1);
  grid->addWidget(lineTypeCombo_, 5, 1);
  grid->addWidget(autoAnswerButton_, 6, 1, Qt::AlignRight);
  // The line type only shows what the settings file says, and auto-answer
  // is not offered in normal use: both stay hidden.
  lineTypeCaption_->hide();
  lineTypeCombo_->hide();
  autoAnswerButton_->hide();

  // The handlers are connected after the lists are filled and the default is chosen, so building
  // the form passes nothing on. Until Attach has been called they do nothing.
  connect(accessCombo_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (params_ && !filling_) params_->AccessModeChanged(i);
  });
  connect(trunkCombo_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (params_ && !filling_) params_->TrunkCallChanged(i);
  });
  connect(dialModeCombo_, &QComboBox::currentIndexChanged, this, [this](int i) {
    if (params_ && !filling_) params_->DialModeChanged(i);
  });
  // Text typed into the box instead of choosing an item is pulse dialling.
  connect(dialModeCombo_, &QComboBox::editTextChanged, this, [this](const QString& text) {
    if (!params_ || filling_) return;
    // findText gives -1 for text that is no item. Only an exact match with item 1 passes 1;
    // everything else, item 0 included, passes -1. Choosing from the list changes the text too, so
    // this handler runs besides the index handler.
    params_->DialModeChanged(dialModeCombo_->findText(text) == 1 ? 1 : -1);
  });
  connect(phoneNumberEdit_, &QLineEdit::textChanged, this, [this] {
    // displayText keeps the mask's underscores, which text() would drop, so unfilled positions are
    // passed on as well: 12 in the six-place city code field arrives as 12____.
    if (params_ && !filling_) params_->PhoneNumberEdited(phoneNumberEdit_->displayText().toStdString());
  });
  connect(cityCodeEdit_, &QLineEdit::textChanged, this, [this] {
    if (params_ && !filling_) params_->CityCodeEdited(cityCodeEdit_->displayText().toStdString());
  });
  // The clicked signal is not sent by setChecked, so FillControls can release the button without
  // coming here, and no filling_ test is needed.
  connect(autoAnswerButton_, &QToolButton::clicked, this, [this](bool down) {
    if (params_) SetDialControlsEnabled(params_->AutoAnswerToggled(down));
  });
  phoneNumberEdit_->installEventFilter(this);
}

void PhoneLineDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  FillControls();
}

void PhoneLineDialog::FillControls() {
  if (!params_) return;
  const PhoneDialogState shown = params_->ShownState();
  // The setters below send their change signals before they return, so the flag must cover all of
  // them; otherwise a half-filled form would be passed back to PhoneParams.
  filling_ = true;
  lineTypeCombo_->setCurrentIndex(shown.lineTypeIndex);
  accessCombo_->setCurrentIndex(shown.accessIndex);
  trunkCombo_->setCurrentIndex(shown.trunkIndex);
  // The masked fields skip the blanks of the stored text.
  phoneNumberEdit_->setText(QString::fromStdString(shown.phoneNumber));
  // A number just loaded does not count as edited, so eventFilter lets the user leave the field
  // even if the stored number is short.
  phoneNumberEdit_->setModified(false);
  cityCodeEdit_->setText(QString::fromStdString(shown.cityCode));
  dialModeCombo_->setCurrentIndex(shown.dialModeIndex);
  filling_ = false;
  SetDialControlsEnabled(shown.dialControlsEnabled);
  if (shown.releaseAutoAnswerButton) autoAnswerButton_->setChecked(false);
}

void PhoneLineDialog::SetDialControlsEnabled(bool enabled) {
  // The casts give the list a single element type. The auto-answer button is left out, so
  // disabling the dialling controls does not lock the button that switches them.
  for (QWidget* w : {static_cast<QWidget*>(accessCombo_), static_cast<QWidget*>(dialModeCombo_),
                     static_cast<QWidget*>(trunkCombo_), static_cast<QWidget*>(phoneNumberEdit_),
                     static_cast<QWidget*>(cityCodeEdit_)})
    w->setEnabled(enabled);
}

// The number field is not left with one of its five required digits
// missing once it has been edited: the focus goes back with a hint.
bool PhoneLineDialog::eventFilter(QObject* watched, QEvent* event) {
  // The mask makes the input acceptable from the fifth digit on: an edited 1234 is held back,
  // 12345 may be left.
  if (watched == phoneNumberEdit_ && event->type() == QEvent::FocusOut && isVisible() && phoneNumberEdit_->isModified() &&
      !phoneNumberEdit_->hasAcceptableInput()) {
    QToolTip::showText(phoneNumberEdit_->mapToGlobal(QPoint(0, phoneNumberEdit_->height())),
                       QStringLiteral("Номер телефона: не менее пяти цифр"), phoneNumberEdit_);
    // The focus is still moving while FocusOut is handled, so it is taken back from the event loop
    // once the move is over.
    QTimer::singleShot(0, phoneNumberEdit_, [this] { phoneNumberEdit_->setFocus(Qt::OtherFocusReason); });
  }
  // The event is passed on in either case, so the field still does its own focus-out handling.
  return QDialog::eventFilter(watched, event);
}

}  // namespace kvarol
