// The settings file "prm" of any content and length: loaded at start,
// shown in the telephone line dialog, turned into a dial string, and
// written back at exit.
#include <unistd.h>

#include <cstring>

#include "app/settings.h"
#include "fuzz_support.h"
#include "modem/modem_commands.h"
#include "app/phone_params.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvarol;
  using namespace kvarol::fuzz;
  const std::string& dir = ScratchDirectory();
  EmptyDirectory(dir);
  const std::string prm = dir + "/prm";
  FUZZ_CHECK(WriteBytes(prm, std::span<const uint8_t>(data, size)));

  SettingsRecord record;
  RunState state;
  SettingsIo io = LoadSettings(dir, record, state);
  FUZZ_CHECK(io.ok);
  if (size >= kSettingsSize) {
    // Taken over as it stands, nothing range-checked.
    FUZZ_CHECK(std::memcmp(record.Bytes().data(), data, kSettingsSize) == 0);
    FUZZ_CHECK(state.InstrumentType == data[0] && state.PortNumber == data[1]);
  } else {
    // Too short: deleted, and the defaults apply.
    FUZZ_CHECK(::access(prm.c_str(), F_OK) != 0);
    FUZZ_CHECK(record.InstrumentType() == 3 && record.PortNumber() == 2 && record.AccessMode() == 10);
  }
  FUZZ_CHECK(record.CityCode().size() <= 6 && record.PhoneNumber().size() <= 20);

  // The telephone line dialog and the dial rule read the record.
  PhoneParams phone(state, record);
  PhoneDialogState shown = phone.ShownState();
  (void)shown;
  LineParameters line = LineParametersFrom(record, state.AccessDigit);
  std::string dial = ComposeDialString(line);
  FUZZ_CHECK(!dial.empty() && dial.back() == '\r');

  // Written back at exit: the bytes that are no field come back unchanged.
  const auto before = record.Bytes();
  io = SaveSettings(record, state);
  FUZZ_CHECK(io.ok);
  std::vector<uint8_t> written(kSettingsSize + 1);
  FILE* f = std::fopen(prm.c_str(), "rb");
  FUZZ_CHECK(f);
  const size_t n = std::fread(written.data(), 1, written.size(), f);
  std::fclose(f);
  FUZZ_CHECK(n == kSettingsSize);
  FUZZ_CHECK(std::memcmp(written.data(), before.data(), kSettingsSize) == 0);
  FUZZ_CHECK(DirectoryNames(dir).size() == 1);  // no temporary file left
  return 0;
}
