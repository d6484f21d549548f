// The window keeps answering while the line is slow: the longest pause of
// a 10 ms timer on the window's thread is measured and printed (the goal
// is below 50 ms; a measurement, not a check) during the moments that
// used to hold the window: current values against a silent instrument,
// an archive over modems with busy signals, redials and the hang-up,
// releasing the modem button during a call, and closing the window
// during a call. Each also checks that the command ended as it should.
#include <QTest>
#include <QToolButton>
#include <iostream>

#include "gui/gap_probe.h"
#include "gui/program_fixture.h"
#include "support/sim_process.h"

namespace kvarol {
namespace {

class LineGapTest : public ProgramTest {
 protected:
  void StartWithSim(std::vector<std::string> simArgs, const std::string& prm) {
    sim = std::make_unique<SimProcess>(simArgs);
    ASSERT_TRUE(sim->ok()) << sim->error();
    WriteFile("ports", "COM2=" + sim->path() + "\n");
    Start(prm);
  }
  // A flowmeter behind the simulated modems; the number 123 to dial.
  void StartWithModem(std::vector<std::string> simArgs) {
    simArgs.insert(simArgs.begin(), {"--kind", "1", "--modem"});
    std::string prm = Prm(1, 2);
    prm[23] = 3;
    prm.replace(24, 3, "123");
    StartWithSim(simArgs, prm);
  }
  bool LineEnds(int ms) {
    return WaitUntil([&] { return !Main().Line().LineBusy(); }, ms);
  }
  void Report(const char* what, const GapProbe& probe) {
    std::cout << "[ MEASURED ] " << what << ", " << probe.elapsed() << " ms: " << probe.ticks()
              << " ticks, longest gap " << probe.longest() << " ms (goal: below 50 ms)\n";
    RecordProperty("longest_gap_ms", int(probe.longest()));
  }

  std::unique_ptr<SimProcess> sim;
};

TEST_F(LineGapTest, ValuesAgainstASilentInstrument) {
  StartWithSim({"--kind", "3", "--silent"}, Prm(3, 2));
  GapProbe probe;
  Click(MenuItem::StartValues);
  ASSERT_TRUE(WaitUntil([&] { return !dialogs.errors.empty(); }, 10000));
  Report("\"Текущие\" against a silent instrument until its message", probe);
  EXPECT_EQ(dialogs.errors, std::vector<std::string>{"Данные через выбранный порт не поступают"});
  EXPECT_GT(probe.ticks(), 100);
}

TEST_F(LineGapTest, ArchiveOverModemsWithBusySignals) {
  StartWithModem({"--busy", "2"});
  Main().ModemButton()->click();
  GapProbe probe;
  Click(MenuItem::ReadArchive);
  ASSERT_TRUE(LineEnds(60000));
  Report("archive over modems: two busy signals, redials, transfer, hang-up", probe);
  EXPECT_TRUE(dialogs.errors.empty()) << dialogs.errors.front();
  EXPECT_TRUE(program->Text().isVisible());
  EXPECT_FALSE(State().PortIsOpen);
}

TEST_F(LineGapTest, ModemButtonReleasedDuringACall) {
  StartWithModem({"--adapter-silent"});
  Main().ModemButton()->click();
  Click(MenuItem::ReadArchive);
  ASSERT_TRUE(WaitUntil([&] { return State().ModemConnected; }, 20000));
  GapProbe probe;
  Main().ModemButton()->click();
  ASSERT_TRUE(LineEnds(20000));
  Report("modem button released during a call, until hung up", probe);
  EXPECT_FALSE(State().PortIsOpen);
  EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(LineGapTest, WindowClosedDuringACall) {
  StartWithModem({"--adapter-silent"});
  Main().ModemButton()->click();
  Click(MenuItem::ReadArchive);
  ASSERT_TRUE(WaitUntil([&] { return State().ModemConnected; }, 20000));
  bool closed = false;
  QObject::connect(&Main(), &MainWindow::closed, [&] { closed = true; });
  GapProbe probe;
  Main().close();
  ASSERT_TRUE(WaitUntil([&] { return closed; }, 20000));
  Report("window closed during a call, until hung up and closed", probe);
  EXPECT_FALSE(Main().isVisible());
  EXPECT_FALSE(State().PortIsOpen);
  EXPECT_TRUE(dialogs.errors.empty());
  EXPECT_EQ(std::filesystem::file_size(dir.file("prm")), 48u);
}

}  // namespace
}  // namespace kvarol
