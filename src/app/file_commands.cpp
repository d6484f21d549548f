#include "app/file_commands.h"
#include "app/messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "app/report_state.h"
#include "app/settings.h"
#include "archive/report_types.h"
#include "files/file_io.h"

namespace kvarol {

std::string CopyFileReplacing(const std::string& source, const std::string& target, size_t limit) {
  std::string data;
  const FileRead r = ReadFileBounded(source, limit, data);
  if (!r) return CauseText(Cause::Of(r.openFailed ? CauseKind::FileOpen : CauseKind::FileRead, source, r.error));
  if (r.truncated) return CauseText(Cause::Of(CauseKind::FileRead, source, EFBIG));
  return CauseText(WriteFileAtomically(target, data));
}

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  if (std::filesystem::equivalent(a, b, ec)) return true;
  // Either file may not exist yet: compare the spellings made absolute,
  // with a link that points to no file yet followed to the name it gives.
  auto na = std::filesystem::weakly_canonical(FollowLinks(a), ec);
  if (ec) return false;
  auto nb = std::filesystem::weakly_canonical(FollowLinks(b), ec);
  if (ec) return false;
  return na == nb;
}

bool FileCommands::DeleteWorkingFile(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return true;
  int err = errno;
  view_.SetCursor(CursorShape::Arrow);
  view_.ShowError(std::string("не удается удалить файл ") + path + ": " + SystemErrorText(err));
  return false;
}

bool FileCommands::SaveCopy(const std::string& workingFile, const std::string& target) {
  // Saving onto a working file would lose the copy with the working file.
  if (SameFile(target, state_.DataFilePath) || SameFile(target, state_.TextFilePath)) {
    view_.ShowError(file_msg::kWorkingFile);
    return false;
  }
  view_.SetCursor(CursorShape::Busy);
  std::string error = CopyFileReplacing(workingFile, target, kTextFileLimit);
  view_.SetCursor(CursorShape::Arrow);
  if (!error.empty()) view_.ShowError(error);
  return error.empty();
}

void FileCommands::DeleteQuietly(const std::string& path) { ::unlink(path.c_str()); }

void FileCommands::ReleaseArchive() {
  state_.ArchiveBuffer.clear();
  state_.ArchiveBuffer.shrink_to_fit();
  state_.BufferAllocated = false;
}

void FileCommands::Changed(FileChange change) {
  if (changed_) changed_(change);
}

// ---------------------------------------------------------------- data

void FileCommands::OpenDataFile(const std::string& path) {
  if (path.empty()) return;
  view_.SetCursor(CursorShape::Busy);
  auto fail = [this](const std::string& text) {
    DeleteQuietly(state_.DataFilePath);
    DeleteQuietly(state_.TextFilePath);
    view_.SetCursor(CursorShape::Arrow);
    view_.ShowError(text);
  };

  // The chosen file is read up to one byte beyond the longest archive, so
  // a FIFO, a device or a huge file can neither hold up nor flood the
  // window; a file longer than any archive is refused as one of the wrong
  // length. A copy that fails is reported: going on would report whatever
  // an earlier run left in the working file as the chosen one.
  std::string data;
  if (const Cause read = ReadWholeFile(path, kArchiveBufferSize + 1, data); read.failed()) {
    fail(CauseText(read));
    return;
  }
  if (data.size() > kArchiveBufferSize) {
    fail(file_msg::kBadFile);
    return;
  }
  // The working file: a folder not flushed is of no account here.
  if (const Cause written = WriteFileAtomically(state_.DataFilePath, data); written.failed()) {
    fail(CauseText(written));
    return;
  }
  // The last byte is the instrument identifier of a direct readout (or a
  // trailer byte of a modem readout). An empty file has none; its length
  // is refused below.
  if (!data.empty()) state_.InstrumentIdCode = static_cast<uint8_t>(data.back());

  ReportStepResult r = RunReportStep(state_);
  view_.SetCursor(CursorShape::Arrow);
  switch (r.outcome.status) {
    case Status::Ok:
      break;
    case Status::NoMemory:
      fail(file_msg::kNoMemory);
      return;
    case Status::BlockSize:
      fail(file_msg::kBadFile);
      return;
    case Status::NoReport:
      // No report exists for this kind, so a loaded file could only be
      // closed again: refuse it and say why.
      fail(file_msg::kNoReport);
      return;
    default:
      fail(CauseText(r.outcome.cause));
      return;
  }

  Changed(FileChange::DataOpened);
  view_.ShowArchiveWindow(view_.TextViewChecked() ? ArchiveWindow::Text : ArchiveWindow::Graph);
}

void FileCommands::SaveDataFileAs(const std::string& path) {
  if (path.empty()) return;
  // After a failed copy nothing is deleted: the data stay loaded and can
  // be saved elsewhere.
  if (!SaveCopy(state_.DataFilePath, path)) return;
  if (!DeleteWorkingFile(state_.DataFilePath)) return;
  if (!DeleteWorkingFile(state_.TextFilePath)) return;
  // The data set is gone from the program, so its windows go too.
  view_.CloseArchiveWindows();
  ReleaseArchive();
  Changed(FileChange::DataClosed);
}

void FileCommands::CloseDataFile() {
  if (!DeleteWorkingFile(state_.DataFilePath)) return;
  if (!DeleteWorkingFile(state_.TextFilePath)) return;
  view_.CloseArchiveWindows();
  ReleaseArchive();
  Changed(FileChange::DataClosed);
}

// ---------------------------------------------------------------- text

void FileCommands::OpenTextFile(const std::string& path) {
  if (path.empty()) return;
  std::string text;
  const FileRead read = ReadFileBounded(path, kTextFileLimit, text);
  std::string error;
  if (!read)
    error = CauseText(Cause::Of(read.openFailed ? CauseKind::FileOpen : CauseKind::FileRead, path, read.error));
  else if (read.truncated)
    error = file_msg::TextFileTooLarge(path);
  else if (const Cause written = WriteFileAtomically(state_.TextFilePath, text); written.failed())
    error = CauseText(written);
  if (!error.empty()) {
    view_.ShowError(error);
    return;
  }
  state_.BufferAllocated = true;
  view_.ShowArchiveWindow(ArchiveWindow::Text);
  Changed(FileChange::TextOpened);
}

void FileCommands::SaveTextFileAs(const std::string& path) {
  if (!path.empty()) SaveCopy(state_.TextFilePath, path);
}

void FileCommands::CloseTextFile() {
  if (!DeleteWorkingFile(state_.TextFilePath)) return;
  view_.CloseArchiveWindows();
  Changed(FileChange::TextClosed);
}

}  // namespace kvarol
