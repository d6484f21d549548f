/*
 * Sends one typed line at a time to the modem through the controller and shows what comes back.
 * Enter and the send button both lead to SendCommandLine, which passes two callbacks: one appends
 * bytes as they arrive, the other puts the final text in their place and may close the dialog.
 * Text is UTF-8 on the widget side and CP1251 on the line side.
 */
#include "ui/modem_terminal_dialog.h"

#include <QGridLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QTextCursor>
#include <QShowEvent>
#include <QToolButton>

#include "archive/cp1251.h"
#include "app/controller.h"
#include "modem/terminal_job.h"

namespace kvarol {

namespace {

// The send button's picture: an arrow into a box.
QIcon SendIcon() {
  QPixmap p(20, 20);
  // A new QPixmap holds undefined pixels until it is filled.
  p.fill(Qt::transparent);
  QPainter g(&p);
  g.setRenderHint(QPainter::Antialiasing);
  g.setPen(QPen(Qt::darkBlue, 2));
  g.drawLine(3, 10, 15, 10);
  g.drawLine(10, 5, 15, 10);
  g.drawLine(10, 15, 15, 10);
  g.drawLine(17, 4, 17, 16);
  return QIcon(p);
}

QLabel* Caption(QWidget* parent, const char* name, const char* text, const char* colour) {
  auto* l = new QLabel(QString::fromUtf8(text), parent);
  l->setObjectName(QString::fromLatin1(name));
  QFont f = l->font();
  f.setItalic(true);
  l->setFont(f);
  l->setStyleSheet(QStringLiteral("color: %1;").arg(QString::fromLatin1(colour)));
  return l;
}

}  // namespace

ModemTerminalDialog::ModemTerminalDialog(QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("ModemTerminalDialog"));
  setWindowTitle(QStringLiteral("Программирование модема"));
  setModal(false);

  commandEdit_ = new QLineEdit(this);
  commandEdit_->setObjectName(QStringLiteral("commandEdit"));
  commandEdit_->setMaxLength(int(kTerminalLineMax));
  sendButton_ = new QToolButton(this);
  sendButton_->setObjectName(QStringLiteral("sendButton"));
  sendButton_->setIcon(SendIcon());
  sendButton_->setToolTip(QStringLiteral("ввод команды"));
  answerView_ = new QPlainTextEdit(this);
  answerView_->setObjectName(QStringLiteral("answerView"));
  answerView_->setReadOnly(true);

  auto* grid = new QGridLayout(this);
  grid->addWidget(Caption(this, "commandCaption", "командная строка", "navy"), 0, 0);
  grid->addWidget(commandEdit_, 1, 0);
  grid->addWidget(sendButton_, 1, 1);
  grid->addWidget(Caption(this, "answerCaption", "ответ модема", "maroon"), 2, 0);
  grid->addWidget(answerView_, 3, 0, 1, 2);

  connect(sendButton_, &QToolButton::clicked, this, &ModemTerminalDialog::SendCommandLine);
  connect(commandEdit_, &QLineEdit::returnPressed, this, &ModemTerminalDialog::SendCommandLine);
}

void ModemTerminalDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  answerView_->clear();
}

void ModemTerminalDialog::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  // Minimizing sends a spontaneous hide event, which leaves the terminal open; a hide made by the
  // program itself closes it.
  if (line_ && !event->spontaneous()) line_->CloseTerminal();
}

void ModemTerminalDialog::SendCommandLine() {
  // Enter still gets here while the send button is disabled, so this check is what refuses a
  // second line during a job.
  if (!line_ || line_->LineBusy()) return;
  answerView_->clear();
  sendButton_->setEnabled(false);
  // Becomes null if the dialog is destroyed before a callback runs.
  QPointer<ModemTerminalDialog> self(this);
  // The answer shows as it comes; the send button returns when the modem
  // has been silent for the read time-out.
  line_->SendTerminalLine(
      Utf8ToCp1251(commandEdit_->text().toStdString()),
      [self](const std::string& bytes) {
        if (!self) return;
        // insertPlainText writes at the cursor, which the operator may have moved by clicking in
        // the answer.
        self->answerView_->moveCursor(QTextCursor::End);
        self->answerView_->insertPlainText(QString::fromStdString(Cp1251ToUtf8(TerminalText(bytes))));
      },
      [self](const std::string& text, bool closeDialog) {
        if (!self) return;
        self->sendButton_->setEnabled(true);
        // Replaces the pieces appended so far, so text must carry everything that should stay
        // visible.
        self->answerView_->setPlainText(QString::fromStdString(Cp1251ToUtf8(text)));
        // Closing a visible dialog runs hideEvent, so CloseTerminal is called from inside this
        // callback.
        if (closeDialog) self->close();
      });
}

}  // namespace kvarol
