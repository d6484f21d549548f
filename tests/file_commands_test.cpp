// The data and text file commands on real files in a start directory of
// their own, driving a recording window.
#include "app/file_commands.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "files/file_io.h"
#include "simkit/archive_builder.h"
#include "support/recording_view.h"
#include "support/temp_dir.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;

// The menu row as the enabling table writes it, in the order OD SD CD OT
// ST CT RA RV RE AT AG.
std::string Row(const RecordingView& v) {
  // One digit for each menu entry, in the order view.enabled holds them. "10010011000", for
  // example, means OD, OT, RA and RV are on and the rest off.
  std::string s;
  for (bool on : v.enabled) s += on ? '1' : '0';
  return s;
}

// Every test gets a fresh fixture, so files and menu states do not pass from one test to the next.
// Cases looped inside one test do share the folder, the state and cmd.
class FileCommandsTest : public ::testing::Test {
 protected:
  // MenusOnLoad takes the view while cmd is being constructed, before the body below fills in the
  // state. The commands therefore have to look up paths and kind when they run, which also lets
  // tests change the state between calls.
  FileCommandsTest() : cmd(state, view, MenusOnLoad(view)) {
    state.StartDirectory = dir.path();
    // Both working files lie in the same folder as the files the tests make, so a test's own file
    // must not be called temp.dat or temp.txt unless it means to replace one.
    state.DataFilePath = dir.file("temp.dat");
    state.TextFilePath = dir.file("temp.txt");
    // Kind and archive size belong together; the refusal test sets both anew for each of its
    // cases.
    state.InstrumentType = 3;
    state.ArchiveSize = 1026;
  }

  // A data file of `kind` as a direct readout stores it, under `name`.
  std::string DataFile(int kind, const std::string& name, uint8_t idCode = 0x42) {
    auto b = MakeRealisticArchive(kind, 7);
    // Has to come before DirectFile() builds the image, or the file would not carry the id code
    // that the opening test expects in state.InstrumentIdCode.
    b.SetIdCode(idCode);
    std::string path = dir.file(name);
    WriteFile(path, b.DirectFile());
    return path;
  }

  // Nobody opens the other end, so a plain blocking open for reading would wait forever: a command
  // that tries it hangs the test instead of failing it.
  std::string Fifo(const std::string& name) {
    ::mkfifo(dir.file(name).c_str(), 0600);
    return dir.file(name);
  }
  // A sparse file of 100 MB.
  std::string Huge(const std::string& name) {
    // resize_file needs an existing file, hence the empty one first. Growing it to 100 * 2^20 =
    // 104857600 bytes adds zeros without writing them.
    WriteFile(dir.file(name), "");
    fs::resize_file(dir.file(name), 100u << 20);
    return dir.file(name);
  }

  // An ASSERT in a helper returns from the helper only, so the calling test continues after a
  // failed open, with the failure recorded.
  void OpenFlowmeterFile() {
    cmd.OpenDataFile(DataFile(3, "a.dat"));
    ASSERT_TRUE(view.errors.empty()) << view.LastError();
  }

  // The order matters: members are constructed from top to bottom, and cmd takes state and view,
  // so both must stand above it.
  TempDir dir;
  RunState state;
  RecordingView view;
  FileCommands cmd;
};

// ------------------------------------------------------------ open data

TEST_F(FileCommandsTest, OpeningADataFileReportsItAndShowsTheCheckedView) {
  std::string path = DataFile(3, "a.dat", 0x42);
  for (bool text : {true, false}) {
    SCOPED_TRACE(text ? "text view" : "graph view");
    // Only the recorder starts anew. The state still holds the data set of the first round, so the
    // second round also covers opening a file over a loaded one.
    view = RecordingView();
    view.textChecked = text;
    cmd.OpenDataFile(path);
    ASSERT_TRUE(view.errors.empty()) << view.LastError();
    // OD SD CD OT ST CT RA RV RE AT AG: SaveAsD stays as it was (off).
    EXPECT_EQ(Row(view), "00101000011");
    EXPECT_EQ(view.shown, text ? "text" : "graph");
    EXPECT_FALSE(view.busy);
    EXPECT_EQ(state.InstrumentIdCode, 0x42);
    EXPECT_TRUE(state.BufferAllocated);
    // The working file is a byte for byte copy of the chosen one. The report text beside it is
    // made even when the graph is the view shown.
    EXPECT_EQ(ReadFile(state.DataFilePath), ReadFile(path));
    EXPECT_FALSE(ReadFile(state.TextFilePath).empty());
  }
}

// Kinds 1 and 3 stand in for each other. The next test has the pairs that do not: a kind 4 file
// under kind 3, and a kind 3 file under kind 5.
TEST_F(FileCommandsTest, TheOtherFlowmeterKindIsAcceptedUnderTheSelectedKind) {
  state.InstrumentType = 1;
  cmd.OpenDataFile(DataFile(3, "a.dat"));
  EXPECT_TRUE(view.errors.empty()) << view.LastError();
  EXPECT_EQ(view.shown, "text");
}

TEST_F(FileCommandsTest, ARefusedDataFileLeavesNoWorkingFileAndTheMenusAsTheyWere) {
  struct Case {
    const char* name;
    int selectedKind;
    // A function, so that each input is created only when its case runs.
    std::function<std::string()> file;
    std::string message;  // empty: the system's error text, checked by `contains`
    // An empty string is found at position 0 of any text, so the check with `contains` passes by
    // itself in the cases that give the exact message.
    const char* contains;
  };
  const Case cases[] = {
      {"portable file, flowmeter selected", 3, [&] { return DataFile(4, "p.dat"); }, file_msg::kBadFile, ""},
      {"flowmeter file, level meter selected", 5, [&] { return DataFile(3, "f.dat"); }, file_msg::kBadFile, ""},
      {"empty file", 3,
       [&] {
         WriteFile(dir.file("e.dat"), "");
         return dir.file("e.dat");
       },
       file_msg::kBadFile, ""},
      {"kind 2 has no report", 2, [&] { return DataFile(4, "k2.dat"); }, file_msg::kNoReport, ""},
      {"missing file", 3, [&] { return dir.file("nowhere.dat"); }, "", "nowhere.dat"},
      {"a folder", 3,
       [&] {
         fs::create_directory(dir.file("folder.dat"));
         return dir.file("folder.dat");
       },
       "", "folder.dat"},
      // Nothing the window reads may hold it up or flood it.
      {"a FIFO", 3, [&] { return Fifo("fifo.dat"); }, "не удается открыть файл " + dir.file("fifo.dat") + ": это не обычный файл", ""},
      {"a device", 3, [&] { return std::string("/dev/zero"); }, "не удается открыть файл /dev/zero: это не обычный файл", ""},
      {"100 MB", 4, [&] { return Huge("huge.dat"); }, file_msg::kBadFile, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view = RecordingView();
    state.InstrumentType = static_cast<uint8_t>(c.selectedKind);
    state.ArchiveSize = ArchiveSizeForKind(c.selectedKind);
    // A stale working file from an earlier run must not be taken instead.
    WriteFile(state.DataFilePath, MakeRealisticArchive(3, 1).DirectFile());
    cmd.OpenDataFile(c.file());
    // Fatal, because errors[0] is read below; it also rules out a second message for the same
    // refusal.
    ASSERT_EQ(view.errors.size(), 1u);
    if (!c.message.empty()) {
      EXPECT_EQ(view.errors[0], c.message);
    }
    EXPECT_NE(view.errors[0].find(c.contains), std::string::npos) << view.errors[0];
    EXPECT_EQ(Row(view), "10010011000");
    EXPECT_TRUE(view.shown.empty());
    EXPECT_FALSE(view.busy);
    // The valid archive written before the call must be gone too: a refusal clears the working
    // file instead of leaving older data to be taken for the chosen file.
    EXPECT_FALSE(fs::exists(state.DataFilePath));
    EXPECT_FALSE(fs::exists(state.TextFilePath));
  }
}

// An empty path stands for a cancelled dialog. The log also records cursor changes, so an empty
// log shows that the commands return before they even set the busy cursor.
TEST_F(FileCommandsTest, ACancelledDialogChangesNothing) {
  cmd.OpenDataFile("");
  cmd.OpenTextFile("");
  cmd.SaveDataFileAs("");
  cmd.SaveTextFileAs("");
  EXPECT_TRUE(view.log.empty());
}

// ------------------------------------------------------------ save / close data

TEST_F(FileCommandsTest, SavingTheDataFileCopiesItAndUnloadsTheDataSet) {
  OpenFlowmeterFile();
  // Read before the save, since a successful save deletes the working file.
  const std::string data = ReadFile(state.DataFilePath);
  const std::string target = dir.file("saved.dat");
  WriteFile(target, "old content");
  cmd.SaveDataFileAs(target);
  ASSERT_TRUE(view.errors.empty()) << view.LastError();
  EXPECT_EQ(ReadFile(target), data);
  EXPECT_FALSE(fs::exists(state.DataFilePath));
  EXPECT_FALSE(fs::exists(state.TextFilePath));
  EXPECT_EQ(Row(view), "10010011000");
  EXPECT_TRUE(view.shown.empty());
  EXPECT_FALSE(state.BufferAllocated);
  // The two entries counted below are a.dat, which the helper opened, and saved.dat.
  EXPECT_TRUE(state.ArchiveBuffer.empty());
  // Nothing but the saved file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 2);
}

TEST_F(FileCommandsTest, AFailedSaveKeepsTheTargetAndTheLoadedData) {
  OpenFlowmeterFile();
  const std::string row = Row(view);
  struct Case {
    const char* name;
    std::string target;
    // Runs just before the save of its own case. The case that moves the working file away must
    // stay last, because the others need that file in order to fail for their own reason.
    std::function<void()> before;
  };
  const std::string existing = dir.file("keep.dat");
  WriteFile(existing, "precious");
  const Case cases[] = {
      {"folder missing", dir.file("no/such/folder/x.dat"), [] {}},
      {"target is a folder", dir.file("sub"), [&] { fs::create_directory(dir.file("sub")); }},
      {"working file gone", existing, [&] { fs::rename(state.DataFilePath, dir.file("moved")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    view.errors.clear();
    c.before();
    cmd.SaveDataFileAs(c.target);
    ASSERT_EQ(view.errors.size(), 1u);
    EXPECT_FALSE(view.busy);
    // Still the row of a loaded data set, so the user can choose another target and save again.
    EXPECT_EQ(Row(view), row);
    EXPECT_EQ(ReadFile(existing), "precious");
    EXPECT_TRUE(fs::exists(state.TextFilePath));
  }
  // No temporary file is left behind by the failed copies.
  for (auto& e : fs::directory_iterator(dir.path()))
    EXPECT_FALSE(IsTemporaryName(e.path().filename().string())) << e.path();
}

TEST_F(FileCommandsTest, SavingOntoAWorkingFileIsRefused) {
  OpenFlowmeterFile();
  const std::string row = Row(view);
  // The third target names temp.dat by another spelling, so comparing path strings is not enough.
  // A data save deletes the working files after copying, so saving onto one of them would lose the
  // data.
  for (const std::string& target : {state.DataFilePath, state.TextFilePath, dir.path() + "/./temp.dat"}) {
    SCOPED_TRACE(target);
    view.errors.clear();
    cmd.SaveDataFileAs(target);
    cmd.SaveTextFileAs(target);
    // One refusal from each of the two save commands, whichever working file is the target.
    EXPECT_EQ(view.errors, std::vector<std::string>(2, file_msg::kWorkingFile));
    EXPECT_EQ(Row(view), row);
    EXPECT_TRUE(fs::exists(state.DataFilePath));
    EXPECT_TRUE(fs::exists(state.TextFilePath));
  }
}

TEST_F(FileCommandsTest, ClosingTheDataFileDeletesTheWorkingFiles) {
  for (bool textGoneMeanwhile : {false, true}) {
    SCOPED_TRACE(textGoneMeanwhile ? "text file removed by another program" : "both present");
    view = RecordingView();
    OpenFlowmeterFile();
    // A file that is already missing counts as deleted, so closing goes through without a message.
    if (textGoneMeanwhile) fs::remove(state.TextFilePath);
    cmd.CloseDataFile();
    EXPECT_TRUE(view.errors.empty()) << view.LastError();
    EXPECT_FALSE(fs::exists(state.DataFilePath));
    EXPECT_FALSE(fs::exists(state.TextFilePath));
    EXPECT_EQ(Row(view), "10010011000");
    // The windows close first; the menu changes come last.
    auto closed = std::find(view.log.begin(), view.log.end(), "close windows");
    // Must be fatal: closed + 1 is undefined when the entry was not found.
    ASSERT_NE(closed, view.log.end());
    // all_of is true for an empty range, so this makes sure some menu change really follows.
    EXPECT_NE(closed + 1, view.log.end());
    EXPECT_TRUE(std::all_of(closed + 1, view.log.end(), [](const std::string& e) {
      return e.rfind("enable ", 0) == 0 || e.rfind("disable ", 0) == 0;
    }));
    EXPECT_TRUE(view.shown.empty());
    EXPECT_FALSE(state.BufferAllocated);
  }
}

TEST_F(FileCommandsTest, AWorkingFileThatCannotBeDeletedKeepsTheStateForAnotherTry) {
  OpenFlowmeterFile();
  const std::string row = Row(view);
  // A folder in place of the text file: unlink fails, not "no such file".
  fs::remove(state.TextFilePath);
  fs::create_directory(state.TextFilePath);
  // With an entry inside, the folder cannot be removed by rmdir or remove either, so the deletion
  // fails whichever call is used.
  WriteFile(state.TextFilePath + "/x", "x");
  cmd.CloseDataFile();
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_NE(view.errors[0].find("temp.txt"), std::string::npos);
  EXPECT_EQ(Row(view), row);
  EXPECT_EQ(view.shown, "text");
}

// ------------------------------------------------------------ text files

TEST_F(FileCommandsTest, OpeningSavingAndClosingAText) {
  const std::string path = dir.file("report.txt");
  WriteFile(path, "\xCE\xD2\xD7\xC5\xD2\r\n");  // "ОТЧЕТ" in Windows-1251
  cmd.OpenTextFile(path);
  ASSERT_TRUE(view.errors.empty()) << view.LastError();
  // Compared as raw bytes: the copy must neither convert the encoding nor touch the line ends.
  EXPECT_EQ(ReadFile(state.TextFilePath), ReadFile(path));
  EXPECT_TRUE(state.BufferAllocated);
  EXPECT_EQ(view.shown, "text");
  // "Архив-график" stays off: an opened text has no graph.
  EXPECT_EQ(Row(view), "00001100010");

  const std::string target = dir.file("copy.txt");
  WriteFile(target, "older");
  // Marks the end of the log so far, so that only the entries made by the save are compared.
  auto before = view.log.size();
  cmd.SaveTextFileAs(target);
  EXPECT_EQ(ReadFile(target), ReadFile(path));
  EXPECT_EQ(Row(view), "00001100010");
  // Unlike saving data, saving a text unloads nothing: no window closes, no menu entry changes,
  // and the working file stays for CloseTextFile.
  EXPECT_EQ(std::vector<std::string>(view.log.begin() + before, view.log.end()),
            (std::vector<std::string>{"cursor busy", "cursor arrow"}));

  cmd.CloseTextFile();
  EXPECT_FALSE(fs::exists(state.TextFilePath));
  EXPECT_TRUE(view.shown.empty());
  EXPECT_EQ(Row(view), "10010011000");
}

TEST_F(FileCommandsTest, ATextRemovedByAnotherProgramStillCloses) {
  WriteFile(dir.file("r.txt"), "x\r\n");
  cmd.OpenTextFile(dir.file("r.txt"));
  fs::remove(state.TextFilePath);
  cmd.CloseTextFile();
  EXPECT_TRUE(view.errors.empty());
  EXPECT_EQ(Row(view), "10010011000");
}

TEST_F(FileCommandsTest, ATextThatCannotBeCopiedIsNotShown) {
  // If the copy fails, this older text must not be shown in place of the chosen file.
  WriteFile(state.TextFilePath, "stale text of an earlier run");
  cmd.OpenTextFile(dir.file("missing.txt"));
  ASSERT_EQ(view.errors.size(), 1u);
  EXPECT_NE(view.errors[0].find("missing.txt"), std::string::npos);
  EXPECT_TRUE(view.shown.empty());
  EXPECT_EQ(Row(view), "10010011000");
  EXPECT_FALSE(state.BufferAllocated);
}

// A FIFO, a device or a file beyond 16 MB chosen as a text file is
// refused with a message naming it; nothing is loaded.
TEST_F(FileCommandsTest, TextFilesThatAreNoFileOrTooLargeAreRefused) {
  struct Case {
    std::string path;
    std::string message;
  };
  // The FIFO and the 100 MB file are created while this array is filled, before the first case
  // runs.
  const Case cases[] = {
      {Fifo("fifo.txt"), "не удается открыть файл " + dir.file("fifo.txt") + ": это не обычный файл"},
      {"/dev/zero", "не удается открыть файл /dev/zero: это не обычный файл"},
      {Huge("huge.txt"), file_msg::TextFileTooLarge(dir.file("huge.txt"))},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    view = RecordingView();
    cmd.OpenTextFile(c.path);
    EXPECT_EQ(view.errors, std::vector<std::string>{c.message});
    EXPECT_TRUE(view.shown.empty());
    EXPECT_FALSE(state.BufferAllocated);
    // Not even the part of a file read before the refusal may remain as a working file.
    EXPECT_FALSE(fs::exists(state.TextFilePath));
  }
}

// "Сохранить как..." over an existing file keeps that file's mode.
TEST_F(FileCommandsTest, SavingOverAFileKeepsItsMode) {
  OpenFlowmeterFile();
  const std::string target = dir.file("saved.dat");
  WriteFile(target, "old content");
  // Mode 0640, set after the file is written. Under the common umask 022 a newly created file
  // would usually get 0644, which would show that the mode was lost.
  fs::permissions(target, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  cmd.SaveDataFileAs(target);
  ASSERT_TRUE(view.errors.empty()) << view.LastError();
  EXPECT_EQ(fs::status(target).permissions(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
}

TEST(CopyFileReplacingTest, ReplacesTheWholeContentOrNothing) {
  TempDir dir;
  WriteFile(dir.file("src"), std::string(100000, 'x'));
  WriteFile(dir.file("dst"), "short");
  // An empty result means success; otherwise the result is not empty.
  EXPECT_EQ(CopyFileReplacing(dir.file("src"), dir.file("dst")), "");
  EXPECT_EQ(ReadFile(dir.file("dst")), std::string(100000, 'x'));
  EXPECT_NE(CopyFileReplacing(dir.file("none"), dir.file("dst")), "");
  // Still the content of the first copy. Had the target been emptied before the missing source was
  // noticed, the size would be 0.
  EXPECT_EQ(ReadFile(dir.file("dst")).size(), 100000u);
}

}  // namespace
}  // namespace kvarol
