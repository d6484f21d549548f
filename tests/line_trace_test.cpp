// The line's trace file: what it may be opened on, and how it groups the
// bytes of a burst.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "serial/line_trace.h"
#include "app/messages.h"
#include "support/temp_dir.h"

namespace kvarol {
namespace {

// A FIFO without a reader, a device and a folder are refused at once (the
// window and the tool would otherwise wait for ever in opening a FIFO); a
// regular file is emptied.
TEST(LineTraceFile, OnlyRegularFilesAndNeverAWait) {
  TempDir dir;
  ASSERT_EQ(::mkfifo(dir.file("fifo").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.file("folder"));
  struct Case {
    std::string path;
    const char* cause;  // null: accepted
  };
  WriteFile(dir.file("old.log"), "earlier trace\n");
  const Case cases[] = {
      {dir.file("fifo"), "это не обычный файл"},
      {"/dev/null", "это не обычный файл"},
      {dir.file("folder"), "это каталог"},
      {dir.file("no/such/t.log"), "файл не найден"},
      {dir.file("old.log"), nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    Cause error;
    auto trace = LineTrace::Create(c.path, CauseText, &error);
    if (!c.cause) {
      ASSERT_TRUE(trace) << CauseText(error);
      trace->Stop();
      EXPECT_EQ(ReadFile(c.path), "");
      continue;
    }
    EXPECT_FALSE(trace);
    EXPECT_EQ(CauseText(error), c.path + ": " + c.cause);
  }
}

// The bytes of one write share a line even when the write before it lies
// far back; a pause starts a new line.
TEST(LineTraceFile, OneLinePerBurst) {
  TempDir dir;
  Cause error;
  auto trace = LineTrace::Create(dir.file("t.log"), CauseText, &error);
  ASSERT_TRUE(trace) << CauseText(error);
  trace->Opened("/dev/ttyUSB0", 2400);
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  const std::string command = "AT&F\r";
  trace->Bytes('>', reinterpret_cast<const uint8_t*>(command.data()), command.size());
  std::this_thread::sleep_for(std::chrono::milliseconds(40));
  const uint8_t answer[] = {'O', 'K'};
  trace->Bytes('<', answer, 1);
  trace->Bytes('<', answer + 1, 1);
  trace->Stop();
  const std::string text = ReadFile(dir.file("t.log"));
  EXPECT_NE(text.find(" > 41 54 26 46 0D\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" < 4F 4B\n"), std::string::npos) << text;
}

}  // namespace
}  // namespace kvarol
