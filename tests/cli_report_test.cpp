// kvarol232-cli report, run as a process on files built in the test.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "support/archive_builder.h"
#include "support/cli_run.h"
#include "support/temp_dir.h"

namespace kvarol {
namespace {

// Checks the tool's report command from outside: a test builds archive bytes in memory, DataFile
// puts them on disk, RunCli runs the tool on that path, and the test then judges the exit status,
// both streams and the files left behind. Expected contents come either from literals or from
// RunReport called in the test process on the same bytes. The statuses keep failures apart: 1 for
// a refused command line, 2 for a path that cannot be read or written, 3 for a data file of the
// wrong length. GoogleTest builds a new fixture for each test, so files in dir_ pass between the
// loop rounds of one test but not between tests.
class CliReport : public ::testing::Test {
 protected:
  // Calls that use the default name share one path, so a test needing two inputs at the same time
  // must name the second.
  std::string DataFile(const std::vector<uint8_t>& bytes, const std::string& name = "archive.dat") {
    WriteFile(dir_.file(name), bytes);
    return dir_.file(name);
  }
  TempDir dir_;
};

TEST_F(CliReport, WritesTheReportOfEveryKind) {
  for (int kind : {1, 3, 4, 5}) {
    const auto file = MakeRealisticArchive(kind, 11).DirectFile();
    const std::string path = DataFile(file);
    const std::string expected = testing_support::RunReport(kind, file, file.back()).text;
    // Without this guard, an empty expected text would match a tool that printed nothing.
    ASSERT_FALSE(expected.empty());
    const CliRun toStdout = RunCli({"report", "--kind", std::to_string(kind), path});
    EXPECT_EQ(toStdout.status, 0) << toStdout.err;
    // Comparing inside EXPECT_TRUE keeps a mismatch from dumping two whole CP1251 reports into the
    // log; the kind is enough to find the case.
    EXPECT_TRUE(toStdout.out == expected) << "kind " << kind;
    EXPECT_EQ(toStdout.err, "");
    // r.txt stays from one kind to the next, so from the second round on this also covers
    // replacing an existing report.
    const CliRun toFile = RunCli({"report", "--kind", std::to_string(kind), path, "-o", dir_.file("r.txt")});
    EXPECT_EQ(toFile.status, 0) << toFile.err;
    EXPECT_EQ(toFile.out, "");
    EXPECT_TRUE(ReadFile(dir_.file("r.txt")) == expected) << "kind " << kind;
  }
}

TEST_F(CliReport, IdentifierCodeIsTheFilesLastByte) {
  // Code 18 with counter mode 2 gives the three counter lines.
  ArchiveBuilder a(1);
  // The expected 400.0 below equals (5000 - 1000) / 10.
  a.SetMultiplierCode(2).SetCounterMode(2).SetCounter(5000).SetReverseCounter(1000).SetIdCode(18);
  const CliRun r = RunCli({"report", "--kind", "1", DataFile(a.DirectFile())});
  ASSERT_EQ(r.status, 0) << r.err;
  // The tool writes CP1251 while the literal is UTF-8, so the output is converted before the
  // search. The run of spaces is part of the match and pins the column.
  EXPECT_NE(Cp1251ToUtf8(r.out).find("Показание счетчика объема_S:      400.0 куб.м."), std::string::npos);
}

TEST_F(CliReport, WrongLengthFailsWithStatus3AndLeavesNoOutput) {
  struct Case {
    int kind;
    std::vector<uint8_t> file;
  };
  // A shorter length cuts the end off; a longer one appends bytes of value 7.
  auto resized = [](int kind, size_t length) {
    auto f = MakeRealisticArchive(kind, 2).DirectFile();
    f.resize(length, 7);
    return f;
  };
  // Lengths are judged against the given kind: 32589 and 32591 lie one byte either side of 32590
  // for kind 4, and 32590 itself is refused for kind 1.
  const Case cases[] = {
      {1, resized(1, 1034)}, {1, resized(1, 1037)}, {3, resized(3, 1038)}, {5, resized(5, 1036)},
      {5, resized(5, 1039)}, {4, resized(4, 32589)}, {4, resized(4, 32591)}, {1, resized(4, 32590)},
      {4, std::vector<uint8_t>(40000, 0)},  // longer than any archive
      {5, {}},
  };
  for (const Case& c : cases) {
    const std::string out = dir_.file("report.txt");
    const std::string json = dir_.file("tables.json");
    // Both outputs are removed before each run, so a file found afterwards can only come from this
    // case.
    std::filesystem::remove(out);
    std::filesystem::remove(json);
    const CliRun r = RunCli({"report", "--kind", std::to_string(c.kind), DataFile(c.file), "-o", out, "--json", json});
    EXPECT_EQ(r.status, 3) << c.kind << "/" << c.file.size();
    EXPECT_EQ(r.err, "Ошибка при выборе файла\n") << c.kind << "/" << c.file.size();
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_FALSE(std::filesystem::exists(json));
    EXPECT_EQ(r.out, "");
  }
  // An earlier report under the same name is left as it was.
  WriteFile(dir_.file("old.txt"), "old");
  // 1000 bytes is too short for kind 1, and the length must be rejected before the output is
  // opened for writing, or the old text would already be truncated.
  const CliRun r = RunCli({"report", "--kind", "1", DataFile(resized(1, 1000)), "-o", dir_.file("old.txt")});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(ReadFile(dir_.file("old.txt")), "old");
}

TEST_F(CliReport, UnreadableInputUnwritableOutputAndBadArguments) {
  const std::string good = DataFile(MakeRealisticArchive(1, 1).DirectFile());
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string inMessage;
  };
  const std::string missing = dir_.file("нет-такого.dat");
  // The first four rows are file problems and give 2; the others are faults in the command line
  // and give 1, even where the data file is good.
  const Case cases[] = {
      {{"report", "--kind", "1", missing}, 2, "«" + missing + "»: файл не найден"},
      {{"report", "--kind", "1", dir_.path()}, 2, "«" + dir_.path() + "»"},
      {{"report", "--kind", "1", good, "-o", dir_.file("no/such/dir/r.txt")}, 2, "no/such/dir/r.txt"},
      {{"report", "--kind", "1", good, "--json", dir_.file("no/dir/t.json")}, 2, "no/dir/t.json"},
      {{"report", "--kind", "2", good}, 1, "неверный тип прибора «2»"},
      {{"report", "--kind", "x", good}, 1, "неверный тип прибора «x»"},
      {{"report", good}, 1, "Ошибка в командной строке"},
      {{"report", "--kind", "1"}, 1, "Ошибка в командной строке"},
      {{}, 1, "Ошибка в командной строке"},
  };
  for (const Case& c : cases) {
    const CliRun r = RunCli(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    // Only a part of the message is searched for, so the rows can leave out the wording around the
    // path or the argument.
    EXPECT_NE(r.err.find(c.inMessage), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// Outputs that would overwrite the input or each other are refused before
// anything is written, however the same file is spelled.
TEST_F(CliReport, OutputsNamingTheInputOrEachOtherAreRefused) {
  const auto archive = MakeRealisticArchive(1, 1).DirectFile();
  const std::string input = DataFile(archive);
  std::filesystem::create_symlink("archive.dat", dir_.file("link.dat"));
  // A hard link has its own path and nothing to resolve, so comparing canonical paths would miss
  // it; only the identity of the file itself shows the match.
  std::filesystem::create_hard_link(input, dir_.file("hard.dat"));
  const std::string out = dir_.file("r.txt");
  const std::vector<std::string> cases[] = {
      {"-o", input},
      {"--json", input},
      {"-o", dir_.file("link.dat")},
      {"-o", dir_.file("hard.dat")},
      {"-o", dir_.path() + "/./sub/../archive.dat"},
      {"-o", out, "--json", out},
      {"-o", out, "--json", dir_.file("later-link")},
  };
  // The table above holds only strings, so these entries may be created after it, but they must
  // exist before the loop. Without the folder sub, the path through sub/.. would not resolve to
  // the archive.
  std::filesystem::create_directory(dir_.file("sub"));
  // With no r.txt there is no file identity to compare, so the clash shows only by following the
  // link to its target name.
  std::filesystem::create_symlink("r.txt", dir_.file("later-link"));  // r.txt does not exist yet
  for (const auto& extra : cases) {
    std::vector<std::string> args{"report", "--kind", "1", input};
    args.insert(args.end(), extra.begin(), extra.end());
    SCOPED_TRACE(extra.back());
    const CliRun r = RunCli(args);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("называют один и тот же файл; ничего не записано"), std::string::npos) << r.err;
    EXPECT_EQ(ReadFile(input), std::string(archive.begin(), archive.end()));
    // Writing through later-link would create r.txt as well, so this one check covers both
    // spellings of the output.
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// The report and the JSON file are written together or not at all: a
// failing report leaves the earlier JSON file as it was, and the reverse.
TEST_F(CliReport, OutputsAreWrittenAllOrNone) {
  const std::string input = DataFile(MakeRealisticArchive(1, 1).DirectFile());
  struct Case {
    std::string output, json;
  };
  // A folder in the place of the report: its parent exists, unlike no/dir, so a temporary file
  // could be created beside it and the failure may come as late as the replacement.
  std::filesystem::create_directory(dir_.file("folder.txt"));
  const Case cases[] = {
      {dir_.file("no/dir/r.txt"), dir_.file("t.json")},
      {dir_.file("r.txt"), dir_.file("no/dir/t.json")},
      {dir_.file("folder.txt"), dir_.file("t.json")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output + " " + c.json);
    // Both files are reset in each round, so damage done by one case cannot show up as a failure
    // of the next.
    WriteFile(dir_.file("t.json"), "old");
    WriteFile(dir_.file("r.txt"), "old");
    const CliRun r = RunCli({"report", "--kind", "1", input, "-o", c.output, "--json", c.json});
    EXPECT_EQ(r.status, 2) << r.err;
    EXPECT_EQ(ReadFile(dir_.file("t.json")), "old");
    EXPECT_EQ(ReadFile(dir_.file("r.txt")), "old");
  }
}

// A FIFO, a device and a huge file as the data file: refused at once, by
// name, and a huge file is not read beyond the longest archive.
TEST_F(CliReport, FifoDeviceAndHugeInputs) {
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here, so a
  // plain open would hang the test.
  ASSERT_EQ(::mkfifo(dir_.file("fifo.dat").c_str(), 0600), 0);
  {
    // resize_file needs an existing file, so the stream creates an empty one and closes it at the
    // end of the statement. The file then grows to 100 MiB without its contents being written out.
    std::ofstream(dir_.file("huge.dat")).flush();
    std::filesystem::resize_file(dir_.file("huge.dat"), 100u << 20);
  }
  struct Case {
    std::string input;
    int status;
    std::string message;
  };
  // /dev/zero has no end, so reading it to the end would never return. The huge file is a regular
  // one and fails by its length instead, hence 3 rather than 2.
  const Case cases[] = {
      {dir_.file("fifo.dat"), 2, "«" + dir_.file("fifo.dat") + "»: это не обычный файл"},
      {"/dev/zero", 2, "«/dev/zero»: это не обычный файл"},
      {dir_.file("huge.dat"), 3, "Ошибка при выборе файла"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    const CliRun r = RunCli({"report", "--kind", "4", c.input, "-o", dir_.file("r.txt")});
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("r.txt")));
  }
}

TEST_F(CliReport, JsonOfAFlowmeterArchive) {
  const ArchiveBuilder a = MakeRealisticArchive(1, 8);  // identifier 18, reverse counter
  const auto file = a.DirectFile();
  const CliRun r = RunCli({"report", "--kind", "1", DataFile(file), "-o", dir_.file("r.txt"), "--json", dir_.file("t.json")});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(ReadFile(dir_.file("t.json")));
  const ReportResult expected = testing_support::RunReport(1, file, file.back());
  ASSERT_EQ(j["hourly_means"].size(), 24u);
  ASSERT_EQ(j["daily_means"].size(), 30u);
  // The tables count from 1 and the JSON arrays from 0, so HourlyMeans[1] is compared with element
  // 0.
  for (int k = 1; k <= 24; ++k) EXPECT_FLOAT_EQ(j["hourly_means"][k - 1].get<float>(), expected.tables->HourlyMeans[k]);
  for (int k = 1; k <= 30; ++k) EXPECT_FLOAT_EQ(j["daily_means"][k - 1].get<float>(), expected.tables->DailyMeans[k]);
  const MeansWindow& w = expected.tables->HourlyWindow;
  // The window is one flat array: day, month and hour of the start, then the same three of the
  // end.
  EXPECT_EQ(j["hourly_window"], nlohmann::json({w.start.day, w.start.month, w.start.hour, w.end.day, w.end.month, w.end.hour}));
  EXPECT_EQ(j["daily_window"].size(), 6u);
  // A full-scale value is written even though the next field marks it as not known, so a reader of
  // the JSON has to look at both.
  EXPECT_FLOAT_EQ(j["full_scale_value"].get<float>(), *expected.fullScaleValue);
  EXPECT_EQ(j["full_scale_known"], false);
  EXPECT_EQ(j["instrument_id_code"], 18);
  EXPECT_DOUBLE_EQ(j["counters"]["sum_m3"].get<double>(),
                   j["counters"]["forward_m3"].get<double>() + j["counters"]["reverse_m3"].get<double>());
  EXPECT_EQ(j["counters"]["decimals"], 2);
  // Five hourly entries, the last without a predecessor.
  ASSERT_EQ(j["hourly"].size(), 5u);
  // The increment is an entry's value minus that of the entry after it in the array, so the
  // predecessor in time sits at the next index. Entry 4 has none and gets null, not 0.
  EXPECT_NEAR(j["hourly"][0]["increment"].get<double>(),
              j["hourly"][0]["value"].get<double>() - j["hourly"][1]["value"].get<double>(), 1e-6);
  EXPECT_TRUE(j["hourly"][4]["increment"].is_null());
  EXPECT_EQ(j["daily"].size(), 31u);
  const auto& last = j["interruptions"].back();
  EXPECT_EQ(last["first_switch_on"], true);
  EXPECT_TRUE(last["start"].is_null());
  EXPECT_EQ(j["interruptions"][0]["cause_text"], "выключено питание");
}

TEST_F(CliReport, JsonOfAPortableArchiveHoldsTheTwelvePages) {
  ArchiveBuilder a(4);
  // Series 1 starts at sample 0 and series 2 at 3, so page 0 covers 0..2. The 65535 as the start
  // of series 3 leaves series 2 open, and it runs to the last written sample, 4.
  a.SetSeries(1, 0, 80.0f, 1, 2, 10, 5).SetSeries(2, 3, 80.0f, 1, 2, 10, 5).SetSeriesFirst(3, 65535);
  // The flows are 2, 4, 6, 8 and 10, at minutes 0 to 40 in steps of the period 10, so no value
  // carries a gap mark.
  for (int j = 0; j < 5; ++j) a.SetSample(j, 2.0f * (j + 1), {1, 2, 3, 10 * j});
  const CliRun r = RunCli({"report", "--kind", "4", DataFile(a.DirectFile()), "-o", dir_.file("r.txt"), "--json",
                     dir_.file("t.json")});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(ReadFile(dir_.file("t.json")));
  ASSERT_EQ(j["series"].size(), 12u);
  const auto& p0 = j["series"][0];
  EXPECT_EQ(p0["first"], 0);
  EXPECT_EQ(p0["last"], 2);
  EXPECT_EQ(p0["no_data"], false);
  EXPECT_EQ(p0["last_page"], false);
  EXPECT_EQ(p0["maximum"], 6.0);
  ASSERT_EQ(p0["values"].size(), 3u);
  // Values are scaled by the page maximum: 2, 4 and 6 over 6 give 1/3, 2/3 and 1.
  EXPECT_FLOAT_EQ(p0["values"][0].get<float>(), 2.0f / 6.0f);
  EXPECT_FLOAT_EQ(p0["values"][1].get<float>(), 4.0f / 6.0f);
  EXPECT_FLOAT_EQ(p0["values"][2].get<float>(), 1.0f);
  EXPECT_EQ(j["series"][1]["last_page"], true);
  EXPECT_EQ(j["series"][1]["last"], 4);
  EXPECT_EQ(j["series"][2]["no_data"], true);
  // Unlike series, which holds all twelve pages including those without data, report_series holds
  // only the series the report prints.
  ASSERT_EQ(j["report_series"].size(), 2u);  // the open second series ends the report
  EXPECT_EQ(j["report_series"][0]["form"], "bounded");
  EXPECT_EQ(j["report_series"][1]["form"], "open");
  // The index counts through the whole archive, not within the series: element 1 of the second
  // series is sample 3 + 1 = 4, with flow 2 * 5 = 10.
  EXPECT_EQ(j["report_series"][1]["samples"][1], nlohmann::json({{"index", 4}, {"day", 1}, {"month", 2},
                                                                 {"hour", 3}, {"minute", 40}, {"flow_m3h", 10.0}}));
  EXPECT_EQ(j["report_series"][0]["fluid"], "холодная вода");
  EXPECT_EQ(j["hourly_means"].size(), 24u);
  // A portable archive still gets the window, as six zeros rather than null or a missing key.
  EXPECT_EQ(j["hourly_window"], nlohmann::json({0, 0, 0, 0, 0, 0}));
}

}  // namespace
}  // namespace kvarol
