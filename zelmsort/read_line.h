// Reading the input line by line, as every way of sorting does.
#pragma once

#include <string>
#include <string_view>

#include "text/line_reader.h"
#include "zelmsort/done.h"

namespace zelmsort {

// The next line of the file at path, read as NextLineOrFail does, when it is
// not whole in the reader's buffer: out of the way of the common case.
[[gnu::noinline]] inline bool NextLineAcrossBufferOrFail(text::LineReader& reader,
                                                         const std::string& path,
                                                         std::string_view& line) {
  bool at_end = false;
  if (int error = text::ReaderAtEnd(reader, at_end)) Fail("cannot read " + path, error);
  if (at_end) return false;
  if (int error = text::ReadNextLine(reader, line)) Fail("cannot read " + path, error);
  return true;
}

// Reads the next line of the file at path into line; false at its end. A
// failed read ends the program. A line whole in the buffer, the common
// case, costs no call.
[[gnu::always_inline]] inline bool NextLineOrFail(text::LineReader& reader, const std::string& path,
                                                  std::string_view& line) {
  return text::ReadLineInBuffer(reader, line) || NextLineAcrossBufferOrFail(reader, path, line);
}

}  // namespace zelmsort
