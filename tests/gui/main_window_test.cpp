// The main window as it starts and ends: creation order, controls, fonts,
// restored checks, the closing steps, the port menu and the dialogs.
#include <QActionGroup>
#include <QFileDialog>
#include <QFontInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QScreen>
#include <QToolButton>

#include "ui/modem_dialogs.h"
#include "gui/program_fixture.h"
#include "ui/fonts.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;

// Start() runs here with no settings record, so the checks on instrument 3 and port 2 further down
// see the program's defaults. The creation order is compared as a whole list: an extra, missing or
// swapped window fails just as a wrong name does.
TEST_F(ProgramTest, StartMakesFiveWindowsInOrderAndShowsOnlyTheMain) {
  Start();
  EXPECT_EQ(program->CreationOrder(),
            QStringList({"MainWindow", "ModemTerminalDialog", "PhoneLineDialog", "ReportTextWindow", "ArchiveGraphWindow"}));
  EXPECT_TRUE(Main().isVisible());
  EXPECT_FALSE(program->ModemTerminal().isVisible());
  EXPECT_FALSE(program->Phone().isVisible());
  EXPECT_FALSE(program->Text().isVisible());
  EXPECT_FALSE(program->Graph().isVisible());

  EXPECT_EQ(Main().windowTitle(), "Кварол232");
  EXPECT_EQ(program->ModemTerminal().windowTitle(), "Программирование модема");
  EXPECT_EQ(program->Phone().windowTitle(), "Параметры телефонной линии");
  EXPECT_EQ(program->Text().windowTitle(), "ТЕКСТ АРХИВА");
  EXPECT_EQ(program->Graph().windowTitle(), "ГРАФИК АРХИВА");

  // The menus at start: OD, OT, RA, RV on; nothing on the line.
  EXPECT_EQ(Row(), "10010011000");
  EXPECT_FALSE(Main().Line().LineBusy());
  // Centred on the screen.
  const QRect screen = Main().screen()->availableGeometry();
  // QRect::center() works in whole pixels and rounds, so two centred rectangles of odd and even
  // size can differ slightly; 2 pixels are allowed for that.
  EXPECT_LE(std::abs(Main().frameGeometry().center().x() - screen.center().x()), 2);
  EXPECT_LE(std::abs(Main().frameGeometry().center().y() - screen.center().y()), 2);
  EXPECT_TRUE(Main().Item(MenuItem::ShowText)->isChecked());
  // No settings file: "ВЕРТИ" and COM2.
  EXPECT_TRUE(Main().InstrumentItem(3)->isChecked());
  EXPECT_TRUE(Main().PortItem(2)->isChecked());
  EXPECT_EQ(Main().cursor().shape(), Qt::ArrowCursor);
}

TEST_F(ProgramTest, ControlsLookAsLaidOut) {
  Start();
  QLabel* q = Main().FirstValueLabel();
  QLabel* y = Main().SecondValueLabel();
  EXPECT_EQ(q->palette().color(QPalette::WindowText), QColor(255, 0, 0));
  EXPECT_EQ(y->palette().color(QPalette::WindowText), QColor(0, 0, 255));
  for (QLabel* l : {q, y}) {
    EXPECT_TRUE(l->font().bold());
    EXPECT_TRUE(l->font().italic());
    EXPECT_EQ(l->font().pixelSize(), 32);
    // alignment() holds the horizontal and vertical flags together, so one flag is picked out with
    // & instead of comparing the whole value.
    EXPECT_TRUE(l->alignment() & Qt::AlignRight);
  }
  EXPECT_EQ(q->y(), 48);
  EXPECT_EQ(y->y(), 112);
  EXPECT_TRUE(q->alignment() & Qt::AlignVCenter);

  QToolButton* phone = Main().ModemButton();
  EXPECT_TRUE(phone->isCheckable());
  EXPECT_EQ(phone->size(), QSize(25, 25));
  EXPECT_EQ(phone->toolTip(), "Модем");
  EXPECT_TRUE(phone->isEnabled());
  // Two pictures: up and down differ.
  QIcon icon = phone->icon();
  // QPixmap has no comparison of its own, so both states are turned into QImage, which compares
  // pixel by pixel. An icon with one picture would give equal images here.
  EXPECT_NE(icon.pixmap(21, 21, QIcon::Normal, QIcon::Off).toImage(),
            icon.pixmap(21, 21, QIcon::Normal, QIcon::On).toImage());

  EXPECT_EQ(Main().ProgressBar()->minimum(), 0);
  EXPECT_EQ(Main().ProgressBar()->maximum(), 100);
  EXPECT_EQ(Main().ProgressBar()->height(), 13);
  // The panel is looked up by its object name. findChild gives null for an unknown name, so
  // renaming the panel in the window has to be matched here.
  EXPECT_EQ(Main().findChild<QWidget*>("statusPanel")->height(), 25);
  EXPECT_TRUE(Main().StatusLine()->text().isEmpty());
  EXPECT_FALSE(Main().CancelButton()->isVisible());

  // Menus and their radio groups.
  EXPECT_EQ(Main().Item(MenuItem::SaveDataAs)->text(), "Сохранить как...");
  EXPECT_EQ(Main().Item(MenuItem::StopValues)->text(), "Закончить");
  EXPECT_EQ(Main().InstrumentItem(4)->text(), "ВЕРТИ порт.");
  EXPECT_TRUE(Main().InstrumentItem(1)->actionGroup()->isExclusive());
  EXPECT_TRUE(Main().PortItem(1)->actionGroup()->isExclusive());
  EXPECT_TRUE(Main().Item(MenuItem::ShowGraph)->actionGroup()->isExclusive());
  // setChecked() moves the check without emitting triggered(), so this tests the exclusive group
  // alone: ShowText can lose its check just because both items share that group.
  Main().Item(MenuItem::ShowGraph)->setChecked(true);
  EXPECT_FALSE(Main().Item(MenuItem::ShowText)->isChecked());
}

// A QFont holds what was asked for, while QFontInfo tells which installed font was matched, so the
// family and pitch are read from QFontInfo. A machine with neither the Liberation nor the DejaVu
// fonts fails this test.
TEST_F(ProgramTest, FontsFallBackToInstalledOnesThatCarryCyrillic) {
  struct Case {
    const char* what;
    QFont font;
    bool fixed;
  };
  const Case cases[] = {
      {"window", MainWindowFont(), false},       {"secondary", SecondaryWindowFont(), false},
      {"labels", ValueLabelFont(), false},       {"report view", ReportViewFont(), true},
      {"report print", ReportPrintFont(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QFontInfo info(c.font);
    const QString family = info.family();
    EXPECT_TRUE(family.startsWith("Liberation") || family.startsWith("DejaVu")) << family.toStdString();
    EXPECT_EQ(info.fixedPitch(), c.fixed) << family.toStdString();
    QFontMetrics fm(c.font);
    // Ё, ё and № lie outside the unbroken Unicode run from А to я, so a font can carry the
    // ordinary letters and still lack them; they are tried together with the ordinary Ж, Щ, ж and
    // щ.
    for (QChar ch : QStringLiteral("ЖЩЁжщё№")) EXPECT_TRUE(fm.inFont(ch)) << int(ch.unicode());
  }
  EXPECT_EQ(QFontInfo(ReportViewFont()).pixelSize(), 13);
}

// Prm(4, 5) stores instrument 4 and port 5. The archive size is checked too, because it shows that
// the stored kind reached the program state and not just the menu check.
TEST_F(ProgramTest, TheStoredKindAndPortAreCheckedWhenShown) {
  Start(Prm(4, 5));
  EXPECT_TRUE(Main().InstrumentItem(4)->isChecked());
  EXPECT_TRUE(Main().PortItem(5)->isChecked());
  EXPECT_FALSE(Main().ModemButton()->isEnabled());
  EXPECT_EQ(State().ArchiveSize, 32589);

  // "ЗИВ-Р" enables the button but leaves it up.
  Main().InstrumentItem(1)->trigger();
  // trigger() acts as the operator's choice does and emits triggered(), unlike setChecked(), so
  // the state behind the menu changes along with the check. The button must be enabled before the
  // click below, as click() does nothing on a disabled button.
  EXPECT_TRUE(Main().ModemButton()->isEnabled());
  EXPECT_FALSE(Main().ModemButton()->isChecked());
  Main().ModemButton()->click();
  EXPECT_TRUE(State().ModemMode);
  // The portable flowmeter releases it without a click.
  Main().InstrumentItem(4)->trigger();
  EXPECT_FALSE(Main().ModemButton()->isChecked());
  EXPECT_FALSE(Main().ModemButton()->isEnabled());
  EXPECT_FALSE(State().ModemMode);
  EXPECT_EQ(State().InstrumentType, 4);

  Main().PortItem(7)->trigger();
  EXPECT_EQ(State().PortNumber, 7);
  EXPECT_FALSE(Main().PortItem(5)->isChecked());
}

// The record starts as instrument 5 on port 3 and the menus then choose 1 and 6, so the bytes read
// back at the end can come from the choices alone. The working files are planted before the start,
// which covers leftovers and not just files made in this run.
TEST_F(ProgramTest, ClosingDeletesWorkingFilesWritesSettingsAndNeverAsks) {
  WriteFile("temp.txt", "stale");
  WriteFile("temp.dat", "stale");
  Start(Prm(5, 3));
  Main().InstrumentItem(1)->trigger();
  Main().PortItem(6)->trigger();
  bool closed = false;
  // Connected before the exit, because with an idle line the signal arrives while trigger() is
  // still running and the flag can be read straight after it. With a call in progress the closing
  // waits for the hang-up, as LineGapTest shows.
  QObject::connect(&Main(), &MainWindow::closed, [&] { closed = true; });
  Main().ExitItem()->trigger();
  EXPECT_TRUE(closed);
  EXPECT_FALSE(Main().isVisible());
  EXPECT_FALSE(fs::exists(dir.file("temp.txt")));
  EXPECT_FALSE(fs::exists(dir.file("temp.dat")));
  // The size is asserted, not just expected, so that the bytes below are not read from a short
  // file.
  ASSERT_EQ(fs::file_size(dir.file("prm")), 48u);
  std::string prm = ReadFile(dir.file("prm"));
  // Byte 0 is the instrument and byte 1 the port, both stored as plain numbers and not as digit
  // characters.
  EXPECT_EQ(prm[0], 1);
  EXPECT_EQ(prm[1], 6);
  EXPECT_TRUE(dialogs.errors.empty());
  EXPECT_TRUE(dialogs.questions.empty());
}

TEST_F(ProgramTest, ClosingWithAnArchiveWindowOpenHidesIt) {
  WriteFile("r.txt", "line\r\n");
  Start();
  // The answer is put in place before the click, since the open dialog takes its file from this
  // map.
  dialogs.files[FileDialogKind::OpenText] = {dir.file("r.txt")};
  Click(MenuItem::OpenText);
  ASSERT_TRUE(program->Text().isVisible());
  Main().close();
  EXPECT_FALSE(program->Text().isVisible());
  EXPECT_FALSE(fs::exists(dir.file("temp.txt")));
}

// COM2 is mapped in the file, while an unmapped number falls back to the serial device one lower:
// COM3 gives /dev/ttyS2 and COM4 gives /dev/ttyS3.
TEST_F(ProgramTest, PortItemsShowTheirDevicesAndADeviceCanBeAssigned) {
  WriteFile("ports", "# test lines\nCOM2=/dev/pts/77\n");
  Start();
  EXPECT_EQ(Main().PortItem(2)->toolTip(), "COM2: /dev/pts/77");
  EXPECT_EQ(Main().PortItem(3)->toolTip(), "COM3: /dev/ttyS2");
  EXPECT_EQ(Main().PortItem(3)->statusTip(), "COM3: /dev/ttyS2");

  // Assign a device to the checked COM number.
  Main().PortItem(4)->trigger();
  dialogs.device = "/dev/ttyUSB9";
  // The assignment goes to the port checked at that moment, so COM4 has to be chosen first. The
  // dialog is handed that number and its present device, here still the fallback.
  Main().AssignDeviceItem()->trigger();
  EXPECT_EQ(dialogs.devicePort, 4);
  EXPECT_EQ(dialogs.currentDevice, "/dev/ttyS3");
  const std::string ports = ReadFile(dir.file("ports"));
  EXPECT_NE(ports.find("COM4=/dev/ttyUSB9"), std::string::npos) << ports;
  EXPECT_NE(ports.find("# test lines"), std::string::npos) << "comments stay";
  // The tooltip follows the new device at once, without a restart.
  EXPECT_EQ(Main().PortItem(4)->toolTip(), "COM4: /dev/ttyUSB9");

  // Cancelled: nothing written.
  dialogs.device.reset();
  Main().PortItem(5)->trigger();
  Main().AssignDeviceItem()->trigger();
  // Compared with the whole text saved before the cancelled dialog, so an added COM5 line or any
  // other rewriting would show.
  EXPECT_EQ(ReadFile(dir.file("ports")), ports);

  // A map that cannot be written is reported.
  fs::remove(dir.file("ports"));
  // A folder that is not empty now stands where the file belongs, so it can be neither opened for
  // writing nor replaced by a rename. Unlike permission bits, this also stops a test run as root.
  // The file has to be removed first, since a folder cannot be made beneath a regular file.
  fs::create_directories(dir.file("ports/in-the-way"));
  dialogs.device = "/dev/ttyACM0";
  Main().AssignDeviceItem()->trigger();
  EXPECT_EQ(dialogs.errors.size(), 1u);
}

TEST_F(ProgramTest, TheModemMenuShowsItsWindows) {
  Start();
  Main().PhoneLineItem()->trigger();
  EXPECT_TRUE(program->Phone().isVisible());
  // Not modal, so the main window stays usable and the next menu item can be triggered with this
  // dialog still open.
  EXPECT_FALSE(program->Phone().isModal());
  // The modem is checked on the line first: a port that cannot be opened
  // is reported and keeps the dialog closed.
  WriteFile("ports", "COM2=" + dir.file("no-such-tty") + "\n");
  Main().ModemTerminalItem()->trigger();
  ASSERT_TRUE(WaitUntil([&] { return !Main().Line().LineBusy(); }, 10000));
  // Asserted because errors[0] is read next. Just the start of the message is compared: rfind with
  // position 0 can match nowhere but at the beginning.
  ASSERT_EQ(dialogs.errors.size(), 1u);
  EXPECT_EQ(dialogs.errors[0].rfind("Ошибка при открытии порта", 0), 0u) << dialogs.errors[0];
  EXPECT_FALSE(program->ModemTerminal().isVisible()) << "a failed modem check keeps it closed";
}

// No program is started: ConfigureFileDialog sets up a bare QFileDialog, whose properties are read
// back without showing it. The suffix is what Qt appends to a name typed without one, so it is set
// for saving and stays empty for opening.
TEST(FileDialogs, FiltersSuffixesAndTheOverwriteQuestion) {
  struct Case {
    FileDialogKind kind;
    QString filter;
    QString suffix;
    QFileDialog::AcceptMode mode;
  };
  const Case cases[] = {
      {FileDialogKind::OpenData, "Файлы данных (*.dat)", "", QFileDialog::AcceptOpen},
      {FileDialogKind::SaveData, "Файлы данных (*.dat)", "dat", QFileDialog::AcceptSave},
      {FileDialogKind::OpenText, "Текстовые файлы (*.txt)", "", QFileDialog::AcceptOpen},
      {FileDialogKind::SaveText, "Текстовые файлы (*.txt)", "txt", QFileDialog::AcceptSave},
      {FileDialogKind::SaveTrace, "Журналы обмена (*.log)", "log", QFileDialog::AcceptSave},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter.toStdString() + " " + c.suffix.toStdString());
    QFileDialog d;
    ConfigureFileDialog(d, c.kind);
    EXPECT_EQ(d.nameFilters(), QStringList{c.filter});
    EXPECT_EQ(d.defaultSuffix(), c.suffix);
    EXPECT_EQ(d.acceptMode(), c.mode);
    // With this option off, Qt itself asks before an existing file is overwritten.
    EXPECT_FALSE(d.testOption(QFileDialog::DontConfirmOverwrite));
    // ExistingFile makes the dialog refuse a name that does not exist. That suits opening, while
    // saving must accept a new name, so the mode is checked for opening alone.
    if (c.mode == QFileDialog::AcceptOpen) {
      EXPECT_EQ(d.fileMode(), QFileDialog::ExistingFile);
    }
  }
}

TEST(MessageBoxes, ErrorAndQuestionBoxes) {
  // The box is built but not run, so nothing blocks. With no parent to delete it, the caller owns
  // it, hence the unique_ptr.
  std::unique_ptr<QMessageBox> error(MakeErrorBox(nullptr, "Мало памяти"));
  EXPECT_EQ(error->windowTitle(), "Ошибка");
  EXPECT_EQ(error->icon(), QMessageBox::Critical);
  EXPECT_EQ(error->standardButtons(), QMessageBox::Ok);
  EXPECT_EQ(error->text(), "Мало памяти");
  std::unique_ptr<QMessageBox> ask(MakeQuestionBox(nullptr, "Продолжить?"));
  EXPECT_EQ(ask->windowTitle(), "Подтверждение");
  EXPECT_EQ(ask->icon(), QMessageBox::Question);
  EXPECT_EQ(ask->standardButtons(), QMessageBox::Yes | QMessageBox::No);
}

}  // namespace
}  // namespace kvarol
