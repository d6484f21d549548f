// The sites window on the offscreen platform: the window without records,
// a site added through its dialog and read from the simulator through the
// main window's line, its row changing, the table refreshed when another
// program writes, removal with records, the CSV table, the state colours.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <cstdlib>
#include <filesystem>

#include "app/messages.h"
#include "gui/program_fixture.h"
#include "records/model_testing.h"
#include "records/site_csv.h"
#include "simkit/instrument_model.h"
#include "support/older_site.h"
#include "support/sim_process.h"
#include "ui/series_chart_window.h"
#include "ui/site_dialog.h"
#include "ui/sites_window.h"

namespace kvarol {
namespace {

// Runs the sites window inside the whole program, with the records store in the test's own folder
// and its path handed over through KVAROL_RECORDS. A test starts the program, presses the window's
// buttons through the helpers below, waits for the signal that ends each command, and then
// compares the table's rows, the status line and the scripted dialogs' errors and questions. The
// store is often written directly as well, in the role of another program, so a test has to
// refresh or wait before it looks at the rows.
class SitesWindowTest : public ProgramTest {
 protected:
  // Only the path is set here; no file is made. The variable has to be in place before Start(),
  // and tests that need a store create it themselves or let a command do so.
  SitesWindowTest() {
    store = dir.file("records.sqlite");
    ::setenv("KVAROL_RECORDS", store.c_str(), 1);
  }
  // The environment belongs to the process, so a path left behind would reach the next test run in
  // it.
  ~SitesWindowTest() override { ::unsetenv("KVAROL_RECORDS"); }

  // The first call opens the window through its menu item, so it needs a started program and has a
  // visible effect; later calls return the window already there.
  SitesWindow& Sites() {
    if (!Main().Sites()) Main().SitesItem()->trigger();
    return *Main().Sites();
  }
  // The window read the store again (and is done with it).
  bool Refreshed() {
    // The spy is made before Refresh() because it records only what is emitted after its
    // construction. False means that no signal came within ten seconds.
    QSignalSpy spy(&Sites(), &SitesWindow::refreshed);
    Sites().Refresh();
    return spy.wait(10000);
  }
  // Runs `fill` on the site dialog the next command opens, then OK.
  void AnswerSiteDialog(std::function<void(SiteDialog&)> fill) {
    // Call this before the click that opens the dialog: the zero timer fires from the event loop,
    // by which time the modal dialog is up. `fill` is copied because this function has returned by
    // then. The ASSERT leaves only the lambda, not the test.
    QTimer::singleShot(0, [fill] {
      auto* d = qobject_cast<SiteDialog*>(QApplication::activeModalWidget());
      ASSERT_NE(d, nullptr);
      fill(*d);
      d->accept();
      // Without this a refused dialog would stay open and its modal loop would never hand control
      // back to the test.
      if (d->isVisible()) d->reject();  // refused: the problem label says why
    });
  }
  // Clicks the command; true when it went to the store and came back.
  bool StoreCommand(QPushButton* button) {
    // The signal may already have come while click() ran, for instance during a modal dialog, and
    // wait() sees only signals that arrive after it starts; hence the count is looked at first. A
    // command that never reaches the store costs the full three seconds and gives false.
    QSignalSpy spy(&Sites(), &SitesWindow::storeCommandDone);
    button->click();
    return spy.count() > 0 || spy.wait(3000);
  }
  // Null when the table has no row of that name. This name hides the base fixture's Row(), which
  // therefore has to be called as ProgramTest::Row().
  const DeskRow* Row(const std::string& name) {
    const int r = Sites().Model().RowOf(name);
    return r < 0 ? nullptr : Sites().Model().RowAt(r);
  }

  // Adds kind-1 sites to the store as another program would; the first
  // with a readout of 2026-03-10.
  void AddSites(std::vector<const char*> names, bool firstRead) {
    auto s = records::RecordsStore::Open(store, records::OpenMode::Create);
    for (const char* name : names) {
      records::Site a;
      a.name = name;
      s->AddSite(a);
    }
    // With `firstRead` the list must not be empty, since front() is taken below. The other sites
    // stay without records.
    if (!firstRead) return;
    sim::InstrumentModel m;
    m.installed = records::testing::At("2026-03-01T00:00");
    s->StoreReadout(s->GetSite(names.front()), m.FileAt(records::testing::At("2026-03-10T02:00")), "COM1", 0, 0);
  }

  std::string store;
};

TEST_F(SitesWindowTest, WithoutRecordsItSaysHowSitesAreAddedAndTouchesNothing) {
  Start();
  // Taken before the sites window exists and compared again at the end, to show that opening and
  // refreshing it leaves the main window's row alone.
  const std::string rowBefore = ProgramTest::Row();
  EXPECT_EQ(Main().SitesItem()->text(), QStringLiteral("Объекты…"));
  EXPECT_EQ(Main().SitesItem()->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_L));
  ASSERT_TRUE(Refreshed());
  EXPECT_TRUE(Sites().isVisible());
  EXPECT_TRUE(Sites().ShowsEmptyText());
  EXPECT_TRUE(Sites().EmptyText()->text().contains(QStringLiteral("Добавьте объект")));
  EXPECT_TRUE(Sites().EmptyText()->text().contains(QString::fromStdString(store)));
  EXPECT_FALSE(std::filesystem::exists(store)) << "looking made no records";
  EXPECT_FALSE(Sites().ReadNowButton()->isEnabled());
  EXPECT_EQ(ProgramTest::Row(), rowBefore);
  EXPECT_TRUE(dialogs.errors.empty());
}

TEST_F(SitesWindowTest, AStoreThatCannotBeReadIsSaidOnTheStatusLineAndNothingIsMade) {
  // An SQLite file starts with a fixed header, so this one exists but cannot be read as a
  // database. The last check compares all 4096 bytes, which would catch a store recreated over it.
  WriteFile("records.sqlite", std::string(4096, 'x'));
  Start();
  ASSERT_TRUE(Refreshed());
  EXPECT_FALSE(Sites().ShowsEmptyText()) << "a store that fails is no store without sites";
  EXPECT_EQ(Sites().Model().AllCount(), 0u);
  EXPECT_NE(Sites().StatusLine()->text().toStdString().find(store), std::string::npos)
      << Sites().StatusLine()->text().toStdString();
  EXPECT_TRUE(dialogs.errors.empty()) << "a refresh says it on the status line only";
  EXPECT_EQ(ReadFile(store), std::string(4096, 'x'));
}

TEST_F(SitesWindowTest, AddReadNowAndTheRowChanges) {
  SimProcess sim({"--kind", "3"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  // Type 1 and port 5 differ from the site's kind 3 and its simulator path, so a readout that
  // overwrote the operator's settings would show in the checks below.
  Start(Prm(1, 5));
  ASSERT_TRUE(Refreshed());

  // A bad schedule keeps the dialog open with the reason; then a good site.
  AnswerSiteDialog([&sim](SiteDialog& d) {
    d.NameEdit()->setText(QStringLiteral("Котельная"));
    d.KindCombo()->setCurrentIndex(d.KindCombo()->findData(3));
    d.PortCombo()->setCurrentText(QString::fromStdString(sim.path()));
    d.DailyEdit()->setText(QStringLiteral("25:00-26:00"));
    // Accepting inside the filling step tries the refusal while the dialog stays open. The
    // schedule is mended before the port is spoiled, so each refusal has one cause; the helper's
    // own accept() then closes the dialog.
    d.accept();
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.ProblemLabel()->text().toStdString(), desk_msg::BadDailyWindow());
    d.DailyEdit()->setText(QStringLiteral("02:00-04:00"));
    // The sites' one check, as the tool has it: no COM9.
    d.PortCombo()->setCurrentText(QStringLiteral("COM9"));
    d.accept();
    EXPECT_TRUE(d.isVisible());
    EXPECT_TRUE(d.ProblemLabel()->text().startsWith(QStringLiteral("порт «COM9» не понят")))
        << d.ProblemLabel()->text().toStdString();
    d.PortCombo()->setCurrentText(QString::fromStdString(sim.path()));
  });
  ASSERT_TRUE(StoreCommand(Sites().AddButton()));
  ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
  ASSERT_TRUE(WaitUntil([&] { return Row("Котельная") != nullptr; }));
  EXPECT_EQ(Sites().StatusLine()->text().toStdString(), desk_msg::SiteAdded("Котельная"));
  EXPECT_FALSE(Sites().ShowsEmptyText());
  EXPECT_EQ(Row("Котельная")->health, SiteHealth::NeverRead);
  EXPECT_EQ(Row("Котельная")->Cell(DeskColumn::LastGood), "-");

  // Read now: the site's kind and device for this readout; the operator's
  // port and kind stay in the settings.
  ASSERT_TRUE(Sites().SelectSite("Котельная"));
  QSignalSpy read(&Sites(), &SitesWindow::readNowDone);
  Sites().ReadNowButton()->click();
  // Checked right after the click, with no wait between: the type is switched as the readout
  // begins, not when it ends.
  EXPECT_EQ(State().InstrumentType, 3);
  EXPECT_TRUE(Main().InstrumentItem(3)->isChecked());
  EXPECT_FALSE(Sites().ReadNowButton()->isEnabled());
  // A second readout while the line is busy is refused.
  EXPECT_FALSE(Main().ReadSite(Row("Котельная")->site, nullptr));
  ASSERT_TRUE(read.wait(60000));
  ASSERT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
  EXPECT_TRUE(Sites().StatusLine()->text().startsWith(QStringLiteral("Записи объекта «Котельная»: сохранен: новых записей ")))
      << Sites().StatusLine()->text().toStdString();
  EXPECT_TRUE(program->Text().isVisible()) << "the report is shown as after \"Архив\"";
  EXPECT_EQ(State().PortNumber, 5);
  EXPECT_FALSE(State().ModemMode);
  ASSERT_TRUE(WaitUntil([&] { return Row("Котельная")->Cell(DeskColumn::LastGood) != "-"; }));
  EXPECT_EQ(Row("Котельная")->Cell(DeskColumn::LastOutcome), "прочитан");
  EXPECT_TRUE(Sites().ReadNowButton()->isEnabled());

  // The settings keep the operator's instrument and port.
  Main().close();
  ASSERT_TRUE(WaitUntil([&] { return !Main().isVisible(); }));
  const std::string prm = ReadFile(dir.file("prm"));
  // The file is written by closing. Type 1 is back in the first byte although the readout ran as
  // type 3, and port 5 is still in the second. The size is asserted first so that the indexing
  // stays in range.
  ASSERT_EQ(prm.size(), 48u);
  EXPECT_EQ(prm[0], 1);
  EXPECT_EQ(prm[1], 5);
}

TEST_F(SitesWindowTest, ASiteWithoutPortOrWhileTheLineIsBusyIsRefusedWithAMessage) {
  SimProcess sim({"--kind", "3"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  WriteFile("ports", "COM2=" + sim.path() + "\n");
  Start(Prm(3, 2));
  {
    auto s = records::RecordsStore::Open(store, records::OpenMode::Create);
    // One object is changed step by step, so fields carry over: the site on COM2 keeps kind 3, and
    // the last one keeps COM2 and the modem flag of the one before it.
    records::Site a;
    a.name = "Без порта";
    a.kind = 3;
    s->AddSite(a);
    a.name = "На COM2";
    a.port = "COM2";
    s->AddSite(a);
    // The sites' check refuses it now; a store of an older program may
    // hold it.
    a.name = "Портативный через модем";
    a.kind = 4;
    a.modem = true;
    a.phone = "123";
    InsertOlderSite(*s, a);
    a.name = "Номер с буквами";
    a.kind = 1;
    // The last character is the Cyrillic letter З, not the digit 3, which is what makes the number
    // undialable.
    a.phone = "12З";
    InsertOlderSite(*s, a);
  }
  ASSERT_TRUE(Refreshed());
  struct Case {
    const char* site;
    std::string message;
  };
  const Case refused[] = {{"Без порта", desk_msg::NoPort("Без порта")},
                          {"Портативный через модем", desk_msg::NotOverModem(4)},
                          {"Номер с буквами", desk_msg::SiteNotReadable("Номер с буквами", [] {
                             records::SiteProblem p = records::SiteProblem::Field("phone", "12З");
                             p.kind = records::SiteProblem::Kind::NotDialable;
                             return p;
                           }())}};
  for (const Case& c : refused) {
    // Errors pile up in the scripted dialogs, and the check for exactly one holds only from an
    // empty list.
    dialogs.errors.clear();
    ASSERT_TRUE(Sites().SelectSite(c.site));
    Sites().ReadNowButton()->click();
    ASSERT_EQ(dialogs.errors.size(), 1u);
    EXPECT_EQ(dialogs.errors[0], c.message);
    // A refusal must leave the line free, or the next case would be answered with the busy message
    // instead of its own.
    EXPECT_FALSE(Main().Line().LineBusy());
  }
  dialogs.errors.clear();

  Click(MenuItem::StartValues);
  ASSERT_TRUE(Main().Line().LineBusy());
  ASSERT_TRUE(Sites().SelectSite("На COM2"));
  Sites().ReadNowButton()->click();
  ASSERT_EQ(dialogs.errors.size(), 1u);
  EXPECT_EQ(dialogs.errors[0], desk_msg::LineBusy());
  // Stopping is possible only once its item is enabled, which comes some time after the start; the
  // line is then awaited free before the test ends.
  ASSERT_TRUE(WaitUntil([&] { return Main().Item(MenuItem::StopValues)->isEnabled(); }));
  Click(MenuItem::StopValues);
  ASSERT_TRUE(WaitUntil([&] { return !Main().Line().LineBusy(); }));
}

TEST_F(SitesWindowTest, AnotherProgramsWritesShowWithoutAClick) {
  Start();
  auto other = records::RecordsStore::Open(store, records::OpenMode::Create);
  records::Site a;
  a.name = "Первый";
  other->AddSite(a);
  Sites().SetRefreshInterval(50);
  ASSERT_TRUE(Refreshed());
  EXPECT_EQ(Sites().Model().AllCount(), 1u);
  a.name = "Второй";
  other->AddSite(a);
  records::Attempt failed;
  failed.siteId = other->GetSite("Первый").id;
  // At() counts minutes and attempts are kept in seconds, hence the factor 60.
  failed.started = failed.ended = records::testing::At("2026-03-10T02:00") * 60;
  failed.outcome = "no_answer";
  failed.cause = "Нет ответа";
  other->RecordAttempt(failed);
  ASSERT_TRUE(WaitUntil([&] { return Sites().Model().AllCount() == 2; }));
  // The site and its failed attempt are two separate writes, so a refresh may fall between them;
  // each is awaited on its own. No Refresh() is called after them: the 50 ms interval has to find
  // both.
  ASSERT_TRUE(WaitUntil([&] { return Row("Первый") && Row("Первый")->health == SiteHealth::Failing; }));
  EXPECT_EQ(Row("Первый")->Cell(DeskColumn::LastOutcome), "Нет ответа");
  // The filter keeps to the rows that show its words.
  Sites().FilterEdit()->setText(QStringLiteral("втор"));
  // "втор" finds "Второй", so the filter ignores case for Cyrillic too. The total stays 2 while
  // one row is shown.
  EXPECT_EQ(Sites().Model().ShownCount(), 1u);
  EXPECT_EQ(Sites().CountLabel()->text().toStdString(), desk_msg::SitesCount(1, 2));
}

TEST_F(SitesWindowTest, RemovingASiteWithRecordsTakesTwoYeses) {
  Start();
  AddSites({"С архивом", "Пустой"}, true);
  ASSERT_TRUE(Refreshed());

  struct Case {
    const char* site;
    std::deque<bool> answers;
    size_t questions;
    bool removed;
  };
  // The cases share one store and their order matters: each site is first kept by a "no" and then
  // removed, after which it could no longer be selected.
  const Case cases[] = {
      {"Пустой", {false}, 1, false},
      {"Пустой", {true}, 1, true},
      {"С архивом", {true, false}, 2, false},
      {"С архивом", {true, true}, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.site) + " " + std::to_string(c.answers.size()) + " " + std::to_string(c.removed));
    dialogs.questions.clear();
    dialogs.answers = c.answers;
    ASSERT_TRUE(Sites().SelectSite(c.site));
    // True for {true, false} as well: the first yes already sends the command to the store, and
    // the second question follows because the site has records.
    const bool asked = StoreCommand(Sites().RemoveButton());
    EXPECT_EQ(asked, c.answers.front()) << "a first no asks the store nothing";
    ASSERT_TRUE(Refreshed());
    EXPECT_EQ(dialogs.questions.size(), c.questions);
    EXPECT_EQ(Row(c.site) == nullptr, c.removed);
  }
  // The questions are cleared for each case, so these two are from the last one.
  EXPECT_EQ(dialogs.questions[0], desk_msg::RemoveQuestion("С архивом"));
  EXPECT_EQ(dialogs.questions[1], desk_msg::RemoveWithRecordsQuestion("С архивом"));
  EXPECT_TRUE(dialogs.errors.empty()) << dialogs.errors[0];
}

TEST_F(SitesWindowTest, ImportAndExportTheTableAsTheToolDoes) {
  Start();
  const std::string good = dir.file("good.csv"), bad = dir.file("bad.csv"), out = dir.file("out.csv");
  WriteFile("good.csv", "name,kind,port\nНасосная,1,COM3\nКотельная,3,tcp://10.0.0.1:4001\n");
  WriteFile("bad.csv", "name,kind,port\nНасосная,2,COM3\n");
  // Each import takes the next path: the first click gets the table with the refused kind 2, the
  // second the good one.
  dialogs.files[FileDialogKind::ImportSites] = {bad, good};
  ASSERT_TRUE(StoreCommand(Sites().ImportButton()));
  ASSERT_EQ(dialogs.errors.size(), 1u);
  EXPECT_NE(dialogs.errors[0].find("объекты не импортированы"), std::string::npos) << dialogs.errors[0];
  EXPECT_FALSE(std::filesystem::exists(store)) << "a refused table made no records";

  ASSERT_TRUE(StoreCommand(Sites().ImportButton()));
  EXPECT_EQ(Sites().StatusLine()->text().toStdString(), desk_msg::SitesImported(2));
  ASSERT_TRUE(Refreshed());
  EXPECT_EQ(Sites().Model().AllCount(), 2u);

  dialogs.files[FileDialogKind::ExportSites] = {out};
  ASSERT_TRUE(StoreCommand(Sites().ExportButton()));
  const std::string csv = ReadFile(out);
  EXPECT_EQ(csv, records::SitesToCsv(records::RecordsStore::Open(store)->Sites()));
  EXPECT_NE(csv.find("Котельная"), std::string::npos);
  // Still the one error of the refused import; neither the good import nor the export added
  // another.
  EXPECT_EQ(dialogs.errors.size(), 1u);
}

TEST_F(SitesWindowTest, TheChartOfASiteOpensFromItsRow) {
  Start();
  AddSites({"Насосная"}, true);
  ASSERT_TRUE(Refreshed());
  EXPECT_FALSE(Sites().ChartButton()->isEnabled()) << "no site chosen";
  ASSERT_TRUE(Sites().SelectSite("Насосная"));
  ASSERT_TRUE(Sites().ChartButton()->isEnabled());
  Sites().ChartButton()->click();
  ASSERT_NE(Sites().Chart(), nullptr);
  QSignalSpy loaded(Sites().Chart(), &SeriesChartWindow::loaded);
  ASSERT_TRUE(loaded.count() > 0 || loaded.wait(10000));
  EXPECT_TRUE(Sites().Chart()->isVisible());
  EXPECT_TRUE(Sites().Chart()->windowTitle().contains(QStringLiteral("Насосная")));
  EXPECT_NE(Sites().Chart()->Record(), nullptr);
  EXPECT_TRUE(Sites().Chart()->LoadError().isEmpty()) << Sites().Chart()->LoadError().toStdString();
  // Closing the program takes its windows with it.
  Main().close();
  ASSERT_TRUE(WaitUntil([&] { return !Main().isVisible(); }));
  EXPECT_FALSE(Sites().isVisible());
  EXPECT_FALSE(Sites().Chart()->isVisible());
}

TEST(SitesModel, EachStateHasItsColourAndItsWords) {
  using records::testing::At;
  const poll::Seconds now = At("2026-03-10T12:00") * 60;
  // A null `read` makes a site never read. Failures start one second apart from 11:00, and the
  // last of them is also the last attempt.
  auto state = [](const char* name, const char* read, int failures, bool enabled) {
    records::SitePollState st;
    st.site.name = name;
    st.site.enabled = enabled;
    if (read) {
      st.lastGood = At(read) * 60;
      st.newestHourly = At(read);
      st.newestDaily = At(read);
    }
    for (int k = 0; k < failures; ++k) {
      records::Attempt a;
      a.started = a.ended = At("2026-03-10T11:00") * 60 + k;
      a.outcome = "busy";
      st.failures.push_back(a);
      st.lastAttempt = a;
    }
    return st;
  };
  SitesModel model;
  // Counted back from noon on the 10th, the last good readouts are 31 hours old for a, 7 for b, 22
  // for c and 2 for d and f. So b is marked for its failure despite a recent readout, and f only
  // for being disabled.
  model.SetRows(DeskRows({state("a", "2026-03-09T05:00", 0, true), state("b", "2026-03-10T05:00", 1, true),
                          state("c", "2026-03-09T14:00", 0, true), state("d", "2026-03-10T10:00", 0, true),
                          state("e", nullptr, 0, true), state("f", "2026-03-10T10:00", 0, false)},
                         now));
  struct Case {
    const char* health;
    QColor colour;
  };
  // Listed in the order of the table, which is not that of the input: e, never read, comes before
  // d, which is in order.
  const Case cases[] = {{"срок прошел", QColor(255, 160, 160)}, {"неудачи", QColor(255, 200, 130)},
                        {"срок близко", QColor(255, 240, 150)}, {"не читался", QColor()},
                        {"в порядке", QColor()},                {"не опрашивается", QColor()}};
  ASSERT_EQ(model.rowCount(), 6);
  for (int r = 0; r < 6; ++r) {
    SCOPED_TRACE(r);
    EXPECT_EQ(model.data(model.index(r, int(DeskColumn::Health)), Qt::DisplayRole).toString().toStdString(),
              cases[r].health);
    const QVariant bg = model.data(model.index(r, int(DeskColumn::Name)), Qt::BackgroundRole);
    // A state without a colour gives no background at all; it is compared as a default QColor,
    // which is invalid and so differs from every real colour.
    EXPECT_EQ(bg.isValid() ? bg.value<QColor>() : QColor(), cases[r].colour);
  }
}

}  // namespace
}  // namespace kvarol
