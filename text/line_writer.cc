#include "text/line_writer.h"

#include <cstring>

#include "text/line.h"

namespace text {

void StartWriting(LineWriter& writer, const platform::Fd& fd) {
  writer.fd = &fd;
  if (!writer.buffer) writer.buffer.reset(new char[kWriteBufferSize]);
  writer.used = 0;
}

int FlushWriter(LineWriter& writer) {
  if (writer.used == 0) return 0;
  int error = platform::WriteAll(*writer.fd, writer.buffer.get(), writer.used);
  writer.used = 0;
  return error;
}

int WriteBytes(LineWriter& writer, std::string_view bytes) {
  if (bytes.size() > kWriteBufferSize - writer.used) {
    if (int error = FlushWriter(writer)) return error;
    if (bytes.size() >= kWriteBufferSize) {
      return platform::WriteAll(*writer.fd, bytes.data(), bytes.size());
    }
  }
  // An empty view may have no data at all: memcpy must not see it.
  if (!bytes.empty()) std::memcpy(writer.buffer.get() + writer.used, bytes.data(), bytes.size());
  writer.used += bytes.size();
  return 0;
}

int WriteLineTo(LineWriter& writer, std::string_view text) {
  // The common case, a line that fits, is one copy and one check.
  if (text.size() + kLineEnd.size() <= kWriteBufferSize - writer.used) {
    char* at = writer.buffer.get() + writer.used;
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    std::memcpy(at + text.size(), kLineEnd.data(), kLineEnd.size());
    writer.used += text.size() + kLineEnd.size();
    return 0;
  }
  if (int error = WriteBytes(writer, text)) return error;
  return WriteBytes(writer, kLineEnd);
}

}  // namespace text
