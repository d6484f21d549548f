// The telephone line dialog and the modem programming dialog without their
// windows: every change written at once, the masked fields' stored text,
// the terminal's opening checks, sending and answer collection.
#include <optional>

#include "app/phone_params.h"
#include "modem/terminal_job.h"
#include "modem_fixture.h"

namespace kvarol {
namespace {

class PhoneParamsTest : public ::testing::Test {
 public:
  void SetUp() override {
    settings.ApplyDefaults();
    state.AccessDigit = AccessDigitFor(settings.AccessMode());
  }
  RunState state;
  SettingsRecord settings;
  PhoneParams params{state, settings};
};

TEST_F(PhoneParamsTest, AccessChoiceSetsModeAndDigit) {
  params.AccessModeChanged(5);
  EXPECT_EQ(settings.AccessMode(), 5);
  EXPECT_EQ(state.AccessDigit, '5');
  // "напрямую" keeps the digit as it was.
  params.AccessModeChanged(kAccessDirectIndex);
  EXPECT_EQ(settings.AccessMode(), 10);
  EXPECT_EQ(state.AccessDigit, '5');
  // A list that loses its selection changes nothing.
  params.AccessModeChanged(-1);
  EXPECT_EQ(settings.AccessMode(), 10);
  EXPECT_EQ(AccessItems().size(), 11u);
  EXPECT_EQ(AccessItems()[5], "через \"5\"");
  EXPECT_EQ(AccessItems()[10], "напрямую");
}

TEST_F(PhoneParamsTest, TrunkAndDialMode) {
  params.TrunkCallChanged(1);
  EXPECT_EQ(settings.TrunkCall(), 1);
  params.DialModeChanged(1);
  EXPECT_EQ(settings.ToneDialing(), 1);
  // Text typed into the box instead of an item selects pulse dialling.
  params.DialModeChanged(-1);
  EXPECT_EQ(settings.ToneDialing(), 0);
}

TEST_F(PhoneParamsTest, MaskedFieldsAreStoredAtFullWidth) {
  struct Case { const char* display; const char* phone; const char* city; };
  const Case cases[] = {
      {"1234567_____________", "1234567             ", nullptr},
      {"12345678901234567890", "12345678901234567890", nullptr},
      {"____________________", "                    ", nullptr},
      {"495___", nullptr, "   495"},
      {"______", nullptr, "      "},
      {"812345", nullptr, "812345"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.display);
    if (c.phone) {
      params.PhoneNumberEdited(c.display);
      EXPECT_EQ(settings.PhoneNumber(), c.phone);
    }
    if (c.city) {
      params.CityCodeEdited(c.display);
      EXPECT_EQ(settings.CityCode(), c.city);
    }
  }
  // The dial rule then sends the blanks as they are stored.
  EXPECT_EQ(PhoneNumberFromDisplay("12345678901234567890XYZ"), "12345678901234567890");
}

TEST_F(PhoneParamsTest, ShownStateAndAutoAnswer) {
  settings.SetLineType(1);
  settings.SetAccessMode(3);
  settings.SetTrunkCall(1);
  settings.SetToneDialing(1);
  settings.SetPhoneNumber("555");
  PhoneDialogState shown = params.ShownState();
  EXPECT_EQ(shown.lineTypeIndex, 1);
  EXPECT_EQ(shown.accessIndex, 3);
  EXPECT_EQ(shown.trunkIndex, 1);
  EXPECT_EQ(shown.dialModeIndex, 1);
  EXPECT_EQ(shown.phoneNumber, "555");
  EXPECT_TRUE(shown.dialControlsEnabled);
  EXPECT_TRUE(shown.releaseAutoAnswerButton);
  EXPECT_FALSE(params.AutoAnswerToggled(true));
  EXPECT_TRUE(state.AutoAnswer);
  shown = params.ShownState();
  EXPECT_FALSE(shown.dialControlsEnabled);
  EXPECT_FALSE(shown.releaseAutoAnswerButton);
  EXPECT_TRUE(params.AutoAnswerToggled(false));
  EXPECT_FALSE(state.AutoAnswer);
  // Values outside a list select nothing.
  settings.SetAccessMode(12);
  EXPECT_EQ(params.ShownState().accessIndex, -1);
}

// The modem programming dialog's exchange through the controller, against
// the in-process modem.
class ModemTerminalTest : public ModemFixture {
 public:
  // "настройка модема": the check, run to its end; true opens the dialog.
  std::optional<bool> Check() {
    std::optional<bool> opened;
    controller().CheckModemForTerminal([&](bool ok) { opened = ok; });
    Settle();
    return opened;
  }
  struct Answer {
    std::string bytes;  // as the modem sent them, in the order they came
    std::string text;   // the whole answer as the box shows it
    std::optional<bool> closeDialog;
  };
  Answer Send(const std::string& commandLine) {
    Answer a;
    controller().SendTerminalLine(
        commandLine, [&](const std::string& bytes) { a.bytes += bytes; },
        [&](const std::string& text, bool close) {
          a.text = text;
          a.closeDialog = close;
        });
    Settle();
    return a;
  }
};

TEST_F(ModemTerminalTest, OpeningChecksTheModemAt2400) {
  state().InstrumentType = 4;  // the speed does not follow the kind
  EXPECT_EQ(Check(), true);
  EXPECT_TRUE(view().errors.empty());
  EXPECT_EQ(line->bauds, std::vector<uint32_t>{2400});
  EXPECT_EQ(Written(), "AT E0 Q0 V0 X4\rAT\r");
  EXPECT_EQ(line->timeouts.front(), 300);
  EXPECT_TRUE(state().PortIsOpen);
  EXPECT_FALSE(view().busy);
  EXPECT_EQ(activity(), Activity::Idle);
}

TEST_F(ModemTerminalTest, OpeningFailureRows) {
  struct Case {
    const char* name;
    std::function<void(ModemTerminalTest&)> arrange;
    std::string message;
    bool portOpen;
  };
  const Case cases[] = {
      {"open fails", [](ModemTerminalTest& t) { t.line->openStatus = OpenStatus::NoHandle; },
       "Ошибка при открытии порта", false},
      {"purge fails", [](ModemTerminalTest& t) { t.line->failPurge = true; }, "Не удается очистить буфер приема порта",
       false},
      {"init cannot be written", [](ModemTerminalTest& t) { t.line->failWrites = true; },
       "Ошибка при попытке перeдать символ", false},
      {"drain fails", [](ModemTerminalTest& t) { t.modem.drainFails = true; }, "Ошибка при попытке принять символ",
       false},
      {"read after AT fails", [](ModemTerminalTest& t) { t.modem.atFails = true; },
       "Ошибка при попытке принять символ", false},
      {"no answer", [](ModemTerminalTest& t) { t.modem.atReply = ""; }, "Модем не отвечает", true},
      {"not 0", [](ModemTerminalTest& t) { t.modem.atReply = "4\r"; }, "Модем не отвечает", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    c.arrange(*this);
    EXPECT_EQ(Check(), false);
    EXPECT_EQ(view().errors, std::vector<std::string>{c.message});
    EXPECT_EQ(state().PortIsOpen, c.portOpen);
    EXPECT_EQ(line->open, c.portOpen ? 1 : 0);
    EXPECT_FALSE(view().busy);
    // The arrow comes back before the box.
    EXPECT_EQ(view().log.end()[-2], "cursor arrow");
  }
}

TEST_F(ModemTerminalTest, SendingCollectsTheAnswerUntilTheLineIsSilent) {
  ASSERT_EQ(Check(), true);
  line->respond = [this](uint8_t b, std::deque<int>& rx) {
    modem.Respond(b, rx);
    if (b == '\r') PushText(rx, "\r\nMODEM 1.0\rOK\n");
  };
  Answer a = Send("ATI");
  EXPECT_EQ(a.closeDialog, false);
  EXPECT_EQ(a.bytes, "\r\nMODEM 1.0\rOK\n");
  EXPECT_EQ(TerminalText(a.bytes), "\nMODEM 1.0\nOK\n");
  EXPECT_EQ(a.text, "\nMODEM 1.0\nOK\n");
  EXPECT_TRUE(Written().ends_with("ATI\r"));
  EXPECT_TRUE(state().PortIsOpen);
  EXPECT_TRUE(view().errors.empty());
}

TEST_F(ModemTerminalTest, EmptyLineSendsTheEscapeSequence) {
  ASSERT_EQ(Check(), true);
  events.clear();
  Send("");
  EXPECT_EQ(events, kEscape);
}

TEST_F(ModemTerminalTest, LongLinesAreCutTo254Characters) {
  ASSERT_EQ(Check(), true);
  line->written.clear();
  Send(std::string(300, 'A'));
  EXPECT_EQ(Written(), std::string(254, 'A') + "\r");
}

TEST_F(ModemTerminalTest, LineFailuresCloseThePortAndTheDialog) {
  for (bool writeFails : {true, false}) {
    SCOPED_TRACE(writeFails);
    Reset();
    ASSERT_EQ(Check(), true);
    if (writeFails)
      line->failWrites = true;
    else
      line->respond = [](uint8_t b, std::deque<int>& rx) {
        if (b == '\r') {
          PushText(rx, "0");
          rx.push_back(-6);
        }
      };
    Answer a = Send("AT");
    EXPECT_EQ(a.closeDialog, true);
    EXPECT_EQ(view().LastError(),
              writeFails ? "Ошибка при попытке перeдать символ" : "Ошибка при попытке принять символ");
    EXPECT_FALSE(state().PortIsOpen);
    EXPECT_EQ(line->open, 0);
  }
}

TEST_F(ModemTerminalTest, ClosingTheDialogClosesThePort) {
  ASSERT_EQ(Check(), true);
  controller().CloseTerminal();
  Settle();
  EXPECT_FALSE(state().PortIsOpen);
  EXPECT_EQ(line->open, 0);
}

// A call started while the dialog was open keeps its port when the dialog
// closes during the call, and also when it closes after a call that left
// its own port open.
TEST_F(ModemTerminalTest, ClosingTheDialogLeavesACallsPortAlone) {
  ASSERT_EQ(Check(), true);
  AtTick(1, [&] { controller().CloseTerminal(); });
  AtTick(2, [&] {
    EXPECT_EQ(line->open, 1);
    EXPECT_EQ(activity(), Activity::Calling);
    controller().ModemButton(false);
  });
  controller().ReadArchive();
  Settle();
  EXPECT_EQ(line->opens, 2);

  controller().ModemButton(true);
  ASSERT_EQ(Check(), true);
  modem.atReply = "";
  controller().ReadArchive();  // "Модем не отвечает": the call's port stays open
  Settle();
  ASSERT_EQ(line->open, 1);
  controller().CloseTerminal();
  Settle();
  EXPECT_TRUE(state().PortIsOpen);
  EXPECT_EQ(line->open, 1);
  EXPECT_EQ(line->opens, 4);
}

// Once another command has opened the line (here a call whose modem did
// not answer, which leaves its port open), text typed in the dialog goes
// nowhere: the dialog says so and closes, and nothing more is written.
TEST_F(ModemTerminalTest, AfterAnotherCommandTookTheLineNothingIsSent) {
  ASSERT_EQ(Check(), true);
  modem.atReply = "";
  controller().ReadArchive();
  Settle();
  ASSERT_TRUE(state().PortIsOpen);
  ASSERT_EQ(line->opens, 2);
  view().errors.clear();
  const size_t written = line->written.size();
  const Answer a = Send("AT&F");
  EXPECT_EQ(a.closeDialog, true);
  EXPECT_EQ(a.bytes, "");
  EXPECT_EQ(line->written.size(), written);
  EXPECT_EQ(view().errors,
            std::vector<std::string>{"Порт занят другой командой после проверки модема; откройте настройку модема снова"});
  EXPECT_TRUE(state().PortIsOpen);  // the call's port is not the dialog's to close
}

// While a modem job holds the line the dialog cannot check the modem:
// refused at once, nothing sent.
TEST_F(ModemTerminalTest, TheCheckIsRefusedWhileAModemJobRuns) {
  for (bool answering : {false, true}) {
    SCOPED_TRACE(answering ? "auto-answer" : "call");
    Reset();
    std::optional<bool> opened;
    AtTick(2, [&] {
      const size_t written = line->written.size();
      controller().CheckModemForTerminal([&](bool ok) { opened = ok; });
      EXPECT_EQ(opened, false);
      EXPECT_EQ(line->written.size(), written);
      EXPECT_TRUE(view().errors.empty());
      controller().ModemButton(false);
    });
    answering ? ArmAutoAnswer() : controller().ReadArchive();
    Settle();
    EXPECT_EQ(opened, false);
    EXPECT_EQ(line->opens, 1);
    EXPECT_EQ(line->bauds.back(), answering ? 9600u : 2400u);
  }
}

TEST(TerminalText, LineBreaks) {
  EXPECT_EQ(TerminalText("a\r\nb\rc\nd"), "a\nb\nc\nd");
  EXPECT_EQ(TerminalText("\n\r"), "\n\n");
}

}  // namespace
}  // namespace kvarol
