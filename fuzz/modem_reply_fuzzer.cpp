// The modem's numeric result codes on arbitrary reply bytes, with a read
// failure anywhere among them; and the programming dialog's answer text.
#include "fuzz_support.h"
#include "modem/terminal_job.h"
#include "serial/modem_io.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace kvarol;
  using namespace kvarol::fuzz;
  if (size == 0) return 0;
  // The first byte places a read failure (values 0..7) or none.
  const size_t failAt = data[0] < 8 ? data[0] : SIZE_MAX;
  const std::span<const uint8_t> reply(data + 1, size - 1);

  auto line = std::make_shared<LineStream>();
  line->bytes = reply;
  line->failAt = failAt;
  FuzzPort port(line);
  uint8_t modemReply = 0xA5;
  const IoStatus status = ReadModemReply(port, modemReply);
  FUZZ_CHECK(status == IoStatus::Done || status == IoStatus::Failure || status == IoStatus::Timeout);
  // A reply is at most seven characters and the read that ends it.
  FUZZ_CHECK(line->reads <= 8);
  if (line->pos == 7 && status == IoStatus::Timeout) FUZZ_CHECK(modemReply == 0xA5);  // too long: unchanged
  if (status != IoStatus::Done && line->pos == 0) FUZZ_CHECK(modemReply == 0xA5);

  std::string text = TerminalText(std::string_view(reinterpret_cast<const char*>(reply.data()), reply.size()));
  FUZZ_CHECK(text.find('\r') == std::string::npos);
  return 0;
}
