// A text file bound to a name and open either for reading or for writing.
// Every failure ends the run at once with an input/output failure report.
// The file and directory operations by name halt in the same way; every
// name that ends the run says so.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "text/line_reader.h"
#include "text/line_writer.h"

namespace master {

enum class FileMode { kClosed, kReading, kWriting };

// The reader and the writer point at fd: a TextFile stays where it was made.
// An open file holds the buffer of its mode, taken from the run's spare
// buffers when it opens and given back when it closes, so that every pass
// works in memory an earlier one has touched already instead of faulting in
// fresh pages.
struct TextFile {
  std::string name;
  platform::Fd fd;
  FileMode mode = FileMode::kClosed;
  text::LineReader reader;
  text::LineWriter writer;

  TextFile() = default;
  TextFile(const TextFile&) = delete;
  TextFile& operator=(const TextFile&) = delete;
  ~TextFile();
};

// Opening a file that is still open closes it first. Its lines are read, or
// written, by rule.
void OpenForReadingOrHalt(TextFile& file, std::string_view name, text::LineRule rule);
// Opens an input once, without waiting for a pipe or a file that has no data
// now (reading it then fails), and tells what the descriptor is: whatever the
// name leads to by now, status is of the file that will be read.
void OpenInputForReadingOrHalt(TextFile& file, std::string_view name, text::LineRule rule,
                               platform::FileStatus& status);
// Creates the file afresh with the permission bits mode (less the umask):
// whatever has the name is removed first, and nothing is written through a
// link.
void CreateForWritingOrHalt(TextFile& file, std::string_view name, unsigned mode,
                            text::LineRule rule);
// Creates the file for writing only if nothing of that name exists yet.
// Returns 0 or the errno value; on failure the file stays closed.
int TryCreateNewForWriting(TextFile& file, std::string_view name, unsigned mode,
                           text::LineRule rule);
// Sets the open file's permission bits exactly (the umask does not apply).
void SetPermissionsOrHalt(TextFile& file, unsigned mode);

// The next line, valid until the next read; empty at the end of the file.
// A line longer than the memory left is a failed read (ENOMEM). The common
// case, a line whose end is in the buffer, inline: it runs once a line.
std::string_view ReadLineAcrossBufferOrHalt(TextFile& file);
[[gnu::always_inline]] inline std::string_view ReadLineOrHalt(TextFile& file) {
  std::string_view line;
  if (text::ReadLineInBuffer(file.reader, line)) return line;
  return ReadLineAcrossBufferOrHalt(file);
}
// The same, and held (a line read before from file) stays valid until the
// next read too: copied aside, if at all, once a refill of the buffer.
void HoldAsideOrHalt(TextFile& file, std::string_view& held);
[[gnu::always_inline]] inline std::string_view ReadLineHoldingOrHalt(TextFile& file,
                                                                     std::string_view& held) {
  std::string_view line;
  if (text::ReadLineInBuffer(file.reader, line)) return line;
  HoldAsideOrHalt(file, held);
  return ReadLineAcrossBufferOrHalt(file);
}
// The end test once the buffer is used up, and the failed write; apart
// from the inline common cases below, which run once a line.
bool AtEndOfBufferOrHalt(TextFile& file);
[[noreturn]] void HaltOnFailedWrite(const TextFile& file, int error);

inline bool AtEndOrHalt(TextFile& file) {
  if (file.reader.position != file.reader.end) return false;
  return AtEndOfBufferOrHalt(file);
}
// The same, and held (a line read before from file) stays valid: the end
// test may refill the buffer.
inline bool AtEndHoldingOrHalt(TextFile& file, std::string_view& held) {
  if (file.reader.position != file.reader.end) return false;
  HoldAsideOrHalt(file, held);
  return AtEndOfBufferOrHalt(file);
}

void WriteTextOrHalt(TextFile& file, std::string_view text);  // no line end

// text, then its line end.
inline void WriteLineOrHalt(TextFile& file, std::string_view text) {
  if (int error = text::WriteLineTo(file.writer, text)) HaltOnFailedWrite(file, error);
}

// The first prefix_size bytes of prefix_block (text::kPrefixBlock bytes),
// then text and its line end.
inline void WritePrefixedLineOrHalt(TextFile& file, const char* prefix_block,
                                    std::size_t prefix_size, std::string_view text) {
  if (int error = text::WritePrefixedLineTo(file.writer, prefix_block, prefix_size, text)) {
    HaltOnFailedWrite(file, error);
  }
}

// A file written behind (text::WriteBehind) is closed there too, once its
// last buffer is written: a failure of either is reported by a later call
// on the same write behind.
void CloseOrHalt(TextFile& file);

// Large outputs: a file open for writing hands its full buffers over to
// behind, if it has threads, named as the file is.
void WriteBehindFor(TextFile& file, text::WriteBehind& behind);
// Waits until everything handed over to behind is written (and ends its
// threads); a failure there ends the run as the failure of that write or
// close, of that file.
void DrainWriteBehindOrHalt(text::WriteBehind& behind);
void FinishWriteBehindOrHalt(text::WriteBehind& behind);
// How large a pass's input is before it writes behind, and how long its
// lines on average: a thread costs about what writing a few buffers does,
// and a buffer that another core has just written out is filled more
// slowly, which short lines, much work a byte, do not make up for.
inline constexpr std::uint64_t kWriteBehindFrom = 8u << 20;
inline constexpr std::uint64_t kWriteBehindLine = 256;
inline bool IsWorthWritingBehind(std::uint64_t bytes, std::uint64_t lines) {
  return bytes >= kWriteBehindFrom && bytes >= kWriteBehindLine * lines;
}
// Whether a file open for reading, of about lines lines, is worth it (one
// whose size cannot be told is not: its reads report what is wrong).
bool IsWorthWritingBehind(const TextFile& file, std::uint64_t lines);

// Files by name; each ends the run if the operation fails.
void EraseFileOrHalt(std::string_view name);
// The file from takes the place of the file to, which is removed.
void ReplaceFileOrHalt(std::string_view from, std::string_view to);
void ChangeDirectoryOrHalt(std::string_view name);
// Into the directory open on directory, whose name is name.
void ChangeDirectoryOrHalt(const platform::Fd& directory, std::string_view name);

// The file's identity on disk, for telling whether two names are one file.
platform::FileId IdentityOfOrHalt(const TextFile& file);

}  // namespace master
