#include "text/line_writer.h"

#include <cstring>

#include "text/line.h"
#include "text/line_reader.h"

namespace text {

void StartWriting(LineWriter& writer, const platform::Fd& fd) {
  writer.fd = &fd;
  if (writer.buffer.size() != kFileBufferSize) writer.buffer.resize(kFileBufferSize);
  writer.used = 0;
}

int FlushWriter(LineWriter& writer) {
  if (writer.used == 0) return 0;
  int error = platform::WriteAll(*writer.fd, writer.buffer.data(), writer.used);
  writer.used = 0;
  return error;
}

int WriteBytes(LineWriter& writer, std::string_view bytes) {
  if (bytes.size() > writer.buffer.size() - writer.used) {
    if (int error = FlushWriter(writer)) return error;
    if (bytes.size() >= writer.buffer.size()) {
      return platform::WriteAll(*writer.fd, bytes.data(), bytes.size());
    }
  }
  std::memcpy(writer.buffer.data() + writer.used, bytes.data(), bytes.size());
  writer.used += bytes.size();
  return 0;
}

int WriteLineTo(LineWriter& writer, std::string_view text) {
  if (int error = WriteBytes(writer, text)) return error;
  return WriteBytes(writer, kLineEnd);
}

}  // namespace text
