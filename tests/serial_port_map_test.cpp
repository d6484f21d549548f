// The "ports" map, port names given by an operator, opening COMn through
// the map, and the list of serial devices.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include <cerrno>

#include "files/file_io.h"
#include "app/messages.h"

#include "serial/com_port.h"
#include "support/pty_pair.h"
#include "support/temp_dir.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;

TEST(PortMap, ParsesEntriesCommentsAndBadLines) {
  const std::string text =
      "# adapters of the workshop\r\n"
      "COM3=/dev/ttyUSB0\r\n"
      "\n"
      "  com4 = /dev/serial/by-id/usb-FTDI_A1#2  # the grey one\n"
      "COM0=/dev/ttyS9\n"
      "COM256=/dev/ttyS9\n"
      "COM5=\n"
      "ttyUSB1\n"
      "COM7=/dev/ttyUSB1\n"
      "COM7=/dev/ttyUSB2\n";
  std::vector<Cause> warnings;
  const PortMap map = PortMap::Parse(text, &warnings);
  // The port name may be in lower case with spaces around the equals sign, and the carriage return
  // of the first lines is dropped. A "#" starts a comment only after a space: the one inside
  // "A1#2" belongs to the device path. Of the two COM7 lines the later one wins.
  EXPECT_EQ(map.Entries(), (std::map<int, std::string>{{3, "/dev/ttyUSB0"},
                                                       {4, "/dev/serial/by-id/usb-FTDI_A1#2"},
                                                       {7, "/dev/ttyUSB2"}}));
  ASSERT_EQ(warnings.size(), 5u);
  EXPECT_EQ(CauseText(warnings[0]),
            "Файл ports, строка 5: запись «COM0=/dev/ttyS9» не понята (ожидается вида COM3=/dev/ttyUSB0)");
  EXPECT_NE(CauseText(warnings[3]).find("строка 8"), std::string::npos);
  EXPECT_EQ(CauseText(warnings[4]), "Файл ports, строка 10: порт COM7 назначен повторно, действует последняя запись");
}

TEST(PortMap, UnmappedPortsAreTheBuiltInUarts) {
  const PortMap map = PortMap::Parse("COM2=/dev/ttyUSB0\n");
  EXPECT_EQ(map.DeviceFor(1), "/dev/ttyS0");
  EXPECT_EQ(map.DeviceFor(2), "/dev/ttyUSB0");
  // Without an entry, port n falls back to ttyS(n - 1), since COM numbers start at 1 and the
  // built-in devices at 0. Numbers outside 1 to 255 give an empty string rather than a device.
  EXPECT_EQ(map.DeviceFor(8), "/dev/ttyS7");
  EXPECT_EQ(map.DeviceFor(255), "/dev/ttyS254");
  EXPECT_EQ(map.DeviceFor(0), "");
  EXPECT_EQ(map.DeviceFor(256), "");
}

TEST(PortMap, SaveKeepsCommentsAndChangesEntriesInPlace) {
  TempDir dir;
  const std::string path = dir.file("ports");
  // The file holds one case for each rule of saving: an entry with a comment, a port given twice
  // and a line that was not understood.
  WriteFile(path, "# map\nCOM1=/dev/ttyUSB0  # left\nCOM2=/dev/ttyUSB1\nbad line\nCOM2=/dev/ttyUSB9\n");
  auto loaded = PortMap::Load(path);
  PortMap map = loaded.map;
  map.Assign(1, "/dev/ttyACM0");
  // Removing a port takes out both of its lines. If only the last were dropped, the earlier one
  // would come back into force at the next load.
  map.Remove(2);
  map.Assign(6, "/dev/ttyUSB3");
  const Cause saved = map.Save(path);
  ASSERT_TRUE(saved.empty()) << CauseText(saved);
  // The changed entry keeps its place but loses its trailing comment, the line that was not
  // understood is kept as it was, and the new port goes to the end.
  EXPECT_EQ(ReadFile(path), "# map\nCOM1=/dev/ttyACM0\nbad line\nCOM6=/dev/ttyUSB3\n");
  // Reading the saved file back must give the same entries as the map in memory, and the loop
  // below checks that no temporary file stays beside it.
  EXPECT_EQ(PortMap::Load(path).map.Entries(), map.Entries());
  for (const auto& e : fs::directory_iterator(fs::path(path).parent_path()))
    EXPECT_FALSE(IsTemporaryName(e.path().filename().string())) << e.path();

  // An unchanged entry keeps its own line, comment and all.
  WriteFile(path, "COM1=/dev/ttyUSB0  # left\n");
  ASSERT_TRUE(PortMap::Load(path).map.Save(path).empty());
  EXPECT_EQ(ReadFile(path), "COM1=/dev/ttyUSB0  # left\n");
}

TEST(PortMap, FailedSaveLeavesThePreviousFile) {
  TempDir dir;
  const std::string path = dir.file("ports");
  WriteFile(path, "COM3=/dev/ttyUSB0\n");
  // The rename that would put the new map in place fails.
  file_faults::SetHook([](file_faults::Op op, const char*) { return op == file_faults::Op::Rename ? EIO : 0; });
  PortMap map;
  map.Assign(3, "/dev/ttyACM0");
  const std::string error = CauseText(map.Save(path));
  // Cleared before the first check, so that the file is read back without the hook and later tests
  // do not inherit it.
  file_faults::SetHook(nullptr);
  EXPECT_EQ(error.rfind("Не удается записать файл " + path, 0), 0u) << error;
  EXPECT_EQ(ReadFile(path), "COM3=/dev/ttyUSB0\n");
}

// A map that is there but cannot be read is reported, never taken as an
// empty map (which would send port n to /dev/ttyS(n-1)); lines it does not
// understand are named.
TEST(PortMap, UnreadableMapIsReportedAndUnknownLinesAreNamed) {
  TempDir dir;
  const std::string path = dir.file("ports");
  // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. A
  // loader that simply opened and read the path would hang instead of returning an error.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
  const auto fifo = PortMap::Load(path);
  EXPECT_EQ(CauseText(fifo.error), "Не удается прочитать файл " + path + ": это не обычный файл");
  // The same cause has to come through both ways of using the map, by name and by number. Neither
  // may fall back to the built-in device for COM3, which could be a different instrument's line.
  const ResolvedPort resolved = ResolvePortName("COM3", dir.path());
  EXPECT_EQ(resolved.device, "");
  EXPECT_EQ(resolved.error, fifo.error);
  const OpenResult opened = PosixPortOpener(dir.path()).Open(3, 2400);
  EXPECT_EQ(opened.status, OpenStatus::NoHandle);
  EXPECT_EQ(opened.error, fifo.error);

  fs::remove(path);
  // The first line spells the port name with three Cyrillic letters that look like COM, and it is
  // accepted as COM3. The second has no equals sign.
  WriteFile(path, "\u0421\u041e\u041c3=/dev/ttyUSB1\nCOM4 /dev/ttyUSB2\n");
  const auto loaded = PortMap::Load(path);
  EXPECT_TRUE(loaded.error.empty());
  EXPECT_EQ(loaded.map.DeviceFor(3), "/dev/ttyUSB1");
  ASSERT_EQ(loaded.warnings.size(), 1u);
  EXPECT_EQ(CauseText(loaded.warnings[0]), "Файл ports, строка 2: запись «COM4 /dev/ttyUSB2» не понята (ожидается вида COM3=/dev/ttyUSB0)");
  // Resolving a name passes on the warnings of the whole map, so whoever asks for COM4 learns why
  // its line had no effect.
  EXPECT_EQ(ResolvePortName("COM4", dir.path()).warnings, loaded.warnings);
}

// A map written by a careless or hostile hand: a byte-order mark in front
// (accepted and written back), a NUL inside an entry (refused by its line:
// the path would be cut at it), thousands of junk lines (ten warnings,
// then a count), and names too long to echo (cut).
TEST(PortMap, HostileFilesGiveFewShortWarnings) {
  const std::string bom = "\xEF\xBB\xBF";
  std::vector<Cause> warnings;
  const PortMap withBom = PortMap::Parse(bom + "COM3=/dev/ttyUSB1\n", &warnings);
  // The text after << is evaluated only when the check fails, so warnings[0] is not touched while
  // the list is empty.
  EXPECT_TRUE(warnings.empty()) << CauseText(warnings[0]);
  EXPECT_EQ(withBom.DeviceFor(3), "/dev/ttyUSB1");
  EXPECT_EQ(withBom.Format(), bom + "COM3=/dev/ttyUSB1\n");

  warnings.clear();
  // The NUL is added as a std::string of length 1, because a literal converted from a C string
  // would end at it. With its line refused, COM3 falls back to ttyS2, while COM2 on the line
  // before is not affected.
  const PortMap withNul = PortMap::Parse("COM2=/dev/ttyS1\nCOM3=/dev/ttyUSB1" + std::string(1, '\0') + "x\n", &warnings);
  EXPECT_EQ(withNul.DeviceFor(3), "/dev/ttyS2");
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(CauseText(warnings[0]), "Файл ports, строка 2: запись содержит нулевой байт и не принята");

  std::string junk;
  for (int i = 0; i < 13000; ++i) junk += "junk line " + std::to_string(i) + "\n";
  warnings.clear();
  PortMap::Parse(junk, &warnings);
  ASSERT_EQ(warnings.size(), 11u);
  EXPECT_EQ(CauseText(warnings[9]).rfind("Файл ports, строка 10: ", 0), 0u) << CauseText(warnings[9]);
  EXPECT_EQ(CauseText(warnings[10]), "Файл ports: и ещё 12990");

  warnings.clear();
  PortMap::Parse("COM4 " + std::string(120000, 'x') + "\n", &warnings);
  ASSERT_EQ(warnings.size(), 1u);
  // The limit is in bytes, and the Russian letters of the message take two each in UTF-8.
  EXPECT_LT(CauseText(warnings[0]).size(), 400u);
  // The name starts with a two-byte letter, so a cut at an even or odd byte can be told apart, and
  // it has no slash, so it is not taken for a device path.
  const std::string longName = "\u041f" + std::string(120000, 'x');  // not a COM name, no slash
  const ResolvedPort r = ResolvePortName(longName, "/nonexistent-dir");
  EXPECT_LT(CauseText(r.error).size(), 400u);
  EXPECT_NE(CauseText(r.error).find("…» не найден"), std::string::npos) << CauseText(r.error);
  const OpenResult address = OpenDevice("tcp://" + std::string(120000, 'x'), 2400);
  EXPECT_LT(CauseText(address.error).size(), 400u);
  EXPECT_NE(CauseText(address.error).find("…» не понят"), std::string::npos) << CauseText(address.error);
}

// System causes read as words, never as a bare number, and names quoted in
// messages are cut at a whole character.
TEST(Messages, SystemCausesAndLongNames) {
  EXPECT_EQ(SystemErrorText(ECONNRESET), "соединение разорвано");
  EXPECT_EQ(SystemErrorText(EPIPE), "соединение разорвано");
  const std::string other = SystemErrorText(EOWNERDEAD);
  // Errors without wording of their own get a common prefix and then the system's text. More than
  // three bytes must follow the prefix, so a bare number of up to three digits would not pass.
  EXPECT_EQ(other.rfind("системная ошибка: ", 0), 0u) << other;
  EXPECT_GT(other.size(), std::string("системная ошибка: ").size() + 3) << other;
  EXPECT_EQ(ShortForMessage("короткое"), "короткое");
  // "Ж" is two bytes: a cut in its middle moves before it.
  EXPECT_EQ(ShortForMessage("abЖcd", 3), "ab…");
  // The limit counts bytes: "ab" is two and "Ж" fills the third and fourth. A limit of 4 ends just
  // after the letter and keeps it; 3 would split it.
  EXPECT_EQ(ShortForMessage("abЖcd", 4), "abЖ…");
}

TEST(PortMap, MissingFileIsAnEmptyMap) {
  const auto r = PortMap::Load("/nonexistent-dir/ports");
  // Unlike a map that is there but cannot be read, a missing one is a normal state: no entries and
  // no warnings.
  EXPECT_TRUE(r.map.Entries().empty());
  EXPECT_TRUE(r.warnings.empty());
}

TEST(PortNames, ComNamesAndDevicePaths) {
  TempDir dir;
  WriteFile(dir.file("ports"), "COM3=/dev/ttyUSB0\n");
  struct Case {
    std::string name;
    std::string device;  // empty: refused
  };
  // COM3 is the only mapped port, so the other accepted COM names show the built-in fallback. A
  // leading zero is refused, and so is a bare device name without a slash. Cyrillic and Latin
  // letters may be mixed within one name, but the third letter has to look like M: "К" is refused,
  // as is a name without a number.
  const Case cases[] = {
      {"COM3", "/dev/ttyUSB0"}, {"com1", "/dev/ttyS0"},      {"/dev/ttyACM0", "/dev/ttyACM0"},
      {"COM0", ""},             {"COM03", ""},              {"ttyUSB0", ""},
      {"", ""},                 {"COM256", ""},
      // Cyrillic look-alikes typed on a Russian layout: С, О, М in either case.
      {"\u0421OM3", "/dev/ttyUSB0"}, {"\u0421\u041e\u041c3", "/dev/ttyUSB0"}, {"\u0441\u043e\u043c4", "/dev/ttyS3"},
      {"C\u043eM2", "/dev/ttyS1"},   {"\u0421\u041e\u041a3", ""},              {"\u0421OM", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ResolvedPort r = ResolvePortName(c.name, dir.path());
    EXPECT_EQ(r.device, c.device);
    // Exactly one of the two is filled: a device or an error.
    EXPECT_EQ(r.error.empty(), !c.device.empty());
  }
  EXPECT_EQ(CauseText(ResolvePortName("ttyUSB0", dir.path()).error),
            "Порт «ttyUSB0» не найден: укажите COM1..COM255 или путь к устройству, например /dev/ttyUSB0");
}

TEST(PortOpener, OpensComNumbersThroughTheMapReadAtEachOpen) {
  TempDir dir;
  PtyPair first, second;
  ASSERT_TRUE(first.ok() && second.ok());
  // The opener is given only the directory and is created before the map exists. The same object
  // is used for both opens, so an opener that kept the map from its first use would write "two" to
  // the first terminal.
  PosixPortOpener opener(dir.path());
  WriteFile(dir.file("ports"), "COM5=" + first.slavePath() + "\n");
  {
    // The inner block closes the first port before the map changes.
    OpenResult r = opener.Open(5, 2400);
    ASSERT_EQ(r.status, OpenStatus::Ok) << CauseText(r.error);
    ASSERT_TRUE(r.port->WriteAll("one"));
    EXPECT_EQ(first.Read(std::chrono::milliseconds(1000)), "one");
  }
  WriteFile(dir.file("ports"), "COM5=" + second.slavePath() + "\n");
  OpenResult r = opener.Open(5, 9600);
  ASSERT_EQ(r.status, OpenStatus::Ok) << CauseText(r.error);
  ASSERT_TRUE(r.port->WriteAll("two"));
  EXPECT_EQ(second.Read(std::chrono::milliseconds(1000)), "two");
}

TEST(SerialDevices, ListsStableNamesThenAdaptersThenUarts) {
  TempDir dev, sys;
  // Plain files are enough, since the list goes by name. "ttyUSBx" has no number and "tty1" is not
  // a serial name, so both must be left out.
  for (const char* name : {"ttyUSB10", "ttyUSB2", "ttyUSB0", "ttyACM0", "ttyS0", "ttyS1", "ttyS10", "ttyUSBx", "tty1"})
    WriteFile(dev.file(name), "");
  // ttyS1 has no UART behind it.
  for (const auto& [name, type] : {std::pair{"ttyS0", "4"}, std::pair{"ttyS1", "0"}, std::pair{"ttyS10", "4"}}) {
    fs::create_directories(sys.file(name));
    WriteFile(sys.file(name) + "/type", std::string(type) + "\n");
  }
  fs::create_directories(dev.file("serial/by-id"));
  // The link is relative to serial/by-id, so two steps up lead back to the device directory.
  fs::create_symlink("../../ttyUSB2", dev.file("serial/by-id/usb-FTDI_FT232R_A1-if00-port0"));

  const auto list = ListSerialDevices(dev.path(), sys.path());
  std::vector<std::string> paths;
  for (const auto& d : list) paths.push_back(d.path);
  // Numbers are compared as numbers, which puts ttyUSB2 before ttyUSB10. ttyUSB2 appears twice,
  // under its stable name and its own. The USB and ACM devices have no entry in the sys directory
  // and are listed all the same; that check concerns the ttyS names.
  EXPECT_EQ(paths, (std::vector<std::string>{
                       dev.file("serial/by-id/usb-FTDI_FT232R_A1-if00-port0"), dev.file("ttyUSB0"),
                       dev.file("ttyUSB2"), dev.file("ttyUSB10"), dev.file("ttyACM0"), dev.file("ttyS0"),
                       dev.file("ttyS10")}));
  ASSERT_FALSE(list.empty());
  // The target is the fully resolved path, so the expected one is made canonical as well, in case
  // the temporary directory is itself reached through a link.
  EXPECT_EQ(list[0].target, fs::canonical(dev.file("ttyUSB2")).string());
}

}  // namespace
}  // namespace kvarol
