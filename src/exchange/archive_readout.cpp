#include "exchange/archive_readout.h"

#include "archive/instrument_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Unless the result is Done, the bytes after the failed read keep their earlier content, so the
// frame must not be decoded.
IoStatus ReadFrame(Port& port, Frame7& frame) {
  IoStatus status = IoStatus::Done;
  for (int i = 1; i <= 7 && status == IoStatus::Done; ++i) status = port.ReadByte(frame[i]);
  return status;
}

BlockEnd ReadArchiveBlock(Port& port, uint32_t from, uint16_t size, BlockSoFar& block,
                          const std::function<bool(uint8_t)>& store,
                          const std::function<void(uint32_t done, uint32_t total)>& progress,
                          const CancelToken* cancel) {
  auto cancelled = [cancel] { return cancel && cancel->Cancelled(); };
  const uint32_t divisor = ProgressDivisor(size);
  // Read in pieces that end where progress is told (every fiftieth), so
  // that it is told just after the byte it counts, as byte by byte.
  uint8_t piece[1024];
  uint32_t k = from;
  while (k <= size) {
    if (cancelled()) return BlockEnd::Cancelled;
    const uint32_t told = divisor ? std::min<uint32_t>(size, (k + divisor - 1) / divisor * divisor) : size;
    const size_t want = std::min<size_t>(told - k + 1, sizeof piece);
    size_t got = 0;
    const IoStatus status = port.ReadBytes(piece, want, got);
    for (size_t i = 0; i < got; ++i, ++k) {
      block.last = piece[i];
      block.bytesRead = k;
      if (k < size) {
        block.sum = uint8_t(block.sum + block.last);
        if (!store(block.last)) return BlockEnd::NotStored;
      }
      if (divisor && k % divisor == 0 && progress) progress(k, size);
    }
    if (status != IoStatus::Done) {
      if (cancelled()) return BlockEnd::Cancelled;
      return status == IoStatus::Failure ? BlockEnd::Failure : BlockEnd::Timeout;
    }
  }
  return BlockEnd::Complete;
}

// The identifier code ends every layout, giving 11 bytes for Flowmeter, 14 for Level, 2 for
// Portable and 1 for CodeOnly. The year goes low byte first: 2024 becomes 232, 7.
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
    res.outcome = Outcome::Of(Status::SendFailed, port.LastError());
    return res;
  }
  const IoStatus status = ReadFrame(port, res.identFrame);
  if (status != IoStatus::Done && Cancelled(r)) {
    res.outcome = Outcome::Of(Status::Cancelled);
    return res;
  }
  if (status == IoStatus::Failure) {
    res.outcome = Outcome::Of(Status::ReceiveFailed, port.LastError());
    return res;
  }
  if (status == IoStatus::Timeout) {
    res.outcome = Outcome::Of(Status::NoData);
    return res;
  }
  if (!FrameChecksumOk(res.identFrame)) {
    res.outcome = Outcome::Of(Status::Corrupt);
    return res;
  }
  port.WriteByte(kRequestIdCode);
  uint8_t code = 0;
  // The code is optional: without a reply it stays 0, the exchange goes on and the trailer ends
  // with 0.
  if (port.ReadByte(code) == IoStatus::Done) res.instrumentIdCode = code;
  // Catches a cancel that came during the code's read, before the instrument is asked for the
  // whole block.
  if (Cancelled(r)) {
    res.outcome = Outcome::Of(Status::Cancelled);
    return res;
  }
  port.WriteByte(KindInfo(r.kind).archiveRequest);

  PartialFile file(r.dataFilePath);
  if (Cause made = file.Create(); made.failed()) {
    res.outcome = Outcome::Of(Status::FileError, std::move(made));
    return res;
  }
  // Bytes are buffered and appended in blocks; the file is only published
  // after the checksum has been verified.
  std::vector<uint8_t> buffer;
  buffer.reserve(4096);
  // Returns false only when an append fails, which ends the block as NotStored. Of 4999 stored
  // bytes, 4096 are appended here and 903 wait in the buffer for the final append with the
  // trailer.
  auto store = [&buffer, &file](uint8_t b) {
    buffer.push_back(b);
    if (buffer.size() < 4096) return true;
    if (!file.Append(buffer.data(), buffer.size())) return false;
    buffer.clear();
    return true;
  };
  BlockSoFar block;
  const BlockEnd end = ReadArchiveBlock(port, 1, r.archiveSize, block, store, r.progress, r.cancel);
  res.archiveBytes = block.bytesRead;
  switch (end) {
    case BlockEnd::Complete:
      break;
    case BlockEnd::Cancelled:
      res.outcome = Outcome::Of(Status::Cancelled);
      return res;
    case BlockEnd::Failure:
      res.outcome = Outcome::Of(Status::ReceiveFailed, port.LastError());
      return res;
    case BlockEnd::Timeout:
      res.outcome = Outcome::Of(Status::NoData);
      return res;
    case BlockEnd::NotStored:
      res.outcome = Outcome::Of(Status::FileError, file.WriteError());
      return res;
  }
  if (block.sum != block.last) {
    res.outcome = Outcome::Of(Status::Corrupt);
    return res;
  }
  // The clock is read after the block has arrived, so the trailer carries the time the reception
  // ended.
  LocalTime now = r.clock ? r.clock->Now() : SystemWallClock().Now();
  std::vector<uint8_t> trailer = DirectTrailer(r.kind, now, res.identFrame, res.instrumentIdCode);
  buffer.insert(buffer.end(), trailer.begin(), trailer.end());
  // A trailer with the identification takes the full scale's presence
  // from it.
  const TrailerLayout layout = KindInfo(r.kind).trailer;
  if (layout == TrailerLayout::Flowmeter || layout == TrailerLayout::Level) {
    res.fullScaleKnown = res.identFrame[6] != 255;
    // Tells a full scale reported as absent from a kind whose trailer says nothing about it;
    // ReadArchiveDirect passes the value on only when this is set.
    res.fullScaleKnownSet = true;
  }
  // Stored; a folder that could not be flushed travels as a warning.
  Cause written = file.Append(buffer.data(), buffer.size()) ? file.Commit() : file.WriteError();
  res.outcome = Outcome::Of(written.failed() ? Status::FileError : Status::Ok, std::move(written));
  return res;
}

}  // namespace kvarol
