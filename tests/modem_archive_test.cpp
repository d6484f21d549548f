// The archive over the modem: identifier step, reception, the modem
// trailer, the report, and every failure row with its message, hang-up,
// port and data file.
#include "simkit/archive_builder.h"
#include "modem/modem_archive.h"
#include "modem_fixture.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;

class ModemArchiveTest : public ModemFixture {
 public:
  // A realistic archive of `kind` in the adapter; the data file a modem
  // readout of it must produce.
  std::vector<uint8_t> UseRealisticArchive(int kind, uint32_t seed = 7) {
    SelectKind(kind);
    ArchiveBuilder b = MakeRealisticArchive(kind, seed);
    b.SetReportDate(TrailerDate{15, 12, 2026, 9, 41});
    adapter.archive.assign(b.Stored().begin(), b.Stored().end());
    return b.ModemFile();
  }
  // Call set up and connected, run until it ends; a call still going at
  // tick `maxTicks` is ended with the modem button.
  void RunArchiveCall(int maxTicks = 50) {
    ReleaseAtTick(maxTicks + 1);
    StartConnected();
    Settle();
  }
  bool StoredItemsEnabled() {
    bool all = true;
    for (MenuItem on : {MenuItem::SaveDataAs, MenuItem::CloseData, MenuItem::ShowText, MenuItem::ShowGraph,
                        MenuItem::SaveTextAs})
      all = all && view().IsEnabled(on);
    for (MenuItem off : {MenuItem::OpenData, MenuItem::OpenText, MenuItem::ReadArchive, MenuItem::StartValues})
      all = all && !view().IsEnabled(off);
    return all;
  }
};

TEST_F(ModemArchiveTest, ArchiveOfKinds135IsStoredWithTheModemTrailer) {
  struct Case { int kind; size_t length; };
  for (Case c : {Case{1, 1035}, Case{3, 1035}, Case{5, 1037}}) {
    SCOPED_TRACE(c.kind);
    Reset();
    const std::vector<uint8_t> want = UseRealisticArchive(c.kind);
    RunArchiveCall();
    ASSERT_TRUE(view().errors.empty()) << view().LastError();
    auto file = ReadFileBytes(state().DataFilePath);
    EXPECT_EQ(file.size(), c.length);
    EXPECT_EQ(file, want);
    EXPECT_EQ(state().InstrumentIdCode, 18);
    EXPECT_TRUE(state().FullScaleKnown);
    EXPECT_GT(fs::file_size(state().TextFilePath), 0u);
    EXPECT_EQ(FilesInDir(), 2u);  // no temporary file left beside them
    EXPECT_EQ(view().shown, "text");
    EXPECT_TRUE(StoredItemsEnabled());
    EXPECT_EQ(activity(), Activity::Idle);
    EXPECT_FALSE(view().busy);
    EXPECT_EQ(view().status, "");
  }
}

// What goes over the line, one step a tick, and a switched line hung up
// before the trailer.
TEST_F(ModemArchiveTest, AdapterDialogueAndHangUpOfASwitchedLine) {
  bool fileAtHangUp = true;
  line->respond = [this, &fileAtHangUp, respond = line->respond](uint8_t b, std::deque<int>& rx) {
    respond(b, rx);
    if (b == '\r' && events.back() == "AT H0") fileAtHangUp = DataFileExists();
  };
  RunArchiveCall();
  ASSERT_TRUE(view().errors.empty()) << view().LastError();
  EXPECT_EQ(EventsFrom("data 30"), (LineEvents{"data 30", "sleep 300", "data 85", "data 30", "sleep 300", "data 30",
                                               "sleep 1100", "+++", "sleep 1100", "AT H0"}));
  EXPECT_EQ(TicksOf("data 85"), std::vector<int>{3});
  EXPECT_FALSE(state().ModemConnected);
  EXPECT_FALSE(state().PortIsOpen);
  EXPECT_EQ(line->open, 0);
  // Identifier code read with 1000 ms, the block with 5000 ms per byte.
  std::vector<int> t(line->timeouts.begin(), line->timeouts.end());
  std::erase(t, 0);  // the adapter reads take what has already arrived
  t.erase(std::unique(t.begin(), t.end()), t.end());
  EXPECT_EQ(t, (std::vector<int>{1000, 200, 1000, 5000}));
  // Status texts in their order.
  std::vector<std::string> statuses;
  for (const auto& e : view().log)
    if (e.rfind("status ", 0) == 0) statuses.push_back(e.substr(7));
  EXPECT_EQ(statuses, (std::vector<std::string>{"ожидание соединения",
                                                "ожидание готовности адаптера удаленного модема; ответ на запрос #1: ",
                                                "прием кода идентификатора прибора", "прием данных от удаленного модема",
                                                "прием данных от удаленного модема", ""}));
  // The hang-up comes before the data file is published.
  EXPECT_FALSE(fileAtHangUp);
  EXPECT_TRUE(DataFileExists());
}

TEST_F(ModemArchiveTest, LeasedLineStaysConnectedAfterTheTransfer) {
  settings().SetLineType(1);
  modem.leasedReply = "1\r";
  controller().ReadArchive();
  Settle();
  ASSERT_TRUE(view().errors.empty()) << view().LastError();
  EXPECT_EQ(ReadFileBytes(state().DataFilePath).size(), 1035u);
  EXPECT_FALSE(Contains("+++"));
  EXPECT_TRUE(state().ModemConnected);
  EXPECT_TRUE(state().PortIsOpen);
  EXPECT_EQ(line->open, 1);
  EXPECT_EQ(activity(), Activity::Idle);
}

// The line a leased transfer left connected is hung up by releasing the
// button, and by closing the program.
TEST_F(ModemArchiveTest, LeasedLineLeftConnectedIsHungUp) {
  for (bool closing : {false, true}) {
    SCOPED_TRACE(closing ? "closing" : "button");
    Reset();
    settings().SetLineType(1);
    controller().ReadArchive();
    Settle();
    ASSERT_TRUE(state().ModemConnected);
    events.clear();
    bool shutDown = false;
    if (closing)
      controller().Shutdown([&] { shutDown = true; });
    else
      controller().ModemButton(false);
    Settle();
    EXPECT_EQ(events, kHangUpAutoAnswerOff);
    EXPECT_EQ(shutDown, closing);
    EXPECT_EQ(line->open, 0);
    EXPECT_FALSE(state().ModemConnected);
    EXPECT_FALSE(state().PortIsOpen);
  }
}

// The call after a transfer over a leased line starts afresh: nothing of
// the connection the first one left behind is taken for granted.
TEST_F(ModemArchiveTest, NextCallAfterALeasedTransferStartsAfresh) {
  settings().SetLineType(1);
  controller().ReadArchive();
  Settle();
  ASSERT_TRUE(state().ModemConnected);
  events.clear();
  controller().ReadArchive();
  Settle();
  EXPECT_TRUE(view().errors.empty()) << view().LastError();
  const LineEvents opening = {"AT E0 Q0 V0 X4", "AT", "AT &L1 D", "sleep 300", "sleep 300", "data 30"};
  ASSERT_GE(events.size(), opening.size());
  EXPECT_EQ(LineEvents(events.begin(), events.begin() + opening.size()), opening);
  EXPECT_EQ(adapter.archiveRequests, 2);
  EXPECT_EQ(ReadFileBytes(state().DataFilePath).size(), 1035u);
  EXPECT_TRUE(state().ModemConnected);
}

// The full-scale bytes of the trailer come from the end of the archive when
// its second-last stored byte lies in 51..67.
TEST_F(ModemArchiveTest, TrailerFullScaleBytes) {
  struct Case { uint8_t thirdLast, secondLast; std::array<uint8_t, 3> want; };
  for (Case c : {Case{200, 70, {128, 192, 66}}, Case{200, 66, {0, 200, 66}}, Case{9, 51, {0, 9, 51}},
                 Case{9, 67, {0, 9, 67}}, Case{9, 50, {128, 192, 66}}, Case{9, 68, {128, 192, 66}}}) {
    SCOPED_TRACE(int(c.secondLast));
    Reset();
    size_t n = adapter.archive.size();
    adapter.archive[n - 3] = c.thirdLast;
    adapter.archive[n - 2] = c.secondLast;
    RunArchiveCall();
    ASSERT_TRUE(view().errors.empty()) << view().LastError();
    auto file = ReadFileBytes(state().DataFilePath);
    ASSERT_EQ(file.size(), 1035u);
    EXPECT_EQ(std::vector<uint8_t>(file.begin() + 1025, file.end()),
              (std::vector<uint8_t>{15, 12, 0xEA, 0x07, 9, 41, 0, c.want[0], c.want[1], c.want[2]}));
  }
}

TEST_F(ModemArchiveTest, ModemTrailerOfTheLevelMeterEndsIn0_0_64) {
  EXPECT_EQ(ModemTrailer(5, LocalTime{1, 2, 2004, 3, 4}, {1, 2, 3}),
            (std::vector<uint8_t>{1, 2, 0xD4, 0x07, 3, 4, 0, 128, 192, 66, 0, 0, 64}));
}

TEST_F(ModemArchiveTest, MissingIdentifierCodeBecomesZeroAndTheArchiveIsStillRequested) {
  adapter.idCode = -1;
  state().InstrumentIdCode = 99;
  RunArchiveCall();
  EXPECT_TRUE(view().errors.empty()) << view().LastError();
  EXPECT_EQ(state().InstrumentIdCode, 0);
  EXPECT_EQ(adapter.archiveRequests, 1);
}

TEST_F(ModemArchiveTest, ProgressAdvancesEveryTwentyBytesAndIsReset) {
  RunArchiveCall();
  std::vector<int> want;
  for (int p = 2; p <= 102; p += 2) want.push_back(p);
  want.push_back(0);
  EXPECT_EQ(view().progress, want);
}

TEST_F(ModemArchiveTest, GraphWindowWhenTheGraphViewIsChecked) {
  view().textChecked = false;
  RunArchiveCall();
  EXPECT_EQ(view().shown, "graph");
}

// The first byte of the block does not come: 30 again while retries are
// left, then the escape sequence alone and "Данные не поступают".
TEST_F(ModemArchiveTest, FirstArchiveByteMissing) {
  adapter.archiveStopAfter = 0;
  // Tick 2 polls, tick 3 takes "." (85, identifier, 30), tick 4 takes "."
  // (30): nothing comes.
  AtTick(5, [&] {
    EXPECT_EQ(adapter.archiveRequests, 1);
    EXPECT_EQ(activity(), Activity::Calling);
    EXPECT_TRUE(view().errors.empty());
    EXPECT_FALSE(DataFileExists());
  });
  RunArchiveCall(30);
  // One request for each of the ten retries.
  EXPECT_EQ(adapter.archiveRequests, 10);
  EXPECT_EQ(view().errors, std::vector<std::string>{"Данные не поступают"});
  EXPECT_EQ(EventsFrom("sleep 1100"), kEscape);  // no "AT H0"
  EXPECT_EQ(line->open, 0);
  EXPECT_FALSE(state().ModemConnected);
  EXPECT_TRUE(ReceiveItemsEnabled());
  EXPECT_FALSE(DataFileExists());
  EXPECT_EQ(FilesInDir(), 0u);
}

// A time-out inside the block with the carrier present and retries left:
// the file goes, the adapter is polled again with 300 ms, and its next "."
// restarts the block from its first byte into a fresh file.
TEST_F(ModemArchiveTest, TimeOutInsideTheBlockRetriesThroughTheAdapter) {
  adapter.archiveStopAfter = 500;
  AtTick(5, [&] {
    EXPECT_TRUE(view().errors.empty());
    EXPECT_FALSE(DataFileExists());
    EXPECT_EQ(FilesInDir(), 0u);
    EXPECT_EQ(line->timeouts.back(), 300);
    EXPECT_EQ(LastSent(), "data 30");
    EXPECT_EQ(view().status, "ожидание готовности адаптера удаленного модема");
    EXPECT_EQ(view().progress.back(), 0);
    EXPECT_FALSE(view().busy);
    adapter.archiveStopAfter = -1;
  });
  RunArchiveCall();
  EXPECT_TRUE(view().errors.empty()) << view().LastError();
  EXPECT_EQ(adapter.archiveRequests, 2);
  EXPECT_EQ(TicksOf("data 30"), (std::vector<int>{2, 3, 4, 4, 5}));
  EXPECT_EQ(ReadFileBytes(state().DataFilePath).size(), 1035u);
}

// Every row that ends the transfer with the escape sequence and "AT H0".
TEST_F(ModemArchiveTest, TransferFailureRows) {
  struct Case {
    const char* name;
    std::function<void(ModemArchiveTest&)> arrange;
    std::string message;
  };
  const Case cases[] = {
      {"read failure", [](ModemArchiveTest& t) { t.adapter.archiveFailAt = 300; }, "Ошибка при попытке принять символ"},
      {"line dropped",
       [](ModemArchiveTest& t) {
         t.adapter.archiveStopAfter = 300;
         // The carrier goes once the call is connected.
         t.AtTick(3, [&t] { t.line->carrier = false; });
       },
       "Обрыв связи"},
      {"no retry left", [](ModemArchiveTest& t) { t.adapter.archiveStopAfter = 300; },
       "Данные от удаленного модема не поступают"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    c.arrange(*this);
    RunArchiveCall(200);
    EXPECT_EQ(view().errors, std::vector<std::string>{c.message});
    EXPECT_EQ(EventsFrom("sleep 1100"), kHangUp);
    EXPECT_EQ(line->open, 0);
    EXPECT_FALSE(state().ModemConnected);
    EXPECT_EQ(activity(), Activity::Idle);
    EXPECT_TRUE(ReceiveItemsEnabled());
    EXPECT_FALSE(DataFileExists());
    EXPECT_EQ(FilesInDir(), 0u);
    EXPECT_EQ(view().progress.back(), 0);
    EXPECT_FALSE(view().busy);
    // The box comes after the hang-up and the closing of the port.
    EXPECT_EQ(view().log.back(), "error " + c.message);
  }
}

TEST_F(ModemArchiveTest, CorruptBlockAnsweredYesIsReceivedAgain) {
  adapter.badChecksum = true;
  view().answers = {true};
  view().onAsk = [this] { adapter.badChecksum = false; };
  RunArchiveCall();
  EXPECT_TRUE(Logged("ask Принятые данные искажены. Повторить запрос?"));
  EXPECT_TRUE(view().errors.empty()) << view().LastError();
  EXPECT_EQ(adapter.archiveRequests, 2);
  EXPECT_EQ(ReadFileBytes(state().DataFilePath).size(), 1035u);
}

TEST_F(ModemArchiveTest, CorruptBlockAnsweredNoHangsUpWithoutMessage) {
  adapter.badChecksum = true;
  view().answers = {false};
  RunArchiveCall();
  EXPECT_TRUE(Logged("ask Принятые данные искажены. Повторить запрос?"));
  EXPECT_TRUE(view().errors.empty());
  EXPECT_EQ(EventsFrom("sleep 1100"), kHangUp);
  EXPECT_FALSE(DataFileExists());
  EXPECT_EQ(line->open, 0);
  EXPECT_TRUE(ReceiveItemsEnabled());
}

// With no retry left there is no question, only the message.
TEST_F(ModemArchiveTest, CorruptBlockWithoutRetriesIsReported) {
  adapter.badChecksum = true;
  int asked = 0;
  view().onAsk = [&] { ++asked; };
  view().answers = std::deque<bool>(20, true);
  RunArchiveCall(400);
  EXPECT_EQ(asked, 10);  // one question for each retry, 10 down to 1
  EXPECT_EQ(adapter.archiveRequests, 11);
  EXPECT_EQ(view().errors, std::vector<std::string>{"Принятые данные искажены"});
  EXPECT_EQ(EventsFrom("sleep 1100"), kHangUp);
  EXPECT_FALSE(DataFileExists());
  EXPECT_EQ(FilesInDir(), 0u);
}

// An archive that does not fit the report: both files go.
TEST_F(ModemArchiveTest, ReportRejectingTheArchiveDeletesBothFiles) {
  // A level meter archive too long for the report's buffer.
  state().InstrumentType = 5;
  state().ArchiveSize = 32700;
  adapter.Build(32699);
  RunArchiveCall();
  EXPECT_EQ(view().errors, std::vector<std::string>{"Ошибка размера блока данных"});
  EXPECT_FALSE(DataFileExists());
  EXPECT_FALSE(fs::exists(state().TextFilePath));
  EXPECT_EQ(FilesInDir(), 0u);
  // The menu of an archive stored without its report, as after a direct
  // readout: a new readout or poll can start at once.
  EXPECT_EQ(controller().phase().loaded, Loaded::StoredArchive);
  for (MenuItem on : {MenuItem::OpenText, MenuItem::ReadArchive, MenuItem::StartValues})
    EXPECT_TRUE(view().IsEnabled(on)) << MenuItemName(on);
  EXPECT_EQ(activity(), Activity::Idle);
}

}  // namespace
}  // namespace kvarol
