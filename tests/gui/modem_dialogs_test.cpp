// The telephone line dialog in the window program: its controls, the masks,
// the hidden line type and auto-answer, and every change reaching the
// settings file at exit.
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTimer>
#include <QToolButton>

#include "ui/modem_dialogs.h"
#include "gui/program_fixture.h"
#include "support/sim_process.h"

namespace kvarol {
namespace {

class PhoneLineDialogTest : public ProgramTest {};

TEST_F(PhoneLineDialogTest, ShowsTheRecordAndWritesEveryChangeAtOnce) {
  std::string prm = Prm(1, 2);
  prm[8] = 3;   // AccessMode 3
  prm[12] = 1;  // TrunkCall
  prm[16] = 3;  // CityCode "495"
  prm.replace(17, 3, "495");
  prm[44] = 1;  // tone
  Start(prm);
  Main().PhoneLineItem()->trigger();
  PhoneLineDialog& dialog = program->Phone();
  ASSERT_TRUE(dialog.isVisible());
  EXPECT_FALSE(dialog.isModal());
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Параметры телефонной линии"));
  EXPECT_EQ(dialog.AccessCombo()->currentIndex(), 3);
  EXPECT_EQ(dialog.AccessCombo()->count(), 11);
  EXPECT_EQ(dialog.TrunkCombo()->currentIndex(), 1);
  EXPECT_EQ(dialog.DialModeCombo()->currentText(), QStringLiteral("тональный"));
  EXPECT_EQ(dialog.CityCodeEdit()->text(), QStringLiteral("495"));
  EXPECT_FALSE(dialog.LineTypeCombo()->isVisible());
  EXPECT_FALSE(dialog.AutoAnswerButton()->isVisible());
  EXPECT_TRUE(dialog.PhoneNumberEdit()->isEnabled());

  dialog.AccessCombo()->setCurrentIndex(5);
  EXPECT_EQ(State().AccessDigit, '5');
  dialog.DialModeCombo()->setCurrentIndex(0);
  dialog.PhoneNumberEdit()->setText(QStringLiteral("1234567"));
  dialog.CityCodeEdit()->setText(QStringLiteral("812"));
  // Letters are refused by the mask.
  dialog.PhoneNumberEdit()->insert(QStringLiteral("ab"));
  dialog.close();
  Main().close();
  const std::string saved = ReadFile(dir.file("prm"));
  ASSERT_EQ(saved.size(), 48u);
  EXPECT_EQ(saved[8], 5);
  EXPECT_EQ(saved[44], 0);
  EXPECT_EQ(saved.substr(23, 21), std::string(1, char(20)) + "1234567" + std::string(13, ' '));
  EXPECT_EQ(saved.substr(16, 7), std::string(1, char(6)) + "   812");
}

TEST_F(PhoneLineDialogTest, AutoAnswerDisablesTheDiallingControls) {
  Start();
  State().AutoAnswer = true;
  Main().PhoneLineItem()->trigger();
  PhoneLineDialog& dialog = program->Phone();
  for (QWidget* w : {static_cast<QWidget*>(dialog.AccessCombo()), static_cast<QWidget*>(dialog.TrunkCombo()),
                     static_cast<QWidget*>(dialog.DialModeCombo()), static_cast<QWidget*>(dialog.PhoneNumberEdit()),
                     static_cast<QWidget*>(dialog.CityCodeEdit())})
    EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
  // Hidden, but still a button: down, then up again.
  dialog.AutoAnswerButton()->click();
  EXPECT_TRUE(State().AutoAnswer);
  EXPECT_FALSE(dialog.PhoneNumberEdit()->isEnabled());
  dialog.AutoAnswerButton()->click();
  EXPECT_FALSE(State().AutoAnswer);
  EXPECT_TRUE(dialog.PhoneNumberEdit()->isEnabled());
}

TEST_F(PhoneLineDialogTest, TypedDialModeIsPulse) {
  std::string prm = Prm(1, 2);
  prm[44] = 1;
  Start(prm);
  Main().PhoneLineItem()->trigger();
  program->Phone().DialModeCombo()->setEditText(QStringLiteral("что-то"));
  Main().close();
  EXPECT_EQ(ReadFile(dir.file("prm"))[44], 0);
}

// The window program with the simulated modem on COM2.
class ModemWindowTest : public ProgramTest {
 protected:
  void StartWithModem(std::vector<std::string> simArgs) {
    simArgs.insert(simArgs.begin(), {"--kind", "1", "--modem"});
    sim = std::make_unique<SimProcess>(simArgs);
    ASSERT_TRUE(sim->ok()) << sim->error();
    WriteFile("ports", "COM2=" + sim->path() + "\n");
    std::string prm = Prm(1, 2);
    prm[23] = 3;
    prm.replace(24, 3, "123");
    Start(prm);
  }
  std::unique_ptr<SimProcess> sim;
};

TEST_F(ModemWindowTest, TheTerminalShowsTheModemsAnswer) {
  StartWithModem({});
  Main().ModemTerminalItem()->trigger();
  ModemTerminalDialog& dialog = program->ModemTerminal();
  // The modem is checked on the line worker; the dialog opens after it.
  ASSERT_TRUE(WaitUntil([&] { return dialog.isVisible() || !dialogs.errors.empty(); }, 10000));
  ASSERT_TRUE(dialog.isVisible()) << (dialogs.errors.empty() ? "" : dialogs.errors.back());
  EXPECT_TRUE(State().PortIsOpen);
  dialog.CommandEdit()->setText(QStringLiteral("ATI"));
  dialog.SendButton()->click();
  EXPECT_FALSE(dialog.SendButton()->isEnabled()) << "one command at a time";
  ASSERT_TRUE(WaitUntil([&] { return dialog.SendButton()->isEnabled(); }, 10000));
  EXPECT_TRUE(dialog.AnswerView()->toPlainText().contains(QStringLiteral("kvarol-sim Hayes modem")))
      << dialog.AnswerView()->toPlainText().toStdString();
  dialog.close();
  ASSERT_TRUE(WaitUntil([&] { return !Main().Line().LineBusy(); }, 10000));
  EXPECT_FALSE(State().PortIsOpen);
}

TEST_F(ModemWindowTest, TheTerminalIsNotShownWhenNoModemAnswers) {
  WriteFile("ports", "COM2=" + dir.file("no-such-device") + "\n");
  Start(Prm(1, 2));
  Main().ModemTerminalItem()->trigger();
  ASSERT_TRUE(WaitUntil([&] { return !Main().Line().LineBusy(); }, 10000));
  EXPECT_FALSE(program->ModemTerminal().isVisible());
  ASSERT_FALSE(dialogs.errors.empty());
  EXPECT_EQ(dialogs.errors.back().rfind("Ошибка при открытии порта", 0), 0u) << dialogs.errors.back();
}

// The modem button down, "Архив": the call runs on the line worker through
// to the report in the text window, and the line is hung up.
TEST_F(ModemWindowTest, ArchiveOverTheModemFromTheMenu) {
  StartWithModem({"--busy", "1"});
  Main().ModemButton()->click();
  ASSERT_TRUE(State().ModemMode);
  Click(MenuItem::ReadArchive);
  ASSERT_TRUE(WaitUntil([&] { return Main().Line().phase().activity == Activity::Calling; }, 10000))
      << (dialogs.errors.empty() ? "" : dialogs.errors.back());
  EXPECT_EQ(Main().StatusLine()->text(), QStringLiteral("ожидание соединения"));
  ASSERT_TRUE(WaitUntil([&] { return !Main().Line().LineBusy(); }, 30000));
  EXPECT_TRUE(dialogs.errors.empty()) << dialogs.errors.back();
  EXPECT_TRUE(program->Text().isVisible());
  EXPECT_EQ(std::filesystem::file_size(dir.file("temp.dat")), 1035u);
  EXPECT_FALSE(State().PortIsOpen);
  // The "Report generated after a readout" row.
  EXPECT_EQ(Row(), "01101000011");
}

// Releasing the modem button while the call waits for the adapter hangs up.
TEST_F(ModemWindowTest, ReleasingTheButtonEndsTheCall) {
  StartWithModem({"--adapter-silent"});
  Main().ModemButton()->click();
  Click(MenuItem::ReadArchive);
  ASSERT_TRUE(WaitUntil([&] { return State().ModemConnected; }, 15000));
  Main().ModemButton()->click();
  EXPECT_FALSE(State().ModemMode);
  // The hang-up (escape with its guard times, "AT H0 S0=0") runs on the
  // line worker; the window goes on meanwhile.
  ASSERT_TRUE(WaitUntil([&] { return !Main().Line().LineBusy(); }, 15000));
  EXPECT_FALSE(State().PortIsOpen);
  EXPECT_EQ(Main().StatusLine()->text(), QString());
  EXPECT_EQ(Row(), "10010011000");
}

}  // namespace
}  // namespace kvarol
