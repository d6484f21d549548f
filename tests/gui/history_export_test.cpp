// The readout history and the CSV export in the window: a readout over the
// simulator keeps exactly the working data file and report, the switch in
// "Прием" stops it and outlives the program, a history that cannot be
// written is told without failing the readout, the open dialog offers the
// folder, and "Экспорт в CSV..." writes the spreadsheet tables.
#include <QFileDialog>
#include <QSignalSpy>
#include <QUrl>

#include "app/csv_export.h"
#include "app/report_state.h"
#include "gui/program_fixture.h"
#include "support/file_contents.h"
#include "support/sim_process.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;

// The files kept, as paths, sorted.
std::vector<std::string> Kept(const std::string& folder) {
  std::vector<std::string> paths;
  for (const std::string& name : testing_support::NamesIn(folder)) paths.push_back(folder + "/" + name);
  return paths;
}

class HistoryWindowTest : public ProgramTest {
 protected:
  HistoryWindowTest() {
    const char* old = std::getenv("KVAROL_HISTORY_DIR");
    saved_ = old ? old : "";
    ::setenv("KVAROL_HISTORY_DIR", history().c_str(), 1);
  }
  ~HistoryWindowTest() override {
    program.reset();
    ::setenv("KVAROL_HISTORY_DIR", saved_.c_str(), 1);
  }
  std::string history() const { return dir.file("history"); }

  void StartWithSim(int kind) {
    sim = std::make_unique<SimProcess>(std::vector<std::string>{"--kind", std::to_string(kind)});
    ASSERT_TRUE(sim->ok()) << sim->error();
    WriteFile("ports", "COM2=" + sim->path() + "\n");
    std::string prm(48, '\0');
    prm[0] = char(kind), prm[1] = 2, prm[8] = 10;
    Start(prm);
  }
  void Readout() {
    Click(MenuItem::ReadArchive);
    ASSERT_TRUE(WaitUntil([&] { return !Main().Line().LineBusy(); }, 60000));
  }

  std::unique_ptr<SimProcess> sim;
  std::string saved_;
};

TEST_F(HistoryWindowTest, ReadoutKeptSwitchedOffAndExported) {
  StartWithSim(3);
  EXPECT_TRUE(Main().KeepHistoryItem()->isChecked());
  EXPECT_FALSE(Main().ExportCsvItem()->isEnabled());
  Readout();
  ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
  EXPECT_TRUE(program->Text().isVisible());
  auto kept = Kept(history());
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(ReadFile(kept[0]) == ReadFile(State().DataFilePath)) << kept[0];
  EXPECT_TRUE(ReadFile(kept[1]) == ReadFile(State().TextFilePath)) << kept[1];
  EXPECT_NE(kept[0].find("_kind3.dat"), std::string::npos);

  // The open dialog offers the folder.
  QFileDialog open;
  ConfigureFileDialog(open, FileDialogKind::OpenData);
  EXPECT_TRUE(open.sidebarUrls().contains(QUrl::fromLocalFile(QString::fromStdString(history()))));

  // The export: hourly and daily, each where the operator says.
  ASSERT_TRUE(Main().ExportCsvItem()->isEnabled());
  dialogs.files[FileDialogKind::SaveCsvHourly] = {dir.file("hourly.csv")};
  dialogs.files[FileDialogKind::SaveCsvDaily] = {dir.file("daily.csv")};
  QSignalSpy exported(&Main(), &MainWindow::csvExported);
  Main().ExportCsvItem()->trigger();
  ASSERT_TRUE(WaitUntil([&] { return exported.count() == 1; }));
  EXPECT_TRUE(dialogs.errors.empty());
  const std::string dat = ReadFile(State().DataFilePath);
  const std::vector<uint8_t> file(dat.begin(), dat.end());
  for (CsvTable t : {CsvTable::Hourly, CsvTable::Daily}) {
    const std::string csv = ReadFile(dir.file(std::string(CsvTableName(t)) + ".csv"));
    EXPECT_EQ(csv.rfind("\xEF\xBB\xBF", 0), 0u);
    EXPECT_TRUE(csv == RenderCsv(BuildCsvTable(file, ReportInputsFrom(State()), t), CsvDialect::Excel));
  }

  // Saved away: nothing left to export.
  dialogs.files[FileDialogKind::SaveData] = {dir.file("saved.dat")};
  Click(MenuItem::SaveDataAs);
  EXPECT_FALSE(Main().ExportCsvItem()->isEnabled());

  // Switched off: the next readout is not kept, and the switch is still off
  // after a restart.
  Main().KeepHistoryItem()->trigger();
  Readout();
  EXPECT_EQ(Kept(history()).size(), 2u);
  QSignalSpy closed(&Main(), &MainWindow::closed);
  Main().close();  // the port still open is closed first
  ASSERT_TRUE(WaitUntil([&] { return closed.count() == 1; }));
  program.reset();
  EXPECT_EQ(ReadFile(dir.file("prm.ext")), "history=off\n");
  Start();
  EXPECT_FALSE(Main().KeepHistoryItem()->isChecked());
}

TEST_F(HistoryWindowTest, AHistoryThatCannotBeWrittenIsToldAndTheReadoutStands) {
  std::ofstream(history()) << "a file where the folder should be";
  StartWithSim(5);
  Readout();
  ASSERT_EQ(dialogs.errors.size(), 1u);
  EXPECT_EQ(dialogs.errors[0].rfind("Архив принят, но не сохранен в истории приема: не удается создать папку", 0), 0u)
      << dialogs.errors[0];
  EXPECT_TRUE(program->Text().isVisible());
  EXPECT_TRUE(Main().Item(MenuItem::SaveDataAs)->isEnabled());
  EXPECT_TRUE(fs::exists(State().DataFilePath));
}

}  // namespace
}  // namespace kvarol
