#include "exchange/archive_readout.h"

#include "archive/instrument_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files/file_io.h"

namespace kvarol {
namespace {

bool Cancelled(const ArchiveTransferRequest& r) {
  return r.cancel && r.cancel->Cancelled();
}

}  // namespace

std::vector<uint8_t> DirectTrailer(int kind, const LocalTime& now, const Frame7& ident, uint8_t idCode) {
  std::vector<uint8_t> t;
  const TrailerLayout layout = KindInfo(kind).trailer;
  switch (layout) {
    case TrailerLayout::Flowmeter:
    case TrailerLayout::Level:
      t = {uint8_t(now.day), uint8_t(now.month), uint8_t(now.year & 0xFF), uint8_t((now.year >> 8) & 0xFF),
           uint8_t(now.hour), uint8_t(now.minute), ident[4], ident[4], ident[5], ident[6]};
      if (layout == TrailerLayout::Level) t.insert(t.end(), {ident[1], ident[2], ident[3]});
      break;
    case TrailerLayout::Portable:
      t.push_back(255);
      break;
    case TrailerLayout::CodeOnly:
      break;
  }
  t.push_back(idCode);
  return t;
}

ArchiveTransferResult ReceiveArchiveDirect(const ArchiveTransferRequest& r) {
  ArchiveTransferResult res;
  Port& port = *r.port;
  if (port.WriteByte(kRequestIdent) != IoStatus::Done) {
    res.outcome = TransferOutcome::SendFailed;
    return res;
  }
  IoStatus status = IoStatus::Done;
  for (int i = 1; i <= 7 && status == IoStatus::Done; ++i) {
    status = port.ReadByte(res.identFrame[i]);
    if (status != IoStatus::Done && Cancelled(r)) {
      res.outcome = TransferOutcome::Cancelled;
      return res;
    }
  }
  if (status == IoStatus::Failure) {
    res.outcome = TransferOutcome::IdentFailure;
    return res;
  }
  if (status == IoStatus::Timeout) {
    res.outcome = TransferOutcome::IdentTimeout;
    return res;
  }
  if (!FrameChecksumOk(res.identFrame)) {
    res.outcome = TransferOutcome::IdentChecksum;
    return res;
  }
  port.WriteByte(kRequestIdCode);
  uint8_t code = 0;
  if (port.ReadByte(code) == IoStatus::Done) res.instrumentIdCode = code;
  if (Cancelled(r)) {
    res.outcome = TransferOutcome::Cancelled;
    return res;
  }
  port.WriteByte(KindInfo(r.kind).archiveRequest);

  const uint32_t divisor = ProgressDivisor(r.archiveSize);
  PartialFile file(r.dataFilePath);
  if ((res.fileError = file.Create()).failed()) {
    res.outcome = TransferOutcome::FileError;
    return res;
  }
  uint8_t sum = 0;
  uint8_t rx = 0;
  // Bytes are buffered and appended in blocks; the file is only published
  // after the checksum has been verified.
  std::vector<uint8_t> block;
  block.reserve(4096);
  status = IoStatus::Done;
  for (uint32_t i = 1; i <= r.archiveSize; ++i) {
    if (Cancelled(r)) {
      res.outcome = TransferOutcome::Cancelled;
      return res;
    }
    status = port.ReadByte(rx);
    if (status != IoStatus::Done) break;
    res.archiveBytes = i;
    if (i < r.archiveSize) {
      block.push_back(rx);
      sum = uint8_t(sum + rx);
      if (block.size() == 4096) {
        if (!file.Append(block.data(), block.size())) {
          res.fileError = file.WriteError();
          res.outcome = TransferOutcome::FileError;
          return res;
        }
        block.clear();
      }
    }
    if (divisor && i % divisor == 0 && r.progress) r.progress(i, r.archiveSize);
  }
  if (status != IoStatus::Done) {
    if (Cancelled(r)) {
      res.outcome = TransferOutcome::Cancelled;
    } else {
      res.outcome = status == IoStatus::Failure ? TransferOutcome::ArchiveFailure : TransferOutcome::ArchiveTimeout;
    }
    return res;
  }
  if (sum != rx) {
    res.outcome = TransferOutcome::ArchiveChecksum;
    return res;
  }
  LocalTime now = r.clock ? r.clock->Now() : SystemWallClock().Now();
  std::vector<uint8_t> trailer = DirectTrailer(r.kind, now, res.identFrame, res.instrumentIdCode);
  block.insert(block.end(), trailer.begin(), trailer.end());
  // A trailer with the identification takes the full scale's presence
  // from it.
  const TrailerLayout layout = KindInfo(r.kind).trailer;
  if (layout == TrailerLayout::Flowmeter || layout == TrailerLayout::Level) {
    res.fullScaleKnown = res.identFrame[6] != 255;
    res.fullScaleKnownSet = true;
  }
  if (!file.Append(block.data(), block.size())) {
    res.fileError = file.WriteError();
    res.outcome = TransferOutcome::FileError;
    return res;
  }
  if ((res.fileError = file.Commit()).failed()) {
    res.outcome = TransferOutcome::FileError;
    return res;
  }
  res.outcome = TransferOutcome::Ok;
  return res;
}

}  // namespace kvarol
