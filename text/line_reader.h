// Reads a text file line by line by the DOS text rules: CR LF or a lone CR
// ends a line, LF is data, and the first Ctrl-Z ends the file.
#pragma once

#include <cstddef>
#include <string_view>
#include <memory>

#include "platform/file.h"
#include "text/line.h"

namespace text {

// Reads from the page cache slow down sharply above about 128 KiB a call.
inline constexpr std::size_t kFileBufferSize = 64 * 1024;

struct LineReader {
  const platform::Fd* fd = nullptr;
  std::unique_ptr<char[]> buffer;  // kFileBufferSize bytes, never cleared
  std::size_t position = 0;  // next byte to read
  std::size_t end = 0;       // bytes held in the buffer
  std::size_t ctrl_z = 0;    // the first Ctrl-Z held, or end: looked for once a fill
  bool data_ended = false;   // the file has no more bytes
  bool stopped = false;      // a Ctrl-Z stands at position: nothing after it counts
  Line spill;                // a line that reaches past the end of the buffer
};

// Starts reading fd from its current offset; the buffer is kept if present.
void StartReading(LineReader& reader, const platform::Fd& fd);

// Reads the next line into line, which stays valid until the next call.
// At the end of the file the line is empty. Returns 0 or an errno value.
int ReadNextLine(LineReader& reader, std::string_view& line);

// Whether no line is left: no byte remains or the next byte is Ctrl-Z.
// May read ahead. Returns 0 or an errno value.
int ReaderAtEnd(LineReader& reader, bool& at_end);

}  // namespace text
