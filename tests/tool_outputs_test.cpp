// The files a command of kvarol232-cli writes, its standard output among
// them: checked before anything is read from a port or written, never a
// FIFO, a device or a folder, never one of its inputs, and a failed write
// to standard output is a failed command that leaves nothing behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "files/file_io.h"
#include "support/archive_builder.h"
#include "support/cli_run.h"
#include "support/file_contents.h"
#include "support/sim_process.h"
#include "support/temp_dir.h"

namespace kvarol {
namespace {

namespace fs = std::filesystem;
using testing_support::NamesIn;

// Runs the tool in `dir`; `stdoutTo` is the shell's redirection of
// standard output in place of catching it.
CliRun Tool(const TempDir& dir, const std::vector<std::string>& args, const std::string& stdoutTo = "") {
  return RunCli(args, dir.path(), "", stdoutTo);
}

// Every output a command names is refused before the command reads a port
// or writes anything: the same file as an input or another output however
// spelled, a FIFO (which would block the command), a device, a folder. The
// port of the `read` cases does not exist, so a check that came after its
// opening would give status 10 instead.
TEST(ToolOutputs, RefusedBeforeAnythingIsTouched) {
  TempDir dir;
  const auto archive = MakeRealisticArchive(1, 1).DirectFile();
  const std::string bytes(archive.begin(), archive.end());
  WriteFile(dir.file("a.dat"), bytes);
  fs::create_symlink("a.dat", dir.file("link.dat"));
  fs::create_hard_link(dir.file("a.dat"), dir.file("hard.dat"));
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  fs::create_directory(dir.file("folder"));
  WriteFile(dir.file("prm"), std::string(48, '\0'));
  const std::string noPort = dir.file("no-such-tty");
  const std::vector<std::string> read{"read", "--kind", "1", "--port", noPort};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& more) {
    a.insert(a.end(), more.begin(), more.end());
    return a;
  };
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* message;
  };
  const Case cases[] = {
      // csv over its own input
      {{"csv", "--kind", "1", "a.dat", "-o", "a.dat"}, 1, "называют один и тот же файл"},
      {{"csv", "--kind", "1", "a.dat", "-o", dir.file("a.dat")}, 1, "называют один и тот же файл"},
      {{"csv", "--kind", "1", "a.dat", "-o", "link.dat"}, 1, "называют один и тот же файл"},
      {{"csv", "--kind", "1", "a.dat", "-o", "hard.dat"}, 1, "называют один и тот же файл"},
      {{"csv", "--kind", "1", "a.dat", "-o", "fifo"}, 2, "это не обычный файл"},
      // the trace against the readout's outputs
      {with(read, {"-o", "a.dat", "--trace", "a.dat"}), 1, "называют один и тот же файл"},
      {with(read, {"-o", "b.dat", "--report", "a.dat", "--trace", "hard.dat"}), 1, "называют один и тот же файл"},
      // outputs that are no regular files, or whose folder is missing
      {with(read, {"-o", "fifo"}), 2, "это не обычный файл"},
      {with(read, {"-o", "folder"}), 2, "это каталог"},
      {with(read, {"-o", "b.dat", "--report", "/dev/full"}), 2, "это не обычный файл"},
      {with(read, {"-o", "b.dat", "--trace", "fifo"}), 2, "это не обычный файл"},
      {with(read, {"-o", "no/such/b.dat"}), 2, "папка «"},
      {with(read, {"--modem", "-o", "prm"}), 1, "называют один и тот же файл"},
      {{"values", "--kind", "1", "--port", noPort, "--trace", "fifo"}, 2, "это не обычный файл"},
      {{"report", "--kind", "1", "a.dat", "-o", "folder"}, 2, "это каталог"},
  };
  const auto before = NamesIn(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " … " + c.args.back());
    const CliRun r = Tool(dir, c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("ничего не записано"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(dir.file("a.dat")), bytes);
    EXPECT_EQ(NamesIn(dir.path()), before);
  }
}

// A clash names both paths as given.
TEST(ToolOutputs, ClashNamesBothPaths) {
  TempDir dir;
  const auto archive = MakeRealisticArchive(1, 1).DirectFile();
  WriteFile(dir.file("a.dat"), std::string(archive.begin(), archive.end()));
  fs::create_symlink("a.dat", dir.file("link.dat"));
  const CliRun r = Tool(dir, {"csv", "--kind", "1", "a.dat", "-o", "link.dat"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("-o «link.dat» и file «a.dat» называют один и тот же файл"), std::string::npos) << r.err;
}

// Standard output that cannot be written (a full device, a pipe nobody
// reads) fails the command with the file status and a message; the
// command's other outputs are not left behind.
TEST(ToolOutputs, FailedStandardOutputFailsTheCommand) {
  TempDir dir;
  const auto archive = MakeRealisticArchive(1, 1).DirectFile();
  WriteFile(dir.file("a.dat"), std::string(archive.begin(), archive.end()));
  SimProcess sim({"--kind", "3"});
  ASSERT_TRUE(sim.ok()) << sim.error();
  struct Case {
    std::vector<std::string> args;
    std::string stdoutTo;
    const char* what;
  };
  const std::string status = dir.path() + "/../" + fs::path(dir.path()).filename().string() + ".status";
  const Case cases[] = {
      {{"values", "--kind", "3", "--port", sim.path(), "--count", "2", "--interval-ms", "50"}, "> /dev/full",
       "значения"},
      {{"csv", "--kind", "1", "a.dat"}, "> /dev/full", "таблицу"},
      {{"report", "--kind", "1", "a.dat", "--json", "j.json"}, "> /dev/full", "отчет"},
      {{"report", "--kind", "1", "a.dat", "--json", "j.json"}, ">&-", "отчет"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + c.stdoutTo);
    const CliRun r = Tool(dir, c.args, c.stdoutTo);
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_NE(r.err.find(std::string("не удается вывести ") + c.what + " на стандартный вывод"), std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(dir.file("j.json")));
  }
  // A pipe whose reader has gone: the values stop with the file status
  // instead of the process dying of the signal.
  const std::string cmd = "cd '" + dir.path() + "' && { timeout 30 '" KVAROL_BINARY_DIR
                          "/tools/kvarol232-cli' values --kind 3 --port '" + sim.path() +
                          "' --interval-ms 20 2>/dev/null; echo $? > '" + status + "'; } | head -c 1 > /dev/null";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  EXPECT_EQ(ReadFile(status), "2\n");
  fs::remove(status);
}

}  // namespace
}  // namespace kvarol
