/*
 * Reads one archive block into memory, compares its sum with its last byte and only then writes it
 * to a file that the result hands to the caller. The first byte is read separately because its
 * arrival marks the transfer as started; the shared block reader delivers the rest through a
 * callback. The last stored bytes kept along the way are what ModemTrailer needs afterwards.
 */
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
  uint8_t first = 0;
  if (const IoStatus s = port.ReadByte(first); s != IoStatus::Done) {
    // A cancel takes precedence over whatever status the read returned.
    res.end = cancelled() ? BlockEnd::Cancelled : s == IoStatus::Failure ? BlockEnd::Failure : BlockEnd::Timeout;
    return res;
  }
  res.started = true;
  res.bytesRead = 1;
  auto file = std::make_unique<PartialFile>(r.dataFilePath);
  if ((res.fileError = file->Create()).failed()) {
    res.end = BlockEnd::NotStored;
    return res;
  }
  // The whole block is kept until its checksum has been compared.
  std::vector<uint8_t> stored;
  stored.reserve(r.archiveSize);
  stored.push_back(first);
  res.lastThree = {32, 32, first};
  if (r.firstByte) r.firstByte();

  // The window shifts by one per byte: after 10 and then 20 it holds 32, 10, 20.
  auto store = [&stored, &res](uint8_t b) {
    res.lastThree = {res.lastThree[1], res.lastThree[2], b};
    stored.push_back(b);
    return true;
  };
  // The first byte is already consumed, so count and sum start from it and reading resumes at byte
  // 2.
  BlockSoFar block{1, first, first};
  res.end = ReadArchiveBlock(port, 2, r.archiveSize, block, store, r.progress, r.cancel);
  res.bytesRead = block.bytesRead;
  if (res.end == BlockEnd::NotStored) res.end = BlockEnd::Complete;  // nothing refuses a byte here
  if (res.end != BlockEnd::Complete) return res;
  // A one-byte "archive" has no checksum byte to compare with.
  res.checksumOk = r.archiveSize > 1 && block.sum == block.last;
  if (!res.checksumOk) return res;
  if (!file->Append(stored.data(), stored.size())) {
    res.fileError = file->WriteError();
    res.end = BlockEnd::NotStored;
    return res;
  }
  res.file = std::move(file);
  return res;
}

std::vector<uint8_t> ModemTrailer(int kind, const LocalTime& now, const std::array<uint8_t, 3>& lastThree) {
  // The year goes low byte first: 2024 becomes 232, 7.
  std::vector<uint8_t> t = {uint8_t(now.day),          uint8_t(now.month), uint8_t(now.year & 0xFF),
                            uint8_t((now.year >> 8) & 0xFF), uint8_t(now.hour),  uint8_t(now.minute),
                            0};
  const uint8_t secondLast = lastThree[1];
  // With 5, 60, 9 as the last three bytes this adds 0, 5, 60. The blank 32 lies outside the range,
  // so a very short archive gets the fixed values.
  if (secondLast >= 51 && secondLast <= 67)
    t.insert(t.end(), {0, lastThree[0], secondLast});
  else
    t.insert(t.end(), {128, 192, 66});
  if (KindInfo(kind).trailer == TrailerLayout::Level) t.insert(t.end(), {0, 0, 64});
  return t;
}

}  // namespace kvarol
