#include "text/line_writer.h"

#include <cstring>

namespace text {

void StartWriting(LineWriter& writer, const platform::Fd& fd, LineRule rule) {
  if (!writer.own) writer.own.reset(new char[kWriteBufferSize]);
  StartWritingThrough(writer, fd, writer.own.get(), kWriteBufferSize, rule);
}

void StartWritingThrough(LineWriter& writer, const platform::Fd& fd, char* buffer,
                         std::size_t capacity, LineRule rule) {
  writer.fd = &fd;
  writer.rule = rule;
  writer.buffer = buffer;
  writer.capacity = capacity;
  writer.used = 0;
  writer.at_offsets = false;
  writer.next_offset = 0;
}

void StartWritingAt(LineWriter& writer, const platform::Fd& fd, std::uint64_t offset,
                    LineRule rule) {
  StartWriting(writer, fd, rule);
  writer.at_offsets = true;
  writer.next_offset = offset;
}

static int Put(LineWriter& writer, const char* data, std::size_t size) {
  if (!writer.at_offsets) return platform::WriteAll(*writer.fd, data, size);
  const int error = platform::WriteAllAt(*writer.fd, writer.next_offset, data, size);
  writer.next_offset += size;
  return error;
}

int FlushWriter(LineWriter& writer) {
  if (writer.used == 0) return 0;
  int error = Put(writer, writer.buffer, writer.used);
  writer.used = 0;
  return error;
}

int WriteBytes(LineWriter& writer, std::string_view bytes) {
  if (bytes.size() > writer.capacity - writer.used) {
    if (int error = FlushWriter(writer)) return error;
    if (bytes.size() >= writer.capacity) {
      return Put(writer, bytes.data(), bytes.size());
    }
  }
  // An empty view may have no data at all: memcpy must not see it.
  if (!bytes.empty()) std::memcpy(writer.buffer + writer.used, bytes.data(), bytes.size());
  writer.used += bytes.size();
  return 0;
}

int WriteLongLineTo(LineWriter& writer, std::string_view text) {
  if (int error = WriteBytes(writer, text)) return error;
  return WriteLineEnd(writer, text);
}

int WritePrefixedLongLineTo(LineWriter& writer, std::string_view prefix, std::string_view text) {
  if (int error = WriteBytes(writer, prefix)) return error;
  return WriteLongLineTo(writer, text);
}

int WriteLineEnd(LineWriter& writer, std::string_view line_tail) {
  return WriteBytes(writer, LineEndFor(writer.rule, line_tail));
}

int RoomIn(LineWriter& writer, char*& at, std::size_t& room) {
  if (writer.used == writer.capacity) {
    if (int error = FlushWriter(writer)) return error;
  }
  at = writer.buffer + writer.used;
  room = writer.capacity - writer.used;
  return 0;
}

void Filled(LineWriter& writer, std::size_t bytes) { writer.used += bytes; }

}  // namespace text
