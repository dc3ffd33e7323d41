// Reads a text file line by line by a line rule (text/line_rule.h).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>

#include "platform/file.h"
#include "text/line.h"
#include "text/line_rule.h"

namespace text {

// Reads from the page cache slow down sharply above about 128 KiB a call.
inline constexpr std::size_t kFileBufferSize = 64 * 1024;

// Told the bytes read so far after every fill of the buffer: a long pass
// learns how far it is at no cost per line.
struct FillWatch {
  void (*filled)(void* context, std::uint64_t bytes_read) = nullptr;
  void* context = nullptr;
};

// Reading at offsets with no end: as far as the file goes.
inline constexpr std::uint64_t kNoStopOffset = std::numeric_limits<std::uint64_t>::max();

struct LineReader {
  const platform::Fd* fd = nullptr;
  LineRule rule = LineRule::kDos;
  // The reader's own buffer, kFileBufferSize bytes and a block of kEndBlock
  // more, when it reads through its own.
  std::unique_ptr<char[]> buffer;
  // What it reads through, its own or the caller's: capacity bytes and a
  // block of kEndBlock more. The line ends are looked for a block at a
  // time, past the text's end too: the block after the text is cleared
  // at every fill.
  char* data = nullptr;
  std::size_t capacity = kFileBufferSize;
  std::size_t position = 0;  // next byte to scan
  std::size_t end = 0;       // text held in the buffer
  // The bytes that may end a line (EndByteBits) in the block of the buffer
  // from ends_base on, a multiple of kEndBlock, those before position
  // cleared: each line's end is the lowest bit, or in a block after it.
  std::size_t ends_base = 0;
  std::uint64_t ends = 0;
  bool text_ended = false;         // no text follows what the buffer holds
  std::uint64_t buffer_start = 0;  // bytes read before buffer[0]
  std::uint64_t line_start = 0;    // where the line read last starts, counted alike
  Line spill;                      // a line that reaches past the end of the buffer
  Line held;                       // a line held across a refill (ReadNextLineHolding)
  std::uint64_t bytes_read = 0;    // since reading started
  FillWatch watch;
  // Whether the text read so far holds a CR, an LF: looked for once a fill,
  // and only until found, so that a file's line ends can be told apart.
  bool text_has_cr = false;
  bool text_has_lf = false;
  // Read at offsets without moving the descriptor's offset, so that threads
  // read apart parts of one file: where the next read starts, and where the
  // text ends, if the reader is told.
  bool at_offsets = false;
  std::uint64_t next_offset = 0;
  std::uint64_t stop_offset = kNoStopOffset;
};

// Starts reading fd from its current offset, unwatched; the buffer is kept
// if present.
void StartReading(LineReader& reader, const platform::Fd& fd, LineRule rule = LineRule::kDos);

// Starts reading fd from offset, which must be where a line starts, without
// moving the descriptor's offset; the reader counts bytes (buffer_start,
// line_start) from the file's start.
void StartReadingAt(LineReader& reader, const platform::Fd& fd, std::uint64_t offset,
                    LineRule rule);

// Starts reading fd as StartReadingAt does, from offset up to stop (where a
// line starts too), through the caller's buffer of capacity bytes and
// kEndBlock more, which must outlive the reading; the reader's own buffer
// is kept if present. A file that ends before stop is a failed read (EIO).
void StartReadingThrough(LineReader& reader, const platform::Fd& fd, char* buffer,
                         std::size_t capacity, std::uint64_t offset, std::uint64_t stop,
                         LineRule rule);

// Where the next line starts, counted as line_start is.
inline std::uint64_t NextLineStart(const LineReader& reader) {
  return reader.buffer_start + reader.position;
}

// The next line, if its end is in the buffer: no call and no copy, the
// common case, inline. False, nothing read, when the buffer must be
// refilled first (or the text has ended).
[[gnu::always_inline]] inline bool ReadLineInBuffer(LineReader& reader, std::string_view& line) {
  while (reader.ends == 0) {
    const std::size_t next = reader.ends_base + kEndBlock;
    if (next >= reader.end) return false;
    reader.ends_base = next;
    reader.ends = EndByteBits(reader.rule, reader.data + next);
  }
  const std::size_t at = reader.ends_base + static_cast<std::size_t>(std::countr_zero(reader.ends));
  if (at >= reader.end) return false;
  const char* const start = reader.data + reader.position;
  const LineScan scan = EndAt(reader.rule, std::string_view(start, reader.end - reader.position),
                              at - reader.position, reader.text_ended);
  if (scan.what != Scanned::kLine) return false;
  reader.ends &= reader.ends - 1;
  reader.line_start = reader.buffer_start + reader.position;
  reader.position += scan.consumed;
  line = std::string_view(start, scan.length);
  return true;
}

// The next line whatever it takes: refills, and a line longer than the
// buffer's room gathered in spill.
int ReadLineAcrossBuffer(LineReader& reader, std::string_view& line);

// Copies held to the reader's own room for it, unless it is there already.
void HoldAside(LineReader& reader, std::string_view& held);

// Reads the next line into line, which stays valid until the next call.
// At the end of the file the line is empty. Returns 0 or an errno value.
inline int ReadNextLine(LineReader& reader, std::string_view& line) {
  if (ReadLineInBuffer(reader, line)) return 0;
  return ReadLineAcrossBuffer(reader, line);
}

// Reads the next line as ReadNextLine does, and keeps held (a line read
// before, valid until now) valid until the next call too: should the
// buffer be refilled, held is first copied aside and pointed there. A line
// is copied once a refill, not once a line.
inline int ReadNextLineHolding(LineReader& reader, std::string_view& line, std::string_view& held) {
  if (ReadLineInBuffer(reader, line)) return 0;
  HoldAside(reader, held);
  return ReadLineAcrossBuffer(reader, line);
}

// Whether no line is left. May read ahead. Returns 0 or an errno value.
int ReaderAtEnd(LineReader& reader, bool& at_end);

}  // namespace text
