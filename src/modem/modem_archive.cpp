#include "modem/modem_archive.h"

#include "archive/instrument_kind.h"

#include "exchange/archive_readout.h"
#include "modem/modem_commands.h"

namespace kvarol {

ModemArchiveResult ReceiveArchiveModem(const ModemArchiveRequest& r) {
  ModemArchiveResult res;
  auto cancelled = [&r] { return r.cancel && r.cancel->Cancelled(); };
  Port& port = *r.port;
  port.SetReadTimeout(modem_timeout::kArchiveByte);
  uint8_t rx = 0;
  if (port.ReadByte(rx) != IoStatus::Done) {
    res.outcome = cancelled() ? ModemArchiveOutcome::Cancelled : ModemArchiveOutcome::NoFirstByte;
    return res;
  }
  res.bytesRead = 1;
  auto file = std::make_unique<PartialFile>(r.dataFilePath);
  if ((res.fileError = file->Create()).failed()) {
    res.outcome = ModemArchiveOutcome::FileError;
    return res;
  }
  std::vector<uint8_t> block;
  block.reserve(r.archiveSize);
  block.push_back(rx);
  res.lastThree = {32, 32, rx};
  uint8_t sum = rx;
  if (r.firstByte) r.firstByte();

  const uint32_t divisor = ProgressDivisor(r.archiveSize);
  IoStatus status = IoStatus::Done;
  for (uint32_t k = 2; k <= r.archiveSize; ++k) {
    if (cancelled()) {
      res.outcome = ModemArchiveOutcome::Cancelled;
      return res;
    }
    status = port.ReadByte(rx);
    if (status != IoStatus::Done) break;
    res.bytesRead = k;
    if (k < r.archiveSize) {
      res.lastThree = {res.lastThree[1], res.lastThree[2], rx};
      block.push_back(rx);
      sum = uint8_t(sum + rx);
    }
    if (divisor && k % divisor == 0 && r.progress) r.progress(k, r.archiveSize);
  }
  if (status != IoStatus::Done) {
    if (cancelled())
      res.outcome = ModemArchiveOutcome::Cancelled;
    else
      res.outcome = status == IoStatus::Failure ? ModemArchiveOutcome::Failure : ModemArchiveOutcome::Timeout;
    return res;
  }
  res.outcome = ModemArchiveOutcome::Complete;
  // A one-byte "archive" has no checksum byte to compare with.
  res.checksumOk = r.archiveSize > 1 && sum == rx;
  if (!res.checksumOk) return res;
  if (!file->Append(block.data(), block.size())) {
    res.fileError = file->WriteError();
    res.outcome = ModemArchiveOutcome::FileError;
    return res;
  }
  res.file = std::move(file);
  return res;
}

std::vector<uint8_t> ModemTrailer(int kind, const LocalTime& now, const std::array<uint8_t, 3>& lastThree) {
  std::vector<uint8_t> t = {uint8_t(now.day),          uint8_t(now.month), uint8_t(now.year & 0xFF),
                            uint8_t((now.year >> 8) & 0xFF), uint8_t(now.hour),  uint8_t(now.minute),
                            0};
  const uint8_t secondLast = lastThree[1];
  if (secondLast >= 51 && secondLast <= 67)
    t.insert(t.end(), {0, lastThree[0], secondLast});
  else
    t.insert(t.end(), {128, 192, 66});
  if (KindInfo(kind).trailer == TrailerLayout::Level) t.insert(t.end(), {0, 0, 64});
  return t;
}

}  // namespace kvarol
