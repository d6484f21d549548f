// The instrument exchange on arbitrary byte streams from the line: the
// direct archive readout, the direct current values, and the modem call
// with its archive or values, all through the command logic as the window
// drives it, on a line the fuzzer feeds. A read failure can be placed
// anywhere in the stream.
//
// Input: byte 0 the mode (which exchange and kind), bytes 1 and 2 the
// read that fails (little-endian; 0xFFFF none), byte 3 the line options
// (bit 0 leased line, bit 6 silences on, bit 7 no carrier), byte 4 the
// value that stands for a silence, the rest the bytes the line delivers.
#include <algorithm>

#include "app/settings.h"
#include "app/commands.h"
#include "fuzz_support.h"
#include "app/modem_call.h"
#include "serial/modem_io.h"

namespace kvarol::fuzz {
namespace {

// Time that runs on at once: a wait ends when it begins.
class NoSleep : public LineClock {
 public:
  TimePoint Now() override { return now_; }
  bool WaitUntil(TimePoint deadline, const CancelToken* cancel) override {
    if (deadline > now_) now_ = deadline;
    return !(cancel && cancel->Cancelled());
  }

 private:
  TimePoint now_{};
};

size_t DirectFileLength(int kind) { return kind == 4 ? 32590 : kind == 5 ? 1038 : 1036; }
size_t ModemFileLength(int kind) { return kind == 5 ? 1037 : 1035; }

// Only the working files, whole, may be left: never a partial file.
void CheckFiles(const std::string& dir, size_t dataLength) {
  for (const std::string& n : DirectoryNames(dir)) FUZZ_CHECK(n == "temp.dat" || n == "temp.txt");
  FILE* f = std::fopen((dir + "/temp.dat").c_str(), "rb");
  if (!f) return;
  std::fseek(f, 0, SEEK_END);
  const long size = std::ftell(f);
  std::fclose(f);
  FUZZ_CHECK(size_t(size) == dataLength);
}

}  // namespace
}  // namespace kvarol::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvarol;
  using namespace kvarol::fuzz;
  if (size < 5) return 0;
  static const int kKinds[] = {1, 3, 4, 5};
  static const int kModemKinds[] = {1, 3, 5};
  const int mode = data[0] % 14;
  const size_t fail = size_t(data[1]) | size_t(data[2]) << 8;
  const uint8_t options = data[3];

  const std::string& dir = ScratchDirectory();
  EmptyDirectory(dir);
  auto line = std::make_shared<LineStream>();
  line->bytes = std::span<const uint8_t>(data + 5, size - 5);
  line->failAt = fail == 0xFFFF ? SIZE_MAX : fail;
  if (options & 0x40) line->pause = data[4];
  line->carrier = !(options & 0x80);

  RunState state;
  state.StartDirectory = dir;
  state.DataFilePath = dir + "/temp.dat";
  state.TextFilePath = dir + "/temp.txt";
  const bool modem = mode >= 8;
  const int kind = modem ? kModemKinds[(mode - 8) % 3] : kKinds[mode % 4];
  state.InstrumentType = uint8_t(kind);
  state.ArchiveSize = ArchiveSizeForKind(kind);

  QuietView view;
  FuzzOpener opener(line);
  SyncRunner runner;
  FixedClock clock{LocalTime{29, 2, 2028, 23, 59}};
  NoSleep sleeper;
  ExchangeCommands commands(state, view, opener, runner, clock);

  if (!modem) {
    if (mode < 4) {
      commands.RecArItemClick();
      CheckFiles(dir, DirectFileLength(kind));
      if (view.errors.empty()) FUZZ_CHECK(view.shown && state.PortIsOpen);
      FUZZ_CHECK(view.progress == 0);
    } else {
      commands.RecValItemClick();
      for (int tick = 0; tick < 64 && view.valuesTimer; ++tick) commands.TimerTimer();
      if (view.valuesTimer) commands.RecEndItemClick();
      FUZZ_CHECK(!view.valuesTimer);
      FUZZ_CHECK(DirectoryNames(dir).empty());
    }
    return 0;
  }

  SettingsRecord settings;
  settings.ApplyDefaults();
  settings.SetPhoneNumber("1234567");
  settings.SetLineType(options & 1);
  ModemCall call(state, settings, view, commands, opener, runner, clock, sleeper);
  commands.SetModemLink(&call);
  call.btnPhoneClick(true);
  const bool values = mode >= 11;
  if (values)
    commands.RecValItemClick();
  else
    commands.RecArItemClick();
  for (int tick = 0; tick < 400 && call.TimerMEnabled(); ++tick) call.TimerMTimer();
  for (int tick = 0; tick < 64 && view.valuesTimer; ++tick) commands.TimerTimer();
  if (view.valuesTimer) commands.RecEndItemClick();
  if (call.TimerMEnabled()) call.btnPhoneClick(false);
  FUZZ_CHECK(!call.TimerMEnabled());
  CheckFiles(dir, ModemFileLength(kind));
  return 0;
}
