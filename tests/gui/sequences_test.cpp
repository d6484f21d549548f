// The enabling rules of the main menu, row by row, through whole command
// sequences of the real window against kvarol-sim on a pseudo-terminal:
// readout, view toggles, saving, closing and opening data and text files,
// current values, and a reception cancelled or cut short by closing.
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <iostream>

#include "gui/gap_probe.h"
#include "gui/program_fixture.h"
#include "support/sim_process.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;

// Rows of the enabling table as the menu shows them (OD SD CD OT ST CT RA RV
// RE AT AG).
constexpr const char* kIdle = "10010011000";
constexpr const char* kAfterReadout = "01101000011";  // stored, then reported
constexpr const char* kDataOpened = "00101000011";    // SaveAsD stays off
constexpr const char* kTextOpened = "00001100010";
constexpr const char* kValues = "00000000100";

class SequenceTest : public ProgramTest {
 protected:
  // Starts kvarol-sim and the program with COM2 mapped to it.
  void StartWithSim(std::vector<std::string> simArgs, const std::string& prm = {}) {
    sim = std::make_unique<SimProcess>(simArgs);
    ASSERT_TRUE(sim->ok()) << sim->error();
    WriteFile("ports", "COM2=" + sim->path() + "\n");
    Start(prm);
  }

  bool ReceptionEnds(int ms = 60000) {
    return WaitUntil([&] { return !Main().Line().LineBusy(); }, ms);
  }

  std::unique_ptr<SimProcess> sim;
};

TEST_F(SequenceTest, ReadoutViewsSaveReopenClose) {
  StartWithSim({"--kind", "3"});
  ASSERT_EQ(Row(), kIdle);

  Click(MenuItem::ReadArchive);
  ASSERT_TRUE(ReceptionEnds());
  ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
  EXPECT_EQ(Row(), kAfterReadout);
  EXPECT_TRUE(program->Text().isVisible());
  EXPECT_FALSE(program->Graph().isVisible());
  EXPECT_TRUE(program->Text().Lines().contains(QStringLiteral("ОТЧЕТ"), Qt::CaseSensitive) ||
              program->Text().Lines().join('\n').contains(QStringLiteral("ОТЧЕТ")));
  EXPECT_EQ(Main().ProgressBar()->value(), 0);
  EXPECT_EQ(Main().cursor().shape(), Qt::ArrowCursor);
  EXPECT_TRUE(State().PortIsOpen) << "the port stays open after a good exchange";

  // View toggles: each shows its window and closes the other.
  Click(MenuItem::ShowGraph);
  EXPECT_TRUE(program->Graph().isVisible());
  EXPECT_FALSE(program->Text().isVisible());
  Click(MenuItem::ShowText);
  EXPECT_TRUE(program->Text().isVisible());
  EXPECT_FALSE(program->Graph().isVisible());
  EXPECT_EQ(Row(), kAfterReadout);

  // Save the data under a new name: everything is unloaded.
  const std::string saved = dir.file("saved.dat");
  const std::string data = ReadFile(dir.file("temp.dat"));
  dialogs.files[FileDialogKind::SaveData] = {saved};
  Click(MenuItem::SaveDataAs);
  EXPECT_EQ(ReadFile(saved), data);
  EXPECT_EQ(Row(), kIdle);
  EXPECT_FALSE(program->Text().isVisible());
  EXPECT_FALSE(fs::exists(dir.file("temp.dat")));
  EXPECT_FALSE(fs::exists(dir.file("temp.txt")));

  // Reopen it with the graph view checked.
  Main().Item(MenuItem::ShowGraph)->setChecked(true);
  dialogs.files[FileDialogKind::OpenData] = {saved};
  Click(MenuItem::OpenData);
  ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
  EXPECT_EQ(Row(), kDataOpened);
  EXPECT_TRUE(program->Graph().isVisible());
  EXPECT_FALSE(program->Text().isVisible());

  // A cancelled dialog changes nothing.
  Click(MenuItem::SaveTextAs);
  EXPECT_EQ(Row(), kDataOpened);

  Click(MenuItem::CloseData);
  EXPECT_EQ(Row(), kIdle);
  EXPECT_FALSE(program->Graph().isVisible());
  EXPECT_FALSE(fs::exists(dir.file("temp.dat")));

  // A new readout after the close.
  Click(MenuItem::ReadArchive);
  ASSERT_TRUE(ReceptionEnds());
  EXPECT_EQ(Row(), kAfterReadout);
  EXPECT_TRUE(program->Graph().isVisible()) << "the graph view is still checked";
  Click(MenuItem::CloseData);
  EXPECT_EQ(Row(), kIdle);
}

TEST_F(SequenceTest, TextFileOpenSaveClose) {
  Start();
  WriteFile("r.txt", "\xCE\xD2\xD7\xC5\xD2\r\n");
  dialogs.files[FileDialogKind::OpenText] = {dir.file("r.txt")};
  Click(MenuItem::OpenText);
  EXPECT_EQ(Row(), kTextOpened);
  EXPECT_TRUE(program->Text().isVisible());
  EXPECT_EQ(program->Text().Lines(), QStringList{"ОТЧЕТ"});

  dialogs.files[FileDialogKind::SaveText] = {dir.file("copy.txt")};
  Click(MenuItem::SaveTextAs);
  EXPECT_EQ(Row(), kTextOpened) << "saving a text changes nothing";
  EXPECT_EQ(ReadFile(dir.file("copy.txt")), ReadFile(dir.file("r.txt")));

  // The graph view is not offered for a text; the text view shows it again.
  Click(MenuItem::ShowText);
  EXPECT_TRUE(program->Text().isVisible());

  Click(MenuItem::CloseText);
  EXPECT_EQ(Row(), kIdle);
  EXPECT_FALSE(program->Text().isVisible());
  EXPECT_FALSE(fs::exists(dir.file("temp.txt")));
}

TEST_F(SequenceTest, ARefusedDataFileLeavesTheMenus) {
  StartWithSim({"--kind", "4"});
  // A portable flowmeter archive read while "ВЕРТИ порт." is selected...
  Main().InstrumentItem(4)->trigger();
  Click(MenuItem::ReadArchive);
  ASSERT_TRUE(ReceptionEnds());
  ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
  dialogs.files[FileDialogKind::SaveData] = {dir.file("p.dat")};
  Click(MenuItem::SaveDataAs);
  // ...opened while a flowmeter is selected: refused by its length.
  Main().InstrumentItem(3)->trigger();
  dialogs.files[FileDialogKind::OpenData] = {dir.file("p.dat")};
  Click(MenuItem::OpenData);
  EXPECT_EQ(dialogs.errors, std::vector<std::string>{"Ошибка при выборе файла"});
  EXPECT_EQ(Row(), kIdle);
  EXPECT_FALSE(fs::exists(dir.file("temp.dat")));
  EXPECT_FALSE(fs::exists(dir.file("temp.txt")));
}

TEST_F(SequenceTest, CurrentValuesStartAndEnd) {
  StartWithSim({"--kind", "3"});
  Click(MenuItem::StartValues);
  // The identification comes in on the line worker; then the poll runs.
  ASSERT_TRUE(WaitUntil([&] { return Row() == kValues || !dialogs.errors.empty(); }, 5000));
  ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
  EXPECT_EQ(Main().Line().phase().activity, Activity::ValuesDirect);
  ASSERT_TRUE(WaitUntil([&] { return !Main().FirstValueLabel()->text().isEmpty(); }, 5000));
  const QString sep(QChar::fromLatin1(Main().DecimalSeparator()));
  EXPECT_TRUE(Main().FirstValueLabel()->text().endsWith(QStringLiteral(" куб.м/ч"))) << Main().FirstValueLabel()->text().toStdString();
  EXPECT_TRUE(Main().FirstValueLabel()->text().contains(sep));
  EXPECT_TRUE(Main().SecondValueLabel()->text().endsWith(QStringLiteral(" м/c")));

  Click(MenuItem::StopValues);
  ASSERT_TRUE(WaitUntil([&] { return !Main().Line().LineBusy(); }, 5000));
  Spin(50);
  EXPECT_EQ(Row(), kIdle);
  EXPECT_EQ(Main().Line().phase().activity, Activity::Idle);
  EXPECT_TRUE(Main().FirstValueLabel()->text().isEmpty());
  EXPECT_TRUE(Main().SecondValueLabel()->text().isEmpty());
  EXPECT_EQ(Main().ProgressBar()->value(), 0);
  EXPECT_FALSE(State().PortIsOpen);
  EXPECT_TRUE(dialogs.errors.empty());
}

// "Порт" / "Журнал обмена...": a check mark while the line is traced to
// the file chosen; chosen again, the trace ends and the file stays as it
// was. A file that cannot be made is reported and leaves the mark off.
TEST_F(SequenceTest, TheLineTraceRecordsWhileChecked) {
  StartWithSim({"--kind", "3"});
  QAction* item = Main().TraceItem();
  ASSERT_TRUE(item->isEnabled());
  EXPECT_FALSE(item->isChecked());

  dialogs.files[FileDialogKind::SaveTrace] = {dir.file("missing-dir/line.log")};
  item->trigger();
  EXPECT_FALSE(item->isChecked());
  ASSERT_EQ(dialogs.errors.size(), 1u);
  EXPECT_EQ(dialogs.errors[0].rfind("Не удается записать журнал обмена", 0), 0u) << dialogs.errors[0];
  dialogs.errors.clear();

  dialogs.files[FileDialogKind::SaveTrace] = {dir.file("line.log")};
  item->trigger();
  EXPECT_TRUE(item->isChecked());
  Click(MenuItem::ReadArchive);
  ASSERT_TRUE(ReceptionEnds());
  ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
  item->trigger();
  EXPECT_FALSE(item->isChecked());
  const std::string trace = ReadFile(dir.file("line.log"));
  EXPECT_EQ(trace.rfind("     0.000 open " + sim->path() + " 2400 8N1\n", 0), 0u) << trace;
  EXPECT_NE(trace.find(" > 21\n"), std::string::npos) << trace;
  EXPECT_NE(trace.find(" > 1D\n"), std::string::npos) << trace;

  // Off: the next readout leaves the file alone.
  Click(MenuItem::CloseData);
  Click(MenuItem::ReadArchive);
  ASSERT_TRUE(ReceptionEnds());
  EXPECT_EQ(ReadFile(dir.file("line.log")), trace);
}

TEST_F(SequenceTest, AReceptionCanBeCancelledByButtonOrEsc) {
  for (bool escape : {false, true}) {
    SCOPED_TRACE(escape ? "Esc" : "cancel button");
    StartWithSim({"--kind", "4", "--paced"}, Prm(4, 2));
    Click(MenuItem::ReadArchive);
    ASSERT_EQ(Main().Line().phase().activity, Activity::ReceivingArchive);
    ASSERT_TRUE(WaitUntil([&] { return Main().ProgressBar()->value() > 0; }, 10000));
    // While it runs every conflicting command is off, the window repaints
    // and a way to cancel is offered.
    EXPECT_EQ(Row(), "00000000000");
    for (const char* menu : {"instrumentMenu", "portMenu", "viewMenu", "modemMenu"})
      EXPECT_FALSE(Main().findChild<QMenu*>(menu)->isEnabled()) << menu;
    EXPECT_FALSE(Main().ModemButton()->isEnabled());
    EXPECT_TRUE(Main().ExitItem()->isEnabled());
    EXPECT_TRUE(Main().CancelButton()->isVisible());
    EXPECT_EQ(Main().cursor().shape(), Qt::WaitCursor);

    if (escape) {
      Main().activateWindow();
      QApplication::setActiveWindow(&Main());
      QTest::keyClick(&Main(), Qt::Key_Escape);
    } else {
      Main().CancelButton()->click();
    }
    ASSERT_TRUE(ReceptionEnds(10000));
    Spin(20);
    EXPECT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
    EXPECT_EQ(Row(), kIdle);
    EXPECT_FALSE(State().PortIsOpen);
    EXPECT_FALSE(fs::exists(dir.file("temp.dat")));
    EXPECT_FALSE(Main().CancelButton()->isVisible());
    EXPECT_EQ(Main().cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(Main().ProgressBar()->value(), 0);
    EXPECT_TRUE(Main().findChild<QMenu*>("instrumentMenu")->isEnabled());
    for (auto& e : fs::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().find("temp.dat"), std::string::npos) << e.path();
    program.reset();
    sim.reset();
  }
}

TEST_F(SequenceTest, ClosingDuringAReceptionStopsItCleanly) {
  StartWithSim({"--kind", "4", "--paced"}, Prm(4, 2));
  Click(MenuItem::ReadArchive);
  ASSERT_TRUE(WaitUntil([&] { return Main().ProgressBar()->value() > 0; }, 10000));
  bool closed = false;
  QObject::connect(&Main(), &MainWindow::closed, [&] { closed = true; });
  Main().close();
  // The reception stops on the line worker; the window waits for it
  // without blocking.
  ASSERT_TRUE(WaitUntil([&] { return closed; }, 10000));
  EXPECT_FALSE(Main().Line().LineBusy());
  EXPECT_FALSE(State().PortIsOpen);
  EXPECT_TRUE(dialogs.errors.empty());
  EXPECT_TRUE(dialogs.questions.empty());
  EXPECT_EQ(fs::file_size(dir.file("prm")), 48u);
  for (auto& e : fs::directory_iterator(dir.path())) {
    const std::string name = e.path().filename().string();
    EXPECT_TRUE(name == "prm" || name == "ports" || name == kStartLockFileName) << name;
  }
}

// The event loop keeps turning while a portable flowmeter archive comes in:
// the longest pause between two ticks of a 10 ms timer is measured and
// reported (the goal is below 50 ms; a measurement, not a check). First
// three seconds of a reception at the line's pace, then a whole archive
// at full speed, the report generation after it included.

TEST_F(SequenceTest, TheWindowKeepsTurningDuringAReception) {
  StartWithSim({"--kind", "4", "--full-memory", "--paced", "--burst", "8"}, Prm(4, 2));
  {
    GapProbe probe;
    Click(MenuItem::ReadArchive);
    Spin(3000);
    EXPECT_EQ(Main().Line().phase().activity, Activity::ReceivingArchive);
    EXPECT_GT(Main().ProgressBar()->value(), 0);
    Main().CancelButton()->click();
    ASSERT_TRUE(ReceptionEnds(10000));
    EXPECT_GT(probe.ticks(), 20);  // a frozen window would tick about once
    std::cout << "[ MEASURED ] paced kind 4 reception, " << probe.elapsed() << " ms: " << probe.ticks()
              << " ticks, longest gap " << probe.longest() << " ms (goal: below 50 ms)\n";
    RecordProperty("paced_longest_gap_ms", int(probe.longest()));
  }
  program.reset();
  StartWithSim({"--kind", "4", "--full-memory"}, Prm(4, 2));
  GapProbe probe;
  Click(MenuItem::ReadArchive);
  ASSERT_TRUE(ReceptionEnds());
  Spin(30);
  ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
  EXPECT_EQ(Row(), kAfterReadout);
  std::cout << "[ MEASURED ] full-speed kind 4 reception and report, " << probe.elapsed() << " ms: "
            << probe.ticks() << " ticks, longest gap " << probe.longest() << " ms (goal: below 50 ms)\n";
  RecordProperty("full_speed_longest_gap_ms", int(probe.longest()));
}

// A second window started in the folder of a running one is refused before
// it reads or writes anything there; the first one's readout, working files,
// settings and port map stay exactly as they were. Once the first has
// closed, a window starts there again.
TEST_F(SequenceTest, ASecondWindowInTheSameFolderIsRefused) {
  StartWithSim({"--kind", "3"});
  Click(MenuItem::ReadArchive);
  ASSERT_TRUE(ReceptionEnds());
  ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
  WriteFile("prm", std::string(48, '\x01'));
  auto snapshot = [this] {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::directory_iterator(dir.path()))
      files[e.path().filename().string()] = ReadFile(e.path().string());
    return files;
  };
  const auto before = snapshot();
  ASSERT_TRUE(before.count("temp.dat") && before.count("temp.txt"));

  ScriptedDialogs secondDialogs;
  PosixPortOpener secondOpener(dir.path());
  EXPECT_EQ(Program::Start(dir.path(), secondOpener, secondDialogs, prints), nullptr);
  EXPECT_EQ(secondDialogs.errors, std::vector<std::string>{"Программа уже запущена в этой папке"});
  EXPECT_EQ(snapshot(), before);

  Main().close();
  program.reset();
  ScriptedDialogs thirdDialogs;
  auto third = Program::Start(dir.path(), secondOpener, thirdDialogs, prints);
  EXPECT_NE(third, nullptr);
  EXPECT_TRUE(thirdDialogs.errors.empty());
}

// Lines of the port map that are not understood are named in a message
// when a command opens the port; the command then goes on.
TEST_F(SequenceTest, PortMapLinesNotUnderstoodAreShownWhenThePortOpens) {
  sim = std::make_unique<SimProcess>(std::vector<std::string>{"--kind", "3"});
  ASSERT_TRUE(sim->ok()) << sim->error();
  WriteFile("ports", "COM2=" + sim->path() + "\nCOM3 /dev/ttyUSB0\n");
  Start();
  Click(MenuItem::ReadArchive);
  ASSERT_TRUE(ReceptionEnds());
  EXPECT_EQ(dialogs.errors, std::vector<std::string>{
                                "Файл ports, строка 2: запись «COM3 /dev/ttyUSB0» не понята (ожидается вида COM3=/dev/ttyUSB0)"});
  EXPECT_EQ(Row(), kAfterReadout);
}

}  // namespace
}  // namespace kvarol
