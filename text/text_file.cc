/*
 * Runs one text file through its life of open, line-by-line reading or buffered writing, and
 * close, and turns an errno value from the layers below into a halt that names the operation and
 * the file. The mode in TextFile ties the calls together: opening sets it once the descriptor is
 * ready, and Close reads it to decide whether buffered output must go out first.
 * CreateNewForWriting is the exception that hands its error back to the caller.
 */
#include "text/text_file.h"

#include "report/error_report.h"

namespace text {

using report::HaltOnIoFailure;
using report::IoOperation;

void OpenForReading(TextFile& file, std::string_view name) {
  // A TextFile may be reused without closing it: output still buffered for the previous file is
  // flushed under its old name before the name changes.
  if (file.mode != FileMode::kClosed) Close(file);
  file.name = name;
  if (int error = platform::OpenForReading(file.name, file.fd)) {
    HaltOnIoFailure(IoOperation::kOpen, file.name, error);
  }
  file.mode = FileMode::kReading;
  StartReading(file.reader, file.fd);
}

static int OpenForWritingWith(TextFile& file, std::string_view name, unsigned mode,
                              int (*create)(const std::string&, unsigned, platform::Fd&)) {
  if (file.mode != FileMode::kClosed) Close(file);
  file.name = name;
  // On failure the mode stays kClosed, so a later Close does nothing, while the name is already
  // set for the caller's report.
  if (int error = create(file.name, mode, file.fd)) return error;
  file.mode = FileMode::kWriting;
  StartWriting(file.writer, file.fd);
  return 0;
}

void CreateForWriting(TextFile& file, std::string_view name, unsigned mode) {
  if (int error = OpenForWritingWith(file, name, mode, platform::CreateFresh)) {
    HaltOnIoFailure(IoOperation::kCreate, file.name, error);
  }
}

int CreateNewForWriting(TextFile& file, std::string_view name, unsigned mode) {
  return OpenForWritingWith(file, name, mode, platform::CreateNew);
}

void SetPermissions(TextFile& file, unsigned mode) {
  if (int error = platform::SetPermissions(file.fd, mode)) {
    HaltOnIoFailure(IoOperation::kCreate, file.name, error);
  }
}

std::string_view ReadLine(TextFile& file) {
  std::string_view line;
  if (int error = ReadNextLine(file.reader, line)) {
    HaltOnIoFailure(IoOperation::kRead, file.name, error);
  }
  return line;
}

bool AtEnd(TextFile& file) {
  bool at_end = true;
  if (int error = ReaderAtEnd(file.reader, at_end)) {
    HaltOnIoFailure(IoOperation::kEndTest, file.name, error);
  }
  return at_end;
}

// Adds no line end. Bytes may stay in the buffer, so a full disk can show up only at a later write
// or in Close.
void WriteText(TextFile& file, std::string_view text) {
  if (int error = WriteBytes(file.writer, text)) {
    HaltOnIoFailure(IoOperation::kWrite, file.name, error);
  }
}

void WriteLine(TextFile& file, std::string_view text) {
  if (int error = WriteLineTo(file.writer, text)) {
    HaltOnIoFailure(IoOperation::kWrite, file.name, error);
  }
}

void Close(TextFile& file) {
  if (file.mode == FileMode::kClosed) return;
  if (file.mode == FileMode::kWriting) {
    if (int error = FlushWriter(file.writer)) {
      HaltOnIoFailure(IoOperation::kWrite, file.name, error);
    }
  }
  // Marked closed before the descriptor is closed, so a failing close is not tried again by a
  // later Close.
  file.mode = FileMode::kClosed;
  if (int error = platform::CloseFile(file.fd)) {
    HaltOnIoFailure(IoOperation::kClose, file.name, error);
  }
}

void EraseFile(std::string_view name) {
  const std::string path(name);
  if (int error = platform::EraseFile(path)) HaltOnIoFailure(IoOperation::kErase, path, error);
}

void ReplaceFile(std::string_view from, std::string_view to) {
  const std::string from_path(from), to_path(to);
  // Zero blames the rename, any other value the removal that follows it.
  int where_failed = 0;
  if (int error = platform::ReplaceFile(from_path, to_path, where_failed)) {
    // Once the two have traded places, what is left to remove is the old file.
    if (where_failed == 0) HaltOnIoFailure(IoOperation::kRename, from_path, error);
    HaltOnIoFailure(IoOperation::kErase, from_path, error);
  }
}

void ChangeDirectory(std::string_view name) {
  const std::string path(name);
  if (int error = platform::ChangeDirectory(path)) {
    HaltOnIoFailure(IoOperation::kChangeDirectory, path, error);
  }
}

platform::FileId IdentityOf(const TextFile& file) {
  platform::FileStatus status;
  if (int error = platform::StatusOf(file.fd, status)) {
    HaltOnIoFailure(IoOperation::kOpen, file.name, error);
  }
  return status.id;
}

}  // namespace text
