/*
 * Binds text readers and writers to a named descriptor and, TryCreateNewForWriting apart, ends the
 * run when an operation fails, reporting the operation, the name and the errno value. An open
 * fills a TextFile in order: name, descriptor, mode, a spare buffer, then the reader or writer
 * that later calls work through. CloseOrHalt goes the other way: it flushes, gives the buffer back
 * and closes the descriptor. A file written behind hands its close over with the descriptor
 * instead, and a failure there is kept in the shared WriteBehind, under its mutex, until a later
 * call reports it.
 */
#include "master/text_file.h"

#include <cerrno>
#include <cstddef>
#include <memory>
#include <mutex>
#include <new>
#include <utility>

#include "report/error_report.h"

namespace master {

using report::HaltOnIoFailure;
using report::IoOperation;

namespace {

// Buffers of closed files, kept for the next file opened in the same mode.
// A pass has at most three files open; a buffer beyond that many is freed.
struct SpareBuffers {
  static constexpr std::size_t kMost = 4;
  // held[0] to held[count - 1] own a buffer each; the slots from count on are null.
  std::unique_ptr<char[]> held[kMost];
  std::size_t count = 0;
};

// Made on first use, so that a run pays nothing for them before main.
SpareBuffers& SpareReadBuffers() {
  // The language guards only the making of the static: held and count change without a lock, so
  // two threads must not open or close files at once.
  static SpareBuffers spares;
  return spares;
}

// Kept apart from the read buffers: a spare carries no size, so nothing here could tell a buffer
// of the other mode from a fitting one.
SpareBuffers& SpareWriteBuffers() {
  static SpareBuffers spares;
  return spares;
}

// The buffer touched last comes back first: it is the one still in the cache.
void TakeSpare(SpareBuffers& spares, std::unique_ptr<char[]>& buffer) {
  if (buffer || spares.count == 0) return;
  // With count 2 this takes held[1] and leaves count 1; the next GiveBack fills held[1] again.
  buffer = std::move(spares.held[--spares.count]);
}

void GiveBack(SpareBuffers& spares, std::unique_ptr<char[]>& buffer) {
  // With four spares held already, the buffer stays with its file, which uses it at its next open
  // or frees it when destroyed.
  if (!buffer || spares.count == SpareBuffers::kMost) return;
  spares.held[spares.count++] = std::move(buffer);
}

}  // namespace

// Gives back a buffer but does not flush the writer: a file open for writing must go through
// CloseOrHalt first.
TextFile::~TextFile() {
  GiveBack(SpareReadBuffers(), reader.buffer);
  GiveBack(SpareWriteBuffers(), writer.own);
}

static void OpenForReadingWithOrHalt(TextFile& file, std::string_view name, text::LineRule rule,
                                     int (*open)(const std::string&, platform::Fd&)) {
  if (file.mode != FileMode::kClosed) CloseOrHalt(file);
  // Set between the close and the open, so that a failing close is reported under the old name and
  // a failing open under the new one.
  file.name = name;
  if (int error = open(file.name, file.fd)) HaltOnIoFailure(IoOperation::kOpen, file.name, error);
  file.mode = FileMode::kReading;
  TakeSpare(SpareReadBuffers(), file.reader.buffer);
  text::StartReading(file.reader, file.fd, rule);
}

void OpenForReadingOrHalt(TextFile& file, std::string_view name, text::LineRule rule) {
  OpenForReadingWithOrHalt(file, name, rule, platform::OpenForReading);
}

void OpenInputForReadingOrHalt(TextFile& file, std::string_view name, text::LineRule rule,
                               platform::FileStatus& status) {
  OpenForReadingWithOrHalt(file, name, rule, platform::OpenInput);
  if (int error = platform::StatusOf(file.fd, status)) {
    HaltOnIoFailure(IoOperation::kOpen, file.name, error);
  }
}

// Returns the error of create, so that a caller can go on when the name is taken; a failing close
// of the file held before still ends the run.
static int OpenForWritingWith(TextFile& file, std::string_view name, unsigned mode,
                              text::LineRule rule,
                              int (*create)(const std::string&, unsigned, platform::Fd&)) {
  if (file.mode != FileMode::kClosed) CloseOrHalt(file);
  file.name = name;
  if (int error = create(file.name, mode, file.fd)) return error;
  // Set only after create has succeeded: after a failure the next open finds the file closed and
  // has nothing to close.
  file.mode = FileMode::kWriting;
  TakeSpare(SpareWriteBuffers(), file.writer.own);
  text::StartWriting(file.writer, file.fd, rule);
  return 0;
}

void CreateForWritingOrHalt(TextFile& file, std::string_view name, unsigned mode,
                            text::LineRule rule) {
  if (int error = OpenForWritingWith(file, name, mode, rule, platform::CreateFresh)) {
    HaltOnIoFailure(IoOperation::kCreate, file.name, error);
  }
}

int TryCreateNewForWriting(TextFile& file, std::string_view name, unsigned mode,
                           text::LineRule rule) {
  return OpenForWritingWith(file, name, mode, rule, platform::CreateNew);
}

void SetPermissionsOrHalt(TextFile& file, unsigned mode) {
  if (int error = platform::SetPermissions(file.fd, mode)) {
    HaltOnIoFailure(IoOperation::kCreate, file.name, error);
  }
}

std::string_view ReadLineAcrossBufferOrHalt(TextFile& file) {
  std::string_view line;
  int error = 0;
  try {
    error = text::ReadLineAcrossBuffer(file.reader, line);
  } catch (const std::bad_alloc&) {
    // The line grows in memory as it is read: this read needed more.
    error = ENOMEM;
  }
  if (error != 0) HaltOnIoFailure(IoOperation::kRead, file.name, error);
  return line;
}

// Has to run before the refill, which overwrites the buffer that held may point into.
void HoldAsideOrHalt(TextFile& file, std::string_view& held) {
  try {
    text::HoldAside(file.reader, held);
  } catch (const std::bad_alloc&) {
    // Holding the line read before is part of reading the next.
    HaltOnIoFailure(IoOperation::kRead, file.name, ENOMEM);
  }
}

bool AtEndOfBufferOrHalt(TextFile& file) {
  bool at_end = true;
  if (int error = text::ReaderAtEnd(file.reader, at_end)) {
    HaltOnIoFailure(IoOperation::kEndTest, file.name, error);
  }
  return at_end;
}

void WriteTextOrHalt(TextFile& file, std::string_view text) {
  if (int error = text::WriteBytes(file.writer, text)) {
    HaltOnIoFailure(IoOperation::kWrite, file.name, error);
  }
}

// A failure behind is the failure of the write, or the close, of its file,
// whichever file's call learns of it; error of the write of name, if there
// was none behind.
[[noreturn]] static void HaltOnFailureBehind(text::WriteBehind& behind, const std::string& name,
                                             int error) {
  // The threads of behind may be recording a failure meanwhile, so its fields are read under the
  // mutex.
  std::unique_lock<std::mutex> lock(behind.mutex);
  if (!behind.failed) {
    lock.unlock();
    HaltOnIoFailure(IoOperation::kWrite, name, error);
  }
  const IoOperation operation = behind.failed_closing ? IoOperation::kClose : IoOperation::kWrite;
  // Closing one file may learn that a write to another failed: the report then names that other
  // file. The fields are copied because the lock is let go before the halt, which does not return
  // to release it.
  const std::string failed_name = behind.failed_name;
  const int failed_error = behind.error;
  lock.unlock();
  HaltOnIoFailure(operation, failed_name, failed_error);
}

void HaltOnFailedWrite(const TextFile& file, int error) {
  if (file.writer.behind != nullptr) HaltOnFailureBehind(*file.writer.behind, file.name, error);
  HaltOnIoFailure(IoOperation::kWrite, file.name, error);
}

void WriteBehindFor(TextFile& file, text::WriteBehind& behind) {
  if (file.mode == FileMode::kWriting) text::WriteBehindFor(file.writer, behind, file.name);
}

bool IsWorthWritingBehind(const TextFile& file, std::uint64_t lines) {
  std::uint64_t size = 0;
  // For 16 MiB, 32,768 lines need 8 MiB and are worth it; 100,000 lines need 25,600,000 bytes,
  // more than the 16,777,216 there are, and are not.
  return platform::SizeOf(file.fd, size) == 0 && IsWorthWritingBehind(size, lines);
}

void DrainWriteBehindOrHalt(text::WriteBehind& behind) {
  // A drain belongs to no one file: the name reported is the one recorded with the failure.
  if (int error = text::DrainWriteBehind(behind)) HaltOnFailureBehind(behind, "", error);
}

void FinishWriteBehindOrHalt(text::WriteBehind& behind) {
  if (int error = text::FinishWriteBehind(behind)) HaltOnFailureBehind(behind, "", error);
}

void CloseOrHalt(TextFile& file) {
  if (file.mode == FileMode::kClosed) return;
  if (file.mode == FileMode::kWriting && file.writer.behind != nullptr) {
    // Taken before the hand-over, so that the failure report does not depend on what that does to
    // the writer.
    text::WriteBehind& behind = *file.writer.behind;
    const int error = text::HandOverClose(file.writer, std::move(file.fd));
    file.mode = FileMode::kClosed;
    GiveBack(SpareWriteBuffers(), file.writer.own);
    if (error != 0) HaltOnFailureBehind(behind, file.name, error);
    return;
  }
  if (file.mode == FileMode::kWriting) {
    // The last, partly filled buffer is written here, while the descriptor is still open.
    if (int error = text::FlushWriter(file.writer)) {
      HaltOnIoFailure(IoOperation::kWrite, file.name, error);
    }
  }
  // Kept because the mode is reset before the buffer goes back, and the mode decides which spares
  // it belongs to.
  const FileMode was = file.mode;
  file.mode = FileMode::kClosed;
  if (was == FileMode::kReading) GiveBack(SpareReadBuffers(), file.reader.buffer);
  if (was == FileMode::kWriting) GiveBack(SpareWriteBuffers(), file.writer.own);
  // Checked as well as the flush: a system may report a delayed write error only at the close.
  if (int error = platform::CloseFile(file.fd)) {
    HaltOnIoFailure(IoOperation::kClose, file.name, error);
  }
}

void EraseFileOrHalt(std::string_view name) {
  const std::string path(name);
  if (int error = platform::EraseFile(path)) HaltOnIoFailure(IoOperation::kErase, path, error);
}

void ReplaceFileOrHalt(std::string_view from, std::string_view to) {
  const std::string from_path(from), to_path(to);
  // Tells a failed exchange, where to still has its old file, from a failed removal after it,
  // where the new file is in place.
  int where_failed = 0;
  if (int error = platform::ReplaceFile(from_path, to_path, where_failed)) {
    // Once the two have traded places, what is left to remove is the old file.
    if (where_failed == 0) HaltOnIoFailure(IoOperation::kRename, from_path, error);
    HaltOnIoFailure(IoOperation::kErase, from_path, error);
  }
}

void ChangeDirectoryOrHalt(std::string_view name) {
  const std::string path(name);
  if (int error = platform::ChangeDirectory(path)) {
    HaltOnIoFailure(IoOperation::kChangeDirectory, path, error);
  }
}

// Goes by the descriptor, so it enters the directory that was opened even if its name leads
// elsewhere by now; name serves the report alone.
void ChangeDirectoryOrHalt(const platform::Fd& directory, std::string_view name) {
  if (int error = platform::ChangeDirectory(directory)) {
    HaltOnIoFailure(IoOperation::kChangeDirectory, std::string(name), error);
  }
}

// Asks the descriptor and not the name, so the file must be open, and the answer holds even if the
// name has been given to another file since.
platform::FileId IdentityOfOrHalt(const TextFile& file) {
  platform::FileStatus status;
  if (int error = platform::StatusOf(file.fd, status)) {
    HaltOnIoFailure(IoOperation::kOpen, file.name, error);
  }
  return status.id;
}

}  // namespace master
