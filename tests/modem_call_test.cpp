// The call sequence tick by tick: result codes, redial and questions, the
// carrier wait, the adapter dialogue with its counters, the hand-over to
// current values, the modem button with auto-answer, ticks lost while a
// question is open, and every way of ending a call in each of its phases.
#include "modem_fixture.h"

namespace kvarol {
namespace {

using namespace std::chrono_literals;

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
    line->carrier = false;
    view().answers = {c.answer};
    bool ticked = false;
    // What the first tick left behind, seen before the second.
    AtTick(2, [&] {
      ticked = true;
      EXPECT_EQ(activity(), Activity::Calling);
      if (c.then == Case::Redial) {
        EXPECT_EQ(modem.dials, 2);
        EXPECT_EQ(LastSent(), "AT DP1234567");
        EXPECT_EQ(view().status, "ожидание соединения");
        EXPECT_FALSE(state().ModemConnecting);
      } else {
        EXPECT_EQ(modem.dials, 1);
        EXPECT_TRUE(state().ModemConnecting);
      }
      controller().ModemButton(false);
    });
    controller().ReadArchive();
    Settle();
    EXPECT_EQ(Asked(), c.question ? std::vector<std::string>{c.question} : std::vector<std::string>{});
    EXPECT_TRUE(view().errors.empty());
    EXPECT_EQ(ticked, c.then != Case::End);
    if (c.then == Case::End) {
      // No message, no escape sequence, no hang-up command.
      EXPECT_EQ(modem.dials, 1);
      EXPECT_FALSE(Contains("+++"));
      EXPECT_EQ(activity(), Activity::Idle);
      EXPECT_FALSE(state().PortIsOpen);
      EXPECT_EQ(line->open, 0);
      EXPECT_TRUE(ReceiveItemsEnabled());
      EXPECT_EQ(view().status, "");
    }
  }
}

TEST_F(ModemCallTest, NoResultYetChangesNothing) {
  AtTick(1, [&] { view().log.clear(); });
  AtTick(21, [&] {
    EXPECT_TRUE(view().log.empty());
    EXPECT_FALSE(state().ModemConnecting);
    EXPECT_EQ(activity(), Activity::Calling);
    controller().ModemButton(false);
  });
  controller().ReadArchive();
  Settle();
  EXPECT_EQ(modem.dials, 1);
}

// A read failure while waiting for the result ends the call with a message
// rather than acting on an older result code (the "0" that answered "AT"
// would be taken for a connection).
TEST_F(ModemCallTest, ReadFailureWhileWaitingForTheResultEndsTheCall) {
  AtTick(1, [&] { line->rx.push_back(-6); });
  controller().ReadArchive();
  Settle();
  EXPECT_EQ(view().errors, std::vector<std::string>{"Ошибка при попытке принять символ"});
  EXPECT_EQ(modem.dials, 1);
  EXPECT_FALSE(state().ModemConnecting);
  EXPECT_EQ(activity(), Activity::Idle);
  EXPECT_FALSE(state().PortIsOpen);
  EXPECT_EQ(line->open, 0);
  EXPECT_TRUE(ReceiveItemsEnabled());
}

TEST_F(ModemCallTest, BusyRedialsWithoutEndUntilTheButtonIsReleased) {
  modem.dialResults = std::deque<std::string>(50, "7\r");
  AtTick(51, [&] {
    EXPECT_EQ(modem.dials, 51);
    EXPECT_EQ(activity(), Activity::Calling);
    events.clear();
    controller().ModemButton(false);
  });
  controller().ReadArchive();
  Settle();
  EXPECT_TRUE(view().errors.empty());
  EXPECT_EQ(events, kHangUpAutoAnswerOff);
  EXPECT_EQ(activity(), Activity::Idle);
  EXPECT_EQ(line->open, 0);
}

// The telephone line dialog stays open to the operator during a call: a
// redial dials what it holds now, also for a call that came in.
TEST_F(ModemCallTest, RedialUsesTheLineParametersAsTheyAreNow) {
  for (bool answering : {false, true}) {
    SCOPED_TRACE(answering ? "auto-answer" : "call");
    Reset();
    modem.dialResults = {"7\r"};  // BUSY: redialled without a question
    view().answers = {true};
    AtTick(1, [&] {
      settings().SetPhoneNumber("7654321");
      settings().SetToneDialing(1);
      // NO CARRIER after the call came in: "yes" redials.
      if (answering) PushText(line->rx, "3\r");
    });
    AtTick(2, [&] {
      EXPECT_EQ(LastSent(), "AT D7654321");
      controller().ModemButton(false);
    });
    answering ? ArmAutoAnswer() : controller().ReadArchive();
    Settle();
    EXPECT_EQ(modem.dials, answering ? 1 : 2);
  }
}

// ERROR or OK after dialling leads to the carrier wait, which has no limit:
// only the modem button ends it, with "AT H0 S0=0".
TEST_F(ModemCallTest, CarrierWaitHasNoLimit) {
  modem.dialResults = {"4\r"};
  line->carrier = false;
  AtTick(201, [&] {
    EXPECT_TRUE(state().ModemConnecting);
    EXPECT_FALSE(state().ModemConnected);
    EXPECT_TRUE(view().errors.empty());
    controller().ModemButton(false);
  });
  controller().ReadArchive();
  Settle();
  EXPECT_EQ(EventsFrom("sleep 1100"), kHangUpAutoAnswerOff);
  EXPECT_FALSE(state().ModemConnecting);
  EXPECT_FALSE(state().ModemMode);
  EXPECT_TRUE(view().errors.empty());
}

TEST_F(ModemCallTest, CarrierStartsTheAdapterDialogue) {
  line->carrier = false;
  AtTick(5, [&] {
    EXPECT_FALSE(state().ModemConnected);
    EXPECT_TRUE(state().ModemConnecting);
    line->carrier = true;
    view().log.clear();
  });
  AtTick(6, [&] {
    EXPECT_TRUE(state().ModemConnected);
    EXPECT_FALSE(state().ModemConnecting);
    EXPECT_EQ(view().log,
              (std::vector<std::string>{"status ожидание готовности адаптера удаленного модема; ответ на запрос #1: "}));
    EXPECT_EQ(LastSent(), "data 30");
    controller().ModemButton(false);
  });
  StartConnected();
  Settle();
  EXPECT_EQ(TicksOf("data 30"), std::vector<int>{5});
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
    // Tick 2 found the carrier and polled; tick 3 reads the reply.
    AtTick(3, [&] {
      for (int b : c.bytes) line->rx.push_back(b);
      events.clear();
    });
    if (c.ready) {
      AtTick(4, [&] { controller().ModemButton(false); });
    } else if (!c.error) {
      // A reply that is not "." counts as a silent tick: the next poll
      // still comes ten ticks after the first one, at tick 12.
      AtTick(13, [&] { controller().ModemButton(false); });
    }
    StartConnected();
    Settle();
    if (c.error) {
      EXPECT_EQ(view().errors, std::vector<std::string>{c.error});
      EXPECT_EQ(activity(), Activity::Idle);
      EXPECT_FALSE(state().ModemConnected);
      EXPECT_EQ(line->open, 0);
      EXPECT_TRUE(ReceiveItemsEnabled());
      EXPECT_EQ(view().status, "");
      EXPECT_EQ(Contains("+++"), c.escape);
      EXPECT_FALSE(Contains("AT H0"));
    } else {
      EXPECT_TRUE(view().errors.empty());
      // Ready: the pending request 85 went out.
      EXPECT_EQ(Contains("data 85"), c.ready);
      if (!c.ready) {
        EXPECT_EQ(TicksOf("data 30"), std::vector<int>{9}) << "ticks counted from tick 3";
      }
    }
  }
}

// A silent adapter is polled ten times in all, ten ticks apart, and the
// call is given up ten ticks after the last poll.
TEST_F(ModemCallTest, SilentAdapterIsPolledTenTimes) {
  adapter.silent = true;
  StartConnected();
  Settle();
  EXPECT_EQ(TicksOf("data 30"), (std::vector<int>{2, 12, 22, 32, 42, 52, 62, 72, 82, 92}));
  EXPECT_EQ(TicksOf("sleep 300").back(), 102);
  int repolls = 0;
  for (const auto& e : view().log) repolls += e == "status ожидание готовности адаптера удаленного модема";
  EXPECT_EQ(repolls, 9);
  EXPECT_EQ(view().errors, std::vector<std::string>{"Адаптер удаленного модема не отвечает"});
  EXPECT_EQ(EventsFrom("sleep 1100"), kEscape);
  EXPECT_EQ(line->open, 0);
  EXPECT_EQ(activity(), Activity::Idle);
  EXPECT_TRUE(ReceiveItemsEnabled());
}

TEST_F(ModemCallTest, AnswerAfterRepollsIsTaken) {
  adapter.silent = true;
  AtTick(27, [&] {
    adapter.silent = false;
    adapter.requestMode = true;
    line->rx.push_back('.');
  });
  StartConnected();
  Settle();
  EXPECT_EQ(TicksOf("data 85"), std::vector<int>{27});
  EXPECT_TRUE(view().errors.empty()) << view().LastError();
}

// Ready with the request for current values: the call goes to the values
// poll with the port open and the connection kept.
TEST_F(ModemCallTest, CurrentValuesAreHandedToThePoll) {
  AtTick(3, [&] { view().log.clear(); });  // "." -> 33
  AtValuesStep(1, [&] {
    EXPECT_EQ(view().log,
              (std::vector<std::string>{"enable StopValues", "status прием данных от удаленного модема"}));
    EXPECT_EQ(activity(), Activity::ValuesOverModem);
    EXPECT_TRUE(state().ModemConnected);
    EXPECT_TRUE(state().PortIsOpen);
    EXPECT_EQ(LastSent(), "data 33");
  });
  // The poll then takes the identification (its full scale, no labels)
  // and shows values.
  AtValuesStep(2, [&] {
    EXPECT_FLOAT_EQ(state().FullScaleValue, 112.5f);
    EXPECT_EQ(view().firstValue, "");
  });
  AtValuesStep(3, [&] {
    EXPECT_EQ(view().firstValue, "56.25 куб.м/ч");
    EXPECT_EQ(view().secondValue, "1.500 м");
    // "Закончить" hangs up with "AT H0".
    events.clear();
    controller().StopValues();
    EXPECT_EQ(activity(), Activity::Stopping);
  });
  StartConnected(true);
  Settle();
  EXPECT_EQ(events, kHangUp);
  EXPECT_FALSE(state().ModemConnected);
  EXPECT_EQ(line->open, 0);
  EXPECT_TRUE(view().errors.empty());
}

TEST_F(ModemCallTest, ReleasingTheButtonDuringPollingHangsUp) {
  AtValuesStep(3, [&] {
    ASSERT_EQ(view().firstValue, "56.25 куб.м/ч");
    events.clear();
    view().log.clear();
    controller().ModemButton(false);
  });
  StartConnected(true);
  Settle();
  EXPECT_EQ(events, kHangUpAutoAnswerOff);
  EXPECT_EQ(activity(), Activity::Idle);
  EXPECT_EQ(view().firstValue, "");
  EXPECT_EQ(view().secondValue, "");
  EXPECT_EQ(view().progress.back(), 0);
  EXPECT_TRUE(ReceiveItemsEnabled());
  EXPECT_FALSE(view().IsEnabled(MenuItem::StopValues));
  EXPECT_EQ(line->open, 0);
  EXPECT_FALSE(state().ModemMode);
}

// The button released while a values frame is being read, and "Текущие"
// again: the new poll goes on step after step.
TEST_F(ModemCallTest, ValuesAgainAfterAReleaseDuringARead) {
  auto shown = [this] {
    return std::count(view().log.begin(), view().log.end(), "labels 56.25 куб.м/ч|1.500 м");
  };
  // The third byte of the second values frame.
  int valueReads = 0;
  beforeRead = [&] {
    if (line->written.back() == kRequestValues && ++valueReads == 10) Pause([&] { controller().ModemButton(false); });
  };
  StartConnected(true);
  Settle();
  ASSERT_EQ(EventsFrom("sleep 1100"), kHangUpAutoAnswerOff);
  ASSERT_EQ(activity(), Activity::Idle);
  ASSERT_EQ(shown(), 1);
  beforeRead = nullptr;
  events.clear();
  controller().ModemButton(true);
  AtValuesStep(5, [&] {
    EXPECT_EQ(activity(), Activity::ValuesOverModem);
    controller().StopValues();
  });
  StartConnected(true);
  Settle();
  EXPECT_EQ(shown(), 1 + 3);
  EXPECT_TRUE(view().errors.empty()) << view().LastError();
  EXPECT_EQ(EventsFrom("sleep 1100"), kHangUp);
}

TEST_F(ModemCallTest, ReleasingWithoutACallSendsNothing) {
  state().AutoAnswer = true;
  controller().ModemButton(false);
  Settle();
  EXPECT_FALSE(state().AutoAnswer);
  EXPECT_FALSE(state().ModemMode);
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(line->opens, 0);
}

// While a question is on screen the call does not advance, and the ticks
// that fell due meanwhile are lost rather than caught up.
TEST_F(ModemCallTest, TicksAreLostWhileAQuestionIsOpen) {
  // Every redial is answered BUSY: each tick that runs dials once more.
  modem.dialResults = {"6\r", "7\r", "7\r", "7\r", "7\r", "7\r", "7\r"};
  view().onAsk = [&] { clock.Advance(1500ms); };  // five ticks' worth
  view().answers = {true};
  AtTick(2, [&] {
    EXPECT_EQ(modem.dials, 2);  // the redial after "yes", nothing more
    controller().ModemButton(false);
  });
  controller().ReadArchive();
  Settle();
  EXPECT_EQ(Asked(), std::vector<std::string>{"Нет гудка. Повторить набор?"});
  EXPECT_EQ(modem.dials, 2);
}

TEST_F(ModemCallTest, ReleaseDuringAQuestionWins) {
  modem.dialResults = {"8\r"};
  view().onAsk = [&] { controller().ModemButton(false); };
  view().answers = {true};
  controller().ReadArchive();
  Settle();
  EXPECT_EQ(modem.dials, 1);  // "Yes" came too late: no redial
  EXPECT_EQ(EventsFrom("sleep 1100"), kHangUpAutoAnswerOff);
  EXPECT_EQ(activity(), Activity::Idle);
  EXPECT_EQ(line->open, 0);
}

// The modem button released while a read of the call is in flight: the
// port is not taken from under the read, the other line commands are
// refused meanwhile, and the hang-up follows once the read returns.
TEST_F(ModemCallTest, ReleaseWhileTheLineIsBusyWaitsForTheReadToReturn) {
  bool released = false;
  beforeRead = [&] {
    if (released || line->written.empty() || Written().find("AT DP") == std::string::npos) return;
    released = true;
    Pause([&] {
      controller().ReadArchive();  // refused: the line is in use
      EXPECT_EQ(line->opens, 1);
      controller().ModemButton(false);
      EXPECT_EQ(line->open, 1);  // not closed under the read
      EXPECT_FALSE(Contains("AT H0 S0=0"));
      PushText(line->rx, "1\r");
    });
  };
  controller().ReadArchive();
  Settle();
  EXPECT_TRUE(released);
  EXPECT_EQ(EventsFrom("sleep 1100"), kHangUpAutoAnswerOff);
  EXPECT_FALSE(state().ModemConnecting);
  EXPECT_EQ(line->open, 0);
  EXPECT_EQ(line->opens, 1);
  EXPECT_FALSE(controller().LineBusy());
}

// ------------------------------------------------------------ ending a call

// Every way of ending a call, in each of its phases: the job makes the
// orderly end that the way asks for.
TEST_F(ModemCallTest, EveryWayOfEndingACallInEachPhase) {
  enum class Phase { Dialling, Carrier, Adapter, Archive, Values };
  enum class Way { Button, Stop, Cancel, Shutdown };
  const std::pair<Phase, const char*> phases[] = {{Phase::Dialling, "dialling"},
                                                  {Phase::Carrier, "waiting for the carrier"},
                                                  {Phase::Adapter, "adapter polls"},
                                                  {Phase::Archive, "archive transfer"},
                                                  {Phase::Values, "values"}};
  const std::pair<Way, const char*> ways[] = {
      {Way::Button, "button"}, {Way::Stop, "Закончить"}, {Way::Cancel, "Отмена"}, {Way::Shutdown, "closing"}};
  for (const auto& p : phases) {
    for (const auto& w : ways) {
      const Phase phase = p.first;
      const Way way = w.first;
      SCOPED_TRACE(std::string(p.second) + " / " + w.second);
      Reset();
      const bool values = phase == Phase::Values;
      // "Закончить" is on the menu only while values come.
      const bool refused = way == Way::Stop && !values;
      bool shutDown = false;
      bool actedLater = false;
      int reads = 0;
      auto end = [&] {
        events.clear();
        EXPECT_EQ(controller().menus()[MenuItem::StopValues], values);
        switch (way) {
          case Way::Button: controller().ModemButton(false); break;
          case Way::Stop: controller().StopValues(); break;
          case Way::Cancel: controller().Cancel(); break;
          case Way::Shutdown: controller().Shutdown([&] { shutDown = true; }); break;
        }
        if (!refused) return;
        EXPECT_NE(activity(), Activity::Stopping);
        // The call goes on to its next tick; the button ends it there.
        AtTick(phase == Phase::Dialling ? 3 : 5, [&] {
          actedLater = true;
          controller().ModemButton(false);
        });
      };
      if (phase != Phase::Dialling) modem.dialResults = {"1\r"};
      if (phase == Phase::Carrier) line->carrier = false;
      if (phase == Phase::Adapter) adapter.silent = true;
      switch (phase) {
        case Phase::Dialling: AtTick(2, end); break;
        case Phase::Carrier: AtTick(4, end); break;
        case Phase::Adapter: AtTick(4, end); break;
        case Phase::Values: AtValuesStep(3, end); break;
        case Phase::Archive:
          beforeRead = [&, end] {
            if (adapter.archiveRequests == 1 && ++reads == 300) Pause(end);
          };
          break;
      }
      values ? controller().StartValues() : controller().ReadArchive();
      Settle();

      EXPECT_TRUE(view().errors.empty()) << view().LastError();
      EXPECT_EQ(activity(), Activity::Idle);
      EXPECT_EQ(line->open, 0);
      EXPECT_FALSE(state().ModemConnected);
      EXPECT_FALSE(state().ModemConnecting);
      EXPECT_FALSE(view().busy);
      if (refused && phase == Phase::Archive) {
        // The transfer was not stopped: the archive is stored and the
        // switched line hung up after it.
        EXPECT_EQ(EventsFrom("sleep 1100"), kHangUp);
        EXPECT_EQ(ReadFileBytes(state().DataFilePath).size(), 1035u);
        continue;
      }
      if (refused) {
        EXPECT_TRUE(actedLater);
        EXPECT_EQ(EventsFrom("sleep 1100"), kHangUpAutoAnswerOff);
        continue;
      }
      switch (way) {
        case Way::Button:
          EXPECT_EQ(events, kHangUpAutoAnswerOff);
          EXPECT_FALSE(state().ModemMode);
          break;
        case Way::Stop:
        case Way::Cancel:
          EXPECT_EQ(events, kHangUp);
          EXPECT_TRUE(state().ModemMode);
          break;
        case Way::Shutdown:
          // Hung up only when a call may be in progress: not while the
          // modem has not yet answered the dial.
          EXPECT_EQ(events, phase == Phase::Dialling ? LineEvents{} : kHangUpAutoAnswerOff);
          EXPECT_TRUE(shutDown);
          break;
      }
      if (way != Way::Shutdown) {
        EXPECT_EQ(view().status, "");
        EXPECT_TRUE(ReceiveItemsEnabled());
      }
      EXPECT_FALSE(DataFileExists());
      EXPECT_EQ(FilesInDir(), 0u) << "no partial file left";
      EXPECT_EQ(view().firstValue, "");
    }
  }
}

// The button released, and Esc, "Закончить" or closing the program before
// the call has made its end: the release still hangs up with auto-answer
// switched off.
TEST_F(ModemCallTest, AReleaseIsNotUndoneByWhatFollows) {
  enum class Then { Cancel, Stop, Shutdown };
  for (Then then : {Then::Cancel, Then::Stop, Then::Shutdown}) {
    SCOPED_TRACE(int(then));
    Reset();
    const bool values = then == Then::Stop;
    auto releaseThen = [&] {
      events.clear();
      controller().ModemButton(false);
      switch (then) {
        case Then::Cancel: controller().Cancel(); break;
        case Then::Stop: controller().StopValues(); break;
        case Then::Shutdown: controller().Shutdown([] {}); break;
      }
    };
    // Values come, or the modem has not yet answered the dial.
    values ? AtValuesStep(2, releaseThen) : AtTick(1, releaseThen);
    StartConnected(values);
    Settle();
    EXPECT_EQ(events, kHangUpAutoAnswerOff);
    EXPECT_FALSE(state().ModemMode);
    EXPECT_EQ(activity(), Activity::Idle);
  }
}

// Waiting for an incoming call: the button and closing the program end the
// wait with auto-answer switched off; Esc has nothing to stop.
TEST_F(ModemCallTest, EndingTheWaitForACall) {
  enum class Way { Button, Cancel, Shutdown };
  for (Way way : {Way::Button, Way::Cancel, Way::Shutdown}) {
    SCOPED_TRACE(int(way));
    Reset();
    bool shutDown = false;
    bool stillWaiting = false;
    AtTick(3, [&] {
      events.clear();
      EXPECT_FALSE(controller().menus().cancel);
      switch (way) {
        case Way::Button: controller().ModemButton(false); break;
        case Way::Cancel: controller().Cancel(); break;
        case Way::Shutdown: controller().Shutdown([&] { shutDown = true; }); break;
      }
    });
    if (way == Way::Cancel) {
      AtTick(4, [&] {
        stillWaiting = activity() == Activity::Answering;
        controller().ModemButton(false);
      });
    }
    ArmAutoAnswer();
    Settle();
    EXPECT_EQ(EventsFrom("sleep 1100"), kHangUpAutoAnswerOff);
    EXPECT_EQ(stillWaiting, way == Way::Cancel);
    EXPECT_EQ(shutDown, way == Way::Shutdown);
    EXPECT_EQ(line->open, 0);
    EXPECT_EQ(activity(), Activity::Idle);
    EXPECT_TRUE(view().errors.empty());
  }
}

// While a call holds the line the modem programming dialog cannot check
// the modem and auto-answer cannot be armed; nothing goes over the line
// for either.
TEST_F(ModemCallTest, LineCommandsAreRefusedWhileACallRuns) {
  for (bool values : {false, true}) {
    SCOPED_TRACE(values ? "values" : "archive");
    Reset();
    std::vector<bool> checks;
    auto tryBoth = [&] {
      const size_t written = line->written.size();
      EXPECT_FALSE(controller().menus().lineFree);
      controller().CheckModemForTerminal([&](bool ok) { checks.push_back(ok); });
      state().AutoAnswer = true;
      controller().ModemButton(true);
      EXPECT_EQ(line->written.size(), written);
      EXPECT_EQ(line->opens, 1);
    };
    AtTick(1, tryBoth);
    if (values) {
      AtValuesStep(2, [&] {
        tryBoth();
        controller().StopValues();
      });
    } else {
      ReleaseAtTick(2);
    }
    StartConnected(values);
    Settle();
    EXPECT_EQ(checks, std::vector<bool>(values ? 2 : 1, false));
    EXPECT_FALSE(Contains("AT S0=1"));
    EXPECT_EQ(line->bauds, std::vector<uint32_t>{2400});
  }
}

// ------------------------------------------------------------ auto-answer

TEST_F(ModemCallTest, AutoAnswerArmsAndAnIncomingCallLeadsToCurrentValues) {
  AtTick(1, [&] {
    EXPECT_TRUE(view().errors.empty()) << view().LastError();
    EXPECT_EQ(line->bauds, std::vector<uint32_t>{9600});
    EXPECT_EQ(Written(), "AT E0 Q0 V0 X4\rAT S0=1\r");
    EXPECT_EQ(view().status, "ожидание соединения в режиме автоответа");
    EXPECT_EQ(activity(), Activity::Answering);
    EXPECT_EQ(line->timeouts.back(), 1000);
    EXPECT_FALSE(ReceiveItemsEnabled());  // the line is taken: "Архив" and "Текущие" are off
  });
  AtTick(4, [&] { PushText(line->rx, "2\r"); });  // RING; the modem answers by itself
  AtTick(5, [&] {
    EXPECT_TRUE(state().ModemConnecting);
    modem.dataMode = true;
  });
  AtValuesStep(1, [&] {
    EXPECT_EQ(activity(), Activity::ValuesOverModem);
    EXPECT_EQ(LastSent(), "data 33");
    controller().ModemButton(false);
  });
  ArmAutoAnswer();
  Settle();
  EXPECT_EQ(TicksOf("data 30"), std::vector<int>{5});
  EXPECT_EQ(EventsFrom("sleep 1100"), kHangUpAutoAnswerOff);
  EXPECT_TRUE(view().errors.empty());
}

TEST_F(ModemCallTest, AutoAnswerFailureRows) {
  struct Case {
    const char* name;
    std::function<void(ModemCallTest&)> arrange;
    std::string message;
    bool buttonReleased;
  };
  const Case cases[] = {
      {"open fails", [](ModemCallTest& t) { t.line->openStatus = OpenStatus::NoHandle; },
       "Ошибка при попытке открыть порт", false},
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
    c.arrange(*this);
    ArmAutoAnswer();
    Settle();
    EXPECT_EQ(view().errors, std::vector<std::string>{c.message});
    EXPECT_FALSE(state().PortIsOpen);
    EXPECT_EQ(line->open, 0);
    EXPECT_EQ(activity(), Activity::Idle);
    EXPECT_EQ(view().buttonReleased, c.buttonReleased);
    EXPECT_EQ(state().ModemMode, !c.buttonReleased);
  }
}

TEST_F(ModemCallTest, ArmingClosesAPortStillOpen) {
  modem.atReply = "";
  controller().ReadArchive();  // "Модем не отвечает", port left open
  Settle();
  ASSERT_EQ(line->open, 1);
  controller().ModemButton(false);
  state().AutoAnswer = true;
  AtTick(1, [&] {
    EXPECT_EQ(line->opens, 2);
    EXPECT_EQ(line->open, 1);
    EXPECT_EQ(activity(), Activity::Answering);
    controller().ModemButton(false);
  });
  controller().ModemButton(true);
  Settle();
  EXPECT_EQ(line->open, 0);
}

}  // namespace
}  // namespace kvarol
