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
  setObjectName(QStringLiteral("TModConfigForm"));
  setWindowTitle(QStringLiteral("Программирование модема"));
  setModal(false);

  edATCOM_ = new QLineEdit(this);
  edATCOM_->setObjectName(QStringLiteral("edATCOM"));
  edATCOM_->setMaxLength(int(kTerminalLineMax));
  btnSend_ = new QToolButton(this);
  btnSend_->setObjectName(QStringLiteral("btnSend"));
  btnSend_->setIcon(SendIcon());
  btnSend_->setToolTip(QStringLiteral("ввод команды"));
  memAnswer_ = new QPlainTextEdit(this);
  memAnswer_->setObjectName(QStringLiteral("memAnswer"));
  memAnswer_->setReadOnly(true);

  auto* grid = new QGridLayout(this);
  grid->addWidget(Caption(this, "lbATCOM", "командная строка", "navy"), 0, 0);
  grid->addWidget(edATCOM_, 1, 0);
  grid->addWidget(btnSend_, 1, 1);
  grid->addWidget(Caption(this, "lbAnswer", "ответ модема", "maroon"), 2, 0);
  grid->addWidget(memAnswer_, 3, 0, 1, 2);

  connect(btnSend_, &QToolButton::clicked, this, &ModemTerminalDialog::SendCommandLine);
  connect(edATCOM_, &QLineEdit::returnPressed, this, &ModemTerminalDialog::SendCommandLine);
}

void ModemTerminalDialog::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  memAnswer_->clear();
}

void ModemTerminalDialog::hideEvent(QHideEvent* event) {
  QDialog::hideEvent(event);
  if (line_ && !event->spontaneous()) line_->CloseTerminal();
}

void ModemTerminalDialog::SendCommandLine() {
  if (!line_ || line_->LineBusy()) return;
  memAnswer_->clear();
  btnSend_->setEnabled(false);
  QPointer<ModemTerminalDialog> self(this);
  // The answer shows as it comes; the send button returns when the modem
  // has been silent for the read time-out.
  line_->SendTerminalLine(
      Utf8ToCp1251(edATCOM_->text().toStdString()),
      [self](const std::string& bytes) {
        if (!self) return;
        self->memAnswer_->moveCursor(QTextCursor::End);
        self->memAnswer_->insertPlainText(QString::fromStdString(Cp1251ToUtf8(TerminalText(bytes))));
      },
      [self](const std::string& text, bool closeDialog) {
        if (!self) return;
        self->btnSend_->setEnabled(true);
        self->memAnswer_->setPlainText(QString::fromStdString(Cp1251ToUtf8(text)));
        if (closeDialog) self->close();
      });
}

}  // namespace kvarol
