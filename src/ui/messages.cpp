/*
 * Builds each message box apart from running it modally, so a box can be made without blocking.
 */
#include "ui/messages.h"

#include <QMessageBox>
#include <memory>

namespace kvarol {

QMessageBox* MakeErrorBox(QWidget* parent, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Critical, QStringLiteral("Ошибка"), text, QMessageBox::Ok, parent);
  box->setDefaultButton(QMessageBox::Ok);
  return box;
}

QMessageBox* MakeQuestionBox(QWidget* parent, const QString& text) {
  auto* box = new QMessageBox(QMessageBox::Question, QStringLiteral("Подтверждение"), text,
                              QMessageBox::Yes | QMessageBox::No, parent);
  box->setDefaultButton(QMessageBox::Yes);
  return box;
}

void QtMessageBoxes::Error(QWidget* parent, const QString& text) {
  // Frees the box on return; left to its parent, each one shown would stay until the parent is
  // destroyed.
  std::unique_ptr<QMessageBox> box(MakeErrorBox(parent, text));
  box->exec();
}

bool QtMessageBoxes::Question(QWidget* parent, const QString& text) {
  std::unique_ptr<QMessageBox> box(MakeQuestionBox(parent, text));
  // Escape picks No, so dismissing the box gives false.
  return box->exec() == QMessageBox::Yes;
}

}  // namespace kvarol
