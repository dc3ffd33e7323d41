// Writes a text file through a large buffer, its own or the caller's; every
// line ends by a line rule (text/line_rule.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "platform/file.h"
#include "text/line_rule.h"

namespace text {

// Fewer, larger writes: a pass writes its whole output in a few calls.
inline constexpr std::size_t kWriteBufferSize = 1024 * 1024;

struct LineWriter {
  const platform::Fd* fd = nullptr;
  LineRule rule = LineRule::kDos;
  std::unique_ptr<char[]> own;  // kWriteBufferSize bytes, when the buffer is its own
  char* buffer = nullptr;
  std::size_t capacity = 0;
  std::size_t used = 0;
  // Written at offsets without moving the descriptor's offset, so that
  // threads write apart parts of one file: where the next write goes.
  bool at_offsets = false;
  std::uint64_t next_offset = 0;
};

// Writes through a buffer of the writer's own, kept if present.
void StartWriting(LineWriter& writer, const platform::Fd& fd, LineRule rule = LineRule::kDos);
// Writes through a buffer of the writer's own from offset on, without moving
// the descriptor's offset.
void StartWritingAt(LineWriter& writer, const platform::Fd& fd, std::uint64_t offset,
                    LineRule rule);
// Writes through the caller's buffer of capacity bytes, at least a line
// end's, which must outlive the writing.
void StartWritingThrough(LineWriter& writer, const platform::Fd& fd, char* buffer,
                         std::size_t capacity, LineRule rule = LineRule::kDos);

// Each returns 0 or an errno value.
int WriteBytes(LineWriter& writer, std::string_view bytes);
// The line that does not fit the buffer's room.
int WriteLongLineTo(LineWriter& writer, std::string_view text);
// text, then its line end. The common case, a line that fits, is one copy
// and one check, inline: it runs once a line.
inline int WriteLineTo(LineWriter& writer, std::string_view text) {
  if (WrittenSize(writer.rule, text) <= writer.capacity - writer.used) {
    writer.used += PutLine(writer.rule, text, writer.buffer + writer.used);
    return 0;
  }
  return WriteLongLineTo(writer, text);
}
// A prefix of a line (a number, say) is copied as one block of this many
// bytes, whatever its own size: a copy of known size, no call.
inline constexpr std::size_t kPrefixBlock = 32;
// The prefixed line that does not fit the buffer's room.
int WritePrefixedLongLineTo(LineWriter& writer, std::string_view prefix, std::string_view text);
// The first prefix_size bytes of prefix_block (kPrefixBlock bytes, at most
// that many of them the prefix), then text and its line end: one check and
// one copy of the text, inline, for the line that fits.
inline int WritePrefixedLineTo(LineWriter& writer, const char* prefix_block,
                               std::size_t prefix_size, std::string_view text) {
  if (kPrefixBlock + WrittenSize(writer.rule, text) <= writer.capacity - writer.used) {
    char* const out = writer.buffer + writer.used;
    std::memcpy(out, prefix_block, kPrefixBlock);
    writer.used += prefix_size + PutLine(writer.rule, text, out + prefix_size);
    return 0;
  }
  return WritePrefixedLongLineTo(writer, std::string_view(prefix_block, prefix_size), text);
}
// The line end alone, for a line whose text went in by parts; line_tail is
// the line's last bytes (any of them, none for an empty line).
int WriteLineEnd(LineWriter& writer, std::string_view line_tail);
int FlushWriter(LineWriter& writer);

// Free room in the buffer, writing out what it holds if it is full: the
// caller fills room bytes from at, a part of them, and says how many with
// Filled.
int RoomIn(LineWriter& writer, char*& at, std::size_t& room);
void Filled(LineWriter& writer, std::size_t bytes);

}  // namespace text
