// Reading lines, and bytes read back, as every way of sorting does: each
// read that fails ends the program, and says so in its name.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/file.h"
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

// Reads exactly length bytes from offset of the file fd, named name, into
// data, or ends the program: a file shorter than that has shrunk under the
// sort.
inline void ReadExactlyOrFail(const platform::Fd& fd, const std::string& name, std::uint64_t offset,
                              char* data, std::size_t length) {
  while (length > 0) {
    std::size_t got = 0;
    if (int error = platform::ReadAt(fd, offset, data, length, got)) {
      Fail("cannot read " + name, error);
    }
    if (got == 0) Fail("cannot read " + name, EIO);
    data += got;
    offset += got;
    length -= got;
  }
}

}  // namespace zelmsort
