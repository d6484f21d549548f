// The call sequence tick by tick: result codes, redial and questions, the
// carrier wait, the adapter dialogue with its counters, the hand-over to
// current values, the modem button with auto-answer, and ticks skipped
// while a question is open.
#include "modem_fixture.h"

namespace kvarol {
namespace {

class ModemCallTest : public ModemFixture {};

// The result codes after dialling and what each one leads to.
TEST_F(ModemCallTest, ResultCodeTable) {
  struct Case {
    const char* reply;
    const char* question;  // nullptr: no question
    bool answer;
    enum { Redial, End, Carrier } then;
  };
  const Case cases[] = {
      {"7\r", nullptr, false, Case::Redial},
      {"6\r", "Нет гудка. Повторить набор?", true, Case::Redial},
      {"6\r", "Нет гудка. Повторить набор?", false, Case::End},
      {"8\r", "Удаленный модем не отвечает. Повторить вызов?", true, Case::Redial},
      {"8\r", "Удаленный модем не отвечает. Повторить вызов?", false, Case::End},
      {"3\r", "Разрыв соединения. Повторить вызов?", true, Case::Redial},
      {"3\r", "Разрыв соединения. Повторить вызов?", false, Case::End},
      {"0\r", nullptr, false, Case::Carrier},
      {"1\r", nullptr, false, Case::Carrier},
      {"2\r", nullptr, false, Case::Carrier},
      {"4\r", nullptr, false, Case::Carrier},
      {"10\r", nullptr, false, Case::Carrier},  // CONNECT 2400
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.reply) + (c.answer ? " yes" : " no"));
    Reset();
    modem.dialResults = {c.reply};
    commands->RecArItemClick();
    view.answers = {c.answer};
    view.log.clear();
    Tick();
    std::vector<std::string> asked;
    for (const auto& e : view.log)
      if (e.rfind("ask ", 0) == 0) asked.push_back(e.substr(4));
    EXPECT_EQ(asked, c.question ? std::vector<std::string>{c.question} : std::vector<std::string>{});
    EXPECT_TRUE(view.errors.empty());
    switch (c.then) {
      case Case::Redial:
        EXPECT_EQ(modem.dials, 2);
        EXPECT_EQ(events.back(), "AT DP1234567");
        EXPECT_EQ(view.status, "ожидание соединения");
        EXPECT_TRUE(call->TimerMEnabled());
        EXPECT_FALSE(state.ModemConnecting);
        break;
      case Case::End:
        // No message, no escape sequence, no hang-up command.
        EXPECT_EQ(modem.dials, 1);
        EXPECT_FALSE(Contains("+++"));
        EXPECT_FALSE(call->TimerMEnabled());
        EXPECT_FALSE(state.PortIsOpen);
        EXPECT_EQ(line->open, 0);
        EXPECT_TRUE(ReceiveItemsEnabled());
        EXPECT_EQ(view.status, "");
        break;
      case Case::Carrier:
        EXPECT_EQ(modem.dials, 1);
        EXPECT_TRUE(state.ModemConnecting);
        EXPECT_TRUE(call->TimerMEnabled());
        break;
    }
  }
}

TEST_F(ModemCallTest, NoResultYetChangesNothing) {
  commands->RecArItemClick();
  view.log.clear();
  Tick(20);
  EXPECT_TRUE(view.log.empty());
  EXPECT_FALSE(state.ModemConnecting);
  EXPECT_TRUE(call->TimerMEnabled());
}

// A read failure while waiting for the result ends the call with a message
// rather than acting on an older result code.
TEST_F(ModemCallTest, ReadFailureWhileWaitingForTheResultEndsTheCall) {
  commands->RecArItemClick();
  state.ModemReply = 7;  // a stale BUSY must not cause a redial
  line->rx.push_back(-6);
  Tick();
  EXPECT_EQ(view.errors, std::vector<std::string>{"Ошибка при попытке принять символ"});
  EXPECT_EQ(modem.dials, 1);
  EXPECT_FALSE(call->TimerMEnabled());
  EXPECT_FALSE(state.PortIsOpen);
  EXPECT_TRUE(ReceiveItemsEnabled());
}

TEST_F(ModemCallTest, BusyRedialsWithoutEndUntilTheButtonIsReleased) {
  modem.dialResults = std::deque<std::string>(50, "7\r");
  commands->RecArItemClick();
  Tick(50);
  EXPECT_EQ(modem.dials, 51);
  EXPECT_TRUE(view.errors.empty());
  EXPECT_TRUE(call->TimerMEnabled());
  call->btnPhoneClick(false);
  EXPECT_EQ(EventsFrom("sleep 1100"), (LineEvents{"sleep 1100", "+++", "sleep 1100", "AT H0 S0=0"}));
  EXPECT_FALSE(call->TimerMEnabled());
  EXPECT_EQ(line->open, 0);
}

TEST_F(ModemCallTest, RedialUsesTheLineParametersAsTheyAreNow) {
  modem.dialResults = {"7\r"};
  commands->RecArItemClick();
  settings.SetPhoneNumber("7654321");
  settings.SetToneDialing(1);
  Tick();
  EXPECT_EQ(events.back(), "AT D7654321");
}

// ERROR or OK after dialling leads to the carrier wait, which has no limit:
// only the modem button ends it, with "AT H0 S0=0".
TEST_F(ModemCallTest, CarrierWaitHasNoLimit) {
  modem.dialResults = {"4\r"};
  line->carrier = false;
  commands->RecArItemClick();
  Tick(200);
  EXPECT_TRUE(state.ModemConnecting);
  EXPECT_FALSE(state.ModemConnected);
  EXPECT_TRUE(view.errors.empty());
  call->btnPhoneClick(false);
  EXPECT_TRUE(Contains("AT H0 S0=0"));
  EXPECT_FALSE(state.ModemConnecting);
  EXPECT_FALSE(state.ModemMode);
}

TEST_F(ModemCallTest, CarrierStartsTheAdapterDialogue) {
  line->carrier = false;
  StartConnected();
  Tick(3);
  EXPECT_FALSE(state.ModemConnected);
  line->carrier = true;
  view.log.clear();
  Tick();
  EXPECT_TRUE(state.ModemConnected);
  EXPECT_FALSE(state.ModemConnecting);
  EXPECT_EQ(call->AdapterRetries(), 10);
  EXPECT_EQ(call->AdapterTicks(), 10);
  EXPECT_EQ(view.log, (std::vector<std::string>{
                          "status ожидание готовности адаптера удаленного модема; ответ на запрос #1: ", "repaint"}));
  EXPECT_EQ(events.back(), "data 30");
}

// What a read in the connected state brings, and what follows.
TEST_F(ModemCallTest, AdapterReplyTable) {
  struct Case {
    const char* name;
    std::vector<int> bytes;
    const char* error;  // nullptr: the call goes on
    bool escape;
    bool ready;
  };
  const Case cases[] = {
      {"line drop", {'3', '\r'}, "Обрыв связи", false, false},
      {"read failure", {-6}, "Ошибка при попытке принять символ", false, false},
      {"instrument away", {'('}, "Прибор не отвечает", true, false},
      {"instrument away after other bytes", {'x', '('}, "Прибор не отвечает", true, false},
      {"late CONNECT", {'1', '\r'}, nullptr, false, false},
      {"ready then other byte", {'.', 'x'}, nullptr, false, false},
      {"other byte then ready", {'x', '.'}, nullptr, false, true},
      {"ready", {'.'}, nullptr, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    adapter.silent = true;
    StartConnected();
    Tick();  // carrier
    for (int b : c.bytes) line->rx.push_back(b);
    events.clear();
    Tick();
    if (c.error) {
      EXPECT_EQ(view.errors, std::vector<std::string>{c.error});
      EXPECT_FALSE(call->TimerMEnabled());
      EXPECT_FALSE(state.ModemConnected);
      EXPECT_EQ(line->open, 0);
      EXPECT_TRUE(ReceiveItemsEnabled());
      EXPECT_EQ(view.status, "");
      EXPECT_EQ(Contains("+++"), c.escape);
      EXPECT_FALSE(Contains("AT H0"));
    } else {
      EXPECT_TRUE(view.errors.empty());
      EXPECT_TRUE(call->TimerMEnabled());
      // Ready: the pending request 85 went out.
      EXPECT_EQ(Contains("data 85"), c.ready);
      if (!c.ready) {
        EXPECT_EQ(call->AdapterTicks(), 9);
      }
    }
  }
}

// A silent adapter is polled ten times in all, ten ticks apart, and the
// call is given up ten ticks after the last poll.
TEST_F(ModemCallTest, SilentAdapterIsPolledTenTimes) {
  adapter.silent = true;
  StartConnected();
  Tick();  // carrier: poll 1
  int polls = 1;
  std::vector<int> pollTicks;
  for (int t = 1; t <= 100; ++t) {
    events.clear();
    view.log.clear();
    Tick();
    if (Contains("data 30")) {
      ++polls;
      pollTicks.push_back(t);
      EXPECT_TRUE(Logged("status ожидание готовности адаптера удаленного модема"));
    }
    if (t < 100) {
      EXPECT_TRUE(view.errors.empty()) << t;
    }
  }
  EXPECT_EQ(polls, 10);
  EXPECT_EQ(pollTicks, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90}));
  EXPECT_EQ(view.errors, std::vector<std::string>{"Адаптер удаленного модема не отвечает"});
  EXPECT_EQ(EventsFrom("sleep 1100"), kEscape);
  EXPECT_EQ(line->open, 0);
  EXPECT_FALSE(call->TimerMEnabled());
  EXPECT_TRUE(ReceiveItemsEnabled());
}

TEST_F(ModemCallTest, AnswerAfterRepollsIsTaken) {
  adapter.silent = true;
  StartConnected();
  Tick(25);
  adapter.silent = false;
  adapter.requestMode = true;
  line->rx.push_back('.');
  Tick();
  EXPECT_TRUE(Contains("data 85"));
  EXPECT_TRUE(view.errors.empty());
}

// Ready with the request for current values: the call goes to the values
// poll with the port open and the connection kept.
TEST_F(ModemCallTest, CurrentValuesAreHandedToThePoll) {
  StartConnected(true);
  Tick();  // carrier, poll
  view.log.clear();
  Tick();  // "." -> 33
  EXPECT_EQ(view.log, (std::vector<std::string>{"TimerM off", "Timer on", "enable StopValues",
                                                "status прием данных от удаленного модема", "repaint"}));
  EXPECT_FALSE(call->TimerMEnabled());
  EXPECT_TRUE(state.IdentAwaited);
  EXPECT_EQ(state.FailCount, 0);
  EXPECT_TRUE(state.ModemConnected);
  EXPECT_TRUE(state.PortIsOpen);
  EXPECT_EQ(events.back(), "data 33");
  // The poll then takes the identification and shows values.
  commands->TimerTimer();
  EXPECT_FALSE(state.IdentAwaited);
  EXPECT_FLOAT_EQ(state.FullScaleValue, 112.5f);
  commands->TimerTimer();
  EXPECT_EQ(view.lbQ, "56.25 куб.м/ч");
  EXPECT_EQ(view.lbY, "1.500 м");
  // "Закончить" hangs up with "AT H0".
  events.clear();
  commands->RecEndItemClick();
  EXPECT_EQ(events, (LineEvents{"sleep 1100", "+++", "sleep 1100", "AT H0"}));
  EXPECT_FALSE(state.ModemConnected);
  EXPECT_EQ(line->open, 0);
}

TEST_F(ModemCallTest, ReleasingTheButtonDuringPollingHangsUp) {
  StartConnected(true);
  Tick(2);
  commands->TimerTimer();
  commands->TimerTimer();
  ASSERT_EQ(view.lbQ, "56.25 куб.м/ч");
  events.clear();
  view.log.clear();
  call->btnPhoneClick(false);
  EXPECT_EQ(events, (LineEvents{"sleep 1100", "+++", "sleep 1100", "AT H0 S0=0"}));
  EXPECT_FALSE(view.timers[int(TimerId::Values)]);
  EXPECT_FALSE(view.timers[int(TimerId::Modem)]);
  EXPECT_EQ(view.lbQ, "");
  EXPECT_EQ(view.lbY, "");
  EXPECT_EQ(view.progress.back(), 0);
  EXPECT_TRUE(ReceiveItemsEnabled());
  EXPECT_FALSE(view.IsEnabled(MenuItem::StopValues));
  EXPECT_EQ(line->open, 0);
  EXPECT_FALSE(state.ModemMode);
}

// The button up in every phase of a call: hang-up with auto-answer off.
TEST_F(ModemCallTest, ReleasingTheButtonInEveryPhase) {
  for (int phase = 0; phase < 3; ++phase) {
    SCOPED_TRACE(phase);
    Reset();
    adapter.silent = true;
    if (phase == 0) {
      commands->RecArItemClick();
    } else {
      StartConnected();
      if (phase == 2) Tick();
    }
    events.clear();
    call->btnPhoneClick(false);
    EXPECT_EQ(events, (LineEvents{"sleep 1100", "+++", "sleep 1100", "AT H0 S0=0"}));
    EXPECT_FALSE(state.ModemConnected);
    EXPECT_FALSE(state.ModemConnecting);
    EXPECT_FALSE(call->TimerMEnabled());
    EXPECT_EQ(view.status, "");
    EXPECT_TRUE(ReceiveItemsEnabled());
    EXPECT_TRUE(view.errors.empty());
    EXPECT_EQ(line->open, 0);
    EXPECT_FALSE(view.busy);
  }
}

TEST_F(ModemCallTest, ReleasingWithoutACallSendsNothing) {
  state.AutoAnswer = true;
  call->btnPhoneClick(false);
  EXPECT_FALSE(state.AutoAnswer);
  EXPECT_FALSE(state.ModemMode);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(line->opens, 0);
}

// While a question is on screen the call does not advance; releasing the
// button meanwhile ends it, and the answer is then not acted upon.
TEST_F(ModemCallTest, TicksAreSkippedWhileAQuestionIsOpen) {
  modem.dialResults = {"6\r", "7\r"};
  commands->RecArItemClick();
  int nested = 0;
  view.onAsk = [&] {
    PushText(line->rx, "7\r");
    for (int i = 0; i < 5; ++i) {
      Tick();
      ++nested;
    }
  };
  view.answers = {false};
  Tick();
  EXPECT_EQ(nested, 5);
  EXPECT_EQ(line->rx.size(), 2u);  // the nested ticks did not read
  EXPECT_EQ(modem.dials, 1);
}

TEST_F(ModemCallTest, ReleaseDuringAQuestionWins) {
  modem.dialResults = {"8\r"};
  commands->RecArItemClick();
  view.onAsk = [&] { call->btnPhoneClick(false); };
  view.answers = {true};
  Tick();
  EXPECT_EQ(modem.dials, 1);  // "Yes" came too late: no redial
  EXPECT_TRUE(Contains("AT H0 S0=0"));
  EXPECT_FALSE(call->TimerMEnabled());
  EXPECT_EQ(line->open, 0);
}

// A runner that keeps the line work "in flight" until the test lets it
// finish, as the window's worker thread would.
struct HeldRunner : TaskRunner {
  std::function<void()> work, done;
  void Run(std::function<void()> w, std::function<void()> d) override {
    work = std::move(w);
    done = std::move(d);
  }
  void Post(std::function<void()> fn) override { fn(); }
  void Finish() {
    auto w = std::move(work), d = std::move(done);
    w();
    d();
  }
};

TEST_F(ModemCallTest, ReleaseWhileTheLineIsBusyWaitsForTheReadToReturn) {
  HeldRunner held;
  call = std::make_unique<ModemCall>(state, settings, view, *commands, *opener, held, clock, sleeper);
  commands->SetModemLink(call.get());
  call->btnPhoneClick(true);
  commands->RecArItemClick();
  Tick();  // the read is in flight
  ASSERT_TRUE(call->Busy());
  Tick();  // skipped
  commands->RecArItemClick();  // refused: the port is in use
  EXPECT_EQ(line->opens, 1);
  call->btnPhoneClick(false);
  EXPECT_EQ(line->open, 1);  // not closed under the read
  EXPECT_FALSE(Contains("AT H0 S0=0"));
  PushText(line->rx, "1\r");
  held.Finish();
  EXPECT_TRUE(Contains("AT H0 S0=0"));
  EXPECT_FALSE(state.ModemConnecting);  // the result was not acted upon
  EXPECT_EQ(line->open, 0);
  EXPECT_FALSE(call->Busy());
  EXPECT_FALSE(call->TickRunning());
}

// ------------------------------------------------------------ auto-answer

TEST_F(ModemCallTest, AutoAnswerArmsAndAnIncomingCallLeadsToCurrentValues) {
  call->btnPhoneClick(false);
  state.AutoAnswer = true;
  call->btnPhoneClick(true);
  ASSERT_TRUE(view.errors.empty()) << view.LastError();
  EXPECT_EQ(line->bauds, std::vector<uint32_t>{9600});
  EXPECT_EQ(Written(), "AT E0 Q0 V0 X4\rAT S0=1\r");
  EXPECT_EQ(view.status, "ожидание соединения в режиме автоответа");
  EXPECT_EQ(state.PendingRequest, 33);
  EXPECT_TRUE(call->TimerMEnabled());
  EXPECT_EQ(line->timeouts.back(), 1000);
  EXPECT_TRUE(ReceiveItemsEnabled());  // the menu stays as it was
  Tick(3);
  PushText(line->rx, "2\r");  // RING; the modem answers by itself
  Tick();
  EXPECT_TRUE(state.ModemConnecting);
  modem.dataMode = true;
  Tick();  // carrier
  Tick();  // "."
  EXPECT_TRUE(view.timers[int(TimerId::Values)]);
  EXPECT_EQ(events.back(), "data 33");
}

TEST_F(ModemCallTest, AutoAnswerFailureRows) {
  struct Case {
    const char* name;
    std::function<void(ModemCallTest&)> arrange;
    std::string message;
    bool buttonReleased;
  };
  const Case cases[] = {
      {"open fails", [](ModemCallTest& t) { t.line->openStatus = OpenStatus::NoHandle; }, "Ошибка при попытке открыть порт",
       false},
      {"settings fail", [](ModemCallTest& t) { t.line->openStatus = OpenStatus::SetStateFailed; },
       "Ошибка при попытке открыть порт", false},
      {"init cannot be written", [](ModemCallTest& t) { t.line->failWrites = true; },
       "Ошибка при попытке перeдать символ", false},
      {"drain fails", [](ModemCallTest& t) { t.modem.drainFails = true; }, "Ошибка при попытке принять символ",
       false},
      {"no answer to S0=1", [](ModemCallTest& t) { t.modem.autoAnswerReply = ""; }, "Модем не отвечает", true},
      {"ERROR to S0=1", [](ModemCallTest& t) { t.modem.autoAnswerReply = "4\r"; }, "Модем не отвечает", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    call->btnPhoneClick(false);
    c.arrange(*this);
    state.AutoAnswer = true;
    call->btnPhoneClick(true);
    EXPECT_EQ(view.errors, std::vector<std::string>{c.message});
    EXPECT_FALSE(state.PortIsOpen);
    EXPECT_EQ(line->open, 0);
    EXPECT_FALSE(call->TimerMEnabled());
    EXPECT_EQ(view.buttonReleased, c.buttonReleased);
    EXPECT_EQ(state.ModemMode, !c.buttonReleased);
  }
}

TEST_F(ModemCallTest, ArmingClosesAPortStillOpen) {
  modem.atReply = "";
  commands->RecArItemClick();  // "Модем не отвечает", port left open
  ASSERT_EQ(line->open, 1);
  call->btnPhoneClick(false);
  state.AutoAnswer = true;
  call->btnPhoneClick(true);
  EXPECT_EQ(line->opens, 2);
  EXPECT_EQ(line->open, 1);
  EXPECT_TRUE(call->TimerMEnabled());
}

TEST_F(ModemCallTest, ExitHangUpSendsEscapeAndAutoAnswerOff) {
  StartConnected();
  events.clear();
  call->HangUpForExit();
  EXPECT_EQ(events, (LineEvents{"sleep 1100", "+++", "sleep 1100", "AT H0 S0=0"}));
}

// When something else closed the port under the call (the modem programming
// dialog), the next tick ends it as a failed read would.
TEST_F(ModemCallTest, PortClosedUnderTheCallEndsItWithAMessage) {
  commands->RecArItemClick();
  commands->ClosePort();
  Tick();
  EXPECT_EQ(view.errors, std::vector<std::string>{"Ошибка при попытке принять символ"});
  EXPECT_FALSE(call->TimerMEnabled());
  EXPECT_TRUE(ReceiveItemsEnabled());
}

}  // namespace
}  // namespace kvarol
