// Reads a text file line by line by a line rule (text/line_rule.h).
#pragma once

#include <cstddef>
#include <cstdint>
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

struct LineReader {
  const platform::Fd* fd = nullptr;
  LineRule rule = LineRule::kDos;
  std::unique_ptr<char[]> buffer;  // kFileBufferSize bytes, never cleared
  std::size_t position = 0;        // next byte to scan
  std::size_t end = 0;             // text held in the buffer
  bool text_ended = false;         // no text follows what the buffer holds
  std::uint64_t buffer_start = 0;  // bytes read before buffer[0]
  std::uint64_t line_start = 0;    // where the line read last starts, counted alike
  Line spill;                      // a line that reaches past the end of the buffer
  std::uint64_t bytes_read = 0;    // since reading started
  FillWatch watch;
  // Whether the text read so far holds a CR, an LF: looked for once a fill,
  // and only until found, so that a file's line ends can be told apart.
  bool text_has_cr = false;
  bool text_has_lf = false;
  // Read at offsets without moving the descriptor's offset, so that threads
  // read apart parts of one file: where the next read starts.
  bool at_offsets = false;
  std::uint64_t next_offset = 0;
};

// Starts reading fd from its current offset, unwatched; the buffer is kept
// if present.
void StartReading(LineReader& reader, const platform::Fd& fd, LineRule rule = LineRule::kDos);

// Starts reading fd from offset, which must be where a line starts, without
// moving the descriptor's offset; the reader counts bytes (buffer_start,
// line_start) from the file's start.
void StartReadingAt(LineReader& reader, const platform::Fd& fd, std::uint64_t offset,
                    LineRule rule);

// Where the next line starts, counted as line_start is.
inline std::uint64_t NextLineStart(const LineReader& reader) {
  return reader.buffer_start + reader.position;
}

// Reads the next line into line, which stays valid until the next call.
// At the end of the file the line is empty. Returns 0 or an errno value.
int ReadNextLine(LineReader& reader, std::string_view& line);

// Whether no line is left. May read ahead. Returns 0 or an errno value.
int ReaderAtEnd(LineReader& reader, bool& at_end);

}  // namespace text
