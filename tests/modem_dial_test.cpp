// Call set-up over the modem: the dial string rule row by row, every
// failure row of the set-up with its message and port state, the command
// bytes as they go out, the leased line's first result, and a line that
// never falls silent.
#include "app/phone_params.h"
#include "modem/modem_commands.h"
#include "modem_fixture.h"

namespace kvarol {
namespace {

LineParameters Line(bool tone, int32_t access, int32_t trunk, std::string city = "495",
                    std::string phone = "1234567") {
  LineParameters p;
  p.toneDialing = tone;
  p.accessMode = access;
  p.accessDigit = AccessDigitFor(access);
  p.trunkCall = trunk;
  p.cityCode = std::move(city);
  p.phoneNumber = std::move(phone);
  return p;
}

TEST(DialString, EveryRowOfTheRule) {
  struct Case { bool tone; int32_t access; int32_t trunk; const char* want; };
  const Case cases[] = {
      {true, 10, 1, "AT D 8 W4951234567\r"},
      {true, 10, 0, "AT D1234567\r"},
      {true, 9, 1, "AT D984951234567\r"},
      {true, 9, 0, "AT D91234567\r"},
      {false, 10, 1, "AT DP 8 W4951234567\r"},
      {false, 10, 0, "AT DP1234567\r"},
      {false, 9, 1, "AT DP9, 8 ,4951234567\r"},
      {false, 9, 0, "AT DP9,1234567\r"},
      // "10 or more" is direct; a trunk value other than 1 is no trunk call.
      {true, 12, 2, "AT D1234567\r"},
      {false, 0, 1, "AT DP0, 8 ,4951234567\r"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(ComposeDialString(Line(c.tone, c.access, c.trunk)), c.want);
  }
}

TEST(DialString, OnlyDiallingCharactersAreDialable) {
  EXPECT_TRUE(IsDialable("0123456789*#,WPT@! "));
  for (const char* bad : {"\r", "\n", "+", "w", "1;2", "A", "\x01", "\xd0\xa1"}) EXPECT_FALSE(IsDialable(bad)) << bad;
}

TEST(DialString, BlanksAreSentAndTheLongestIsNotCut) {
  // The dialog stores unfilled positions as blanks: they go out unchanged.
  EXPECT_EQ(ComposeDialString(Line(true, 10, 1, "   495", "1234567             ")),
            "AT D 8 W   4951234567             \r");
  const std::string longest = ComposeDialString(Line(false, 3, 1, "123456", "12345678901234567890"));
  EXPECT_EQ(longest, "AT DP3, 8 ,12345612345678901234567890\r");
  EXPECT_EQ(longest.size(), 38u);
}

TEST(DialString, ParametersComeFromTheSettingsRecord) {
  SettingsRecord r;
  r.ApplyDefaults();
  r.SetToneDialing(1);
  r.SetAccessMode(9);
  r.SetTrunkCall(1);
  r.SetCityCode("495");
  r.SetPhoneNumber("1234567");
  EXPECT_EQ(ComposeDialString(LineParametersFrom(r, AccessDigitFor(9))), "AT D984951234567\r");
}

class ModemSetupTest : public ModemFixture {};

TEST_F(ModemSetupTest, SwitchedLineSendsTheCatalogueAndHandsOver) {
  settings().SetToneDialing(1);
  AtTick(1, [&] {
    ASSERT_TRUE(view().errors.empty()) << view().LastError();
    EXPECT_EQ(Written(), "AT E0 Q0 V0 X4\rAT\rAT D1234567\r");
    EXPECT_EQ(line->bauds, std::vector<uint32_t>{2400});
    // Drain with 1000 ms, then 200 ms for the call sequence.
    ASSERT_GE(line->timeouts.size(), 2u);
    EXPECT_EQ(line->timeouts.front(), 1000);
    EXPECT_EQ(line->timeouts.back(), 200);
    EXPECT_EQ(activity(), Activity::Calling);
    EXPECT_TRUE(controller().menus().cancel);
    EXPECT_EQ(view().status, "ожидание соединения");
    for (MenuItem off : {MenuItem::OpenText, MenuItem::OpenData, MenuItem::ReadArchive, MenuItem::StartValues})
      EXPECT_FALSE(view().IsEnabled(off)) << MenuItemName(off);
    EXPECT_EQ(line->open, 1);
    EXPECT_FALSE(view().busy);
  });
  ReleaseAtTick(2);
  controller().ReadArchive();
  Settle();
}

TEST_F(ModemSetupTest, CurrentValuesTakeTheSamePathWithRequest33) {
  AtTick(1, [&] {
    EXPECT_TRUE(view().errors.empty());
    EXPECT_EQ(Written(), "AT E0 Q0 V0 X4\rAT\rAT DP1234567\r");
    EXPECT_EQ(activity(), Activity::Calling);
  });
  ReleaseAtTick(2);
  controller().StartValues();
  Settle();
}

TEST_F(ModemSetupTest, ALongBannerIsSwallowed) {
  modem.initReply = "AT E0 Q0 V0 X4\r\r\nOK\r\nModem v1.0 ready, firmware 2.11\r\n0\r";
  AtTick(1, [&] {
    EXPECT_TRUE(view().errors.empty()) << view().LastError();
    EXPECT_EQ(activity(), Activity::Calling);
  });
  ReleaseAtTick(2);
  controller().ReadArchive();
  Settle();
  EXPECT_TRUE(Contains("AT DP1234567"));
}

// Every failure row of the set-up: message, port, and nothing handed over.
TEST_F(ModemSetupTest, FailureRows) {
  struct Case {
    const char* name;
    std::function<void(ModemSetupTest&)> arrange;
    std::string message;
    bool portOpen;
  };
  const Case cases[] = {
      {"init cannot be written", [](ModemSetupTest& t) { t.line->failWrites = true; },
       "Ошибка при попытке перeдать символ", false},
      {"drain read fails", [](ModemSetupTest& t) { t.modem.drainFails = true; },
       "Ошибка при попытке принять символ", false},
      {"read after AT fails", [](ModemSetupTest& t) { t.modem.atFails = true; },
       "Ошибка при попытке принять символ", false},
      {"no reply to AT", [](ModemSetupTest& t) { t.modem.atReply = ""; }, "Модем не отвечает", true},
      {"ERROR to AT", [](ModemSetupTest& t) { t.modem.atReply = "4\r"; }, "Модем не отвечает", true},
      {"text reply to AT", [](ModemSetupTest& t) { t.modem.atReply = "OK\r"; }, "Модем не отвечает", true},
      {"leased: read fails", [](ModemSetupTest& t) { t.settings().SetLineType(1); t.modem.leasedFails = true; },
       "Ошибка при попытке принять символ", false},
      {"leased: ERROR", [](ModemSetupTest& t) { t.settings().SetLineType(1); t.modem.leasedReply = "4\r"; },
       "Модем не работает на выделенной линии", true},
      {"no number", [](ModemSetupTest& t) { t.settings().SetPhoneNumber(""); }, "Не указан номер телефона", false},
      {"number of blanks", [](ModemSetupTest& t) { t.settings().SetPhoneNumber("                    "); },
       "Не указан номер телефона", false},
      {"trunk call without city",
       [](ModemSetupTest& t) {
         t.settings().SetTrunkCall(1);
         t.settings().SetCityCode("      ");
       },
       "Не указан код города", false},
      // A carriage return would end the dial command and start another.
      {"number with a carriage return", [](ModemSetupTest& t) { t.settings().SetPhoneNumber("123\rATZ"); },
       "Недопустимый символ в номере телефона", false},
      {"number with a plus", [](ModemSetupTest& t) { t.settings().SetPhoneNumber("+7495123"); },
       "Недопустимый символ в номере телефона", false},
      {"city code with a letter",
       [](ModemSetupTest& t) {
         t.settings().SetTrunkCall(1);
         t.settings().SetCityCode("49;");
       },
       "Недопустимый символ в коде города", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    c.arrange(*this);
    controller().ReadArchive();
    Settle();
    EXPECT_EQ(view().errors, std::vector<std::string>{c.message});
    EXPECT_EQ(state().PortIsOpen, c.portOpen);
    EXPECT_EQ(rig->worker.PortOpen(), c.portOpen);
    EXPECT_EQ(line->open, c.portOpen ? 1 : 0);
    EXPECT_EQ(TicksOf("sleep 300"), std::vector<int>{}) << "no call sequence";
    EXPECT_EQ(activity(), Activity::Idle);
    EXPECT_TRUE(ReceiveItemsEnabled());
    EXPECT_EQ(view().status, "");
    EXPECT_EQ(modem.dials, c.name == std::string("leased: ERROR") || c.name == std::string("leased: read fails"));
  }
}

TEST_F(ModemSetupTest, PortThatStayedOpenIsClosedByTheNextStart) {
  modem.atReply = "";
  controller().ReadArchive();
  Settle();
  ASSERT_EQ(line->open, 1);
  modem.atReply = "0\r";
  AtTick(1, [&] {
    EXPECT_EQ(line->opens, 2);
    EXPECT_EQ(line->open, 1);
    EXPECT_EQ(activity(), Activity::Calling);
  });
  ReleaseAtTick(2);
  controller().ReadArchive();
  Settle();
}

TEST_F(ModemSetupTest, CityCodeIsOnlyLookedAtForTrunkCalls) {
  settings().SetCityCode("");
  settings().SetTrunkCall(0);
  ReleaseAtTick(1);
  controller().ReadArchive();
  Settle();
  EXPECT_TRUE(view().errors.empty());
  EXPECT_TRUE(Contains("AT DP1234567"));
}

TEST_F(ModemSetupTest, AccessDigitAndTrunkGoIntoTheDialCommand) {
  settings().SetAccessMode(9);
  state().AccessDigit = '9';
  settings().SetTrunkCall(1);
  settings().SetCityCode("495");
  settings().SetToneDialing(1);
  ReleaseAtTick(1);
  controller().ReadArchive();
  Settle();
  EXPECT_TRUE(Contains("AT D984951234567"));
}

// A leased line needs no number; whatever "AT &L1 D" answers other than
// ERROR, or silence, goes on to the call sequence.
TEST_F(ModemSetupTest, LeasedLineNeedsNoNumber) {
  settings().SetLineType(1);
  settings().SetPhoneNumber("");
  modem.leasedReply = "";
  AtTick(1, [&] {
    EXPECT_TRUE(view().errors.empty());
    EXPECT_EQ(Written(), "AT E0 Q0 V0 X4\rAT\rAT &L1 D\r");
    EXPECT_EQ(activity(), Activity::Calling);
  });
  // Nothing was carried over: the first tick reads the line.
  AtTick(2, [&] {
    EXPECT_FALSE(state().ModemConnecting);
    PushText(line->rx, "1\r");
  });
  AtTick(3, [&] {
    EXPECT_TRUE(state().ModemConnecting);
    controller().ModemButton(false);
  });
  controller().ReadArchive();
  Settle();
  EXPECT_TRUE(view().errors.empty());
}

// The CONNECT that answers "AT &L1 D" within the set-up's read is the
// call's first result: it is not lost, the call goes on to the carrier.
TEST_F(ModemSetupTest, LeasedConnectReadAtSetupIsTheFirstResult) {
  settings().SetLineType(1);
  modem.leasedReply = "1\r";
  AtTick(1, [&] {
    EXPECT_EQ(activity(), Activity::Calling);
    EXPECT_TRUE(line->rx.empty());
  });
  AtTick(2, [&] { EXPECT_TRUE(state().ModemConnecting); });
  AtTick(3, [&] {
    EXPECT_TRUE(state().ModemConnected);
    EXPECT_EQ(line->written.back(), 30);
    controller().ModemButton(false);
  });
  controller().ReadArchive();
  Settle();
  EXPECT_EQ(TicksOf("data 30"), std::vector<int>{2});
}

TEST_F(ModemSetupTest, LeasedFailureResultReadAtSetupIsAskedAbout) {
  settings().SetLineType(1);
  modem.leasedReply = "3\r";
  view().answers = {true};
  AtTick(2, [&] {
    EXPECT_TRUE(Logged("ask Разрыв соединения. Повторить вызов?"));
    // The redial of a leased line is "AT &L1 D" again.
    EXPECT_EQ(LastSent(), "AT &L1 D");
    EXPECT_EQ(modem.dials, 2);
    controller().ModemButton(false);
  });
  controller().ReadArchive();
  Settle();
}

// A line that never falls silent (a modem left on-line, a wrong device):
// the drain of the reply to the initialisation stops after 256 bytes, the
// modem is then found silent, and the command ends with its message.
TEST_F(ModemSetupTest, ALineThatKeepsSendingEndsTheDrain) {
  struct Case {
    const char* name;
    std::function<void(ModemSetupTest&)> start;
    std::string message;
  };
  const Case cases[] = {
      {"call", [](ModemSetupTest& t) { t.controller().ReadArchive(); }, "Модем не отвечает"},
      {"auto-answer", [](ModemSetupTest& t) { t.ArmAutoAnswer(); }, "Модем не отвечает"},
      {"modem programming", [](ModemSetupTest& t) { t.controller().CheckModemForTerminal([](bool) {}); },
       "Модем не отвечает"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    // Every command line is answered with far more than the drain takes.
    line->respond = [](uint8_t b, std::deque<int>& rx) {
      if (b == '\r') PushText(rx, std::string(1000, 'x'));
    };
    c.start(*this);
    Settle();
    EXPECT_EQ(view().errors, std::vector<std::string>{c.message});
    // 256 bytes drained, seven taken as a reply too long to be one.
    EXPECT_EQ(line->rx.size(), 2000u - 256u - 7u);
  }
}

}  // namespace
}  // namespace kvarol
