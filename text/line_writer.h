// Writes a text file through a large buffer, its own or the caller's; every
// line ends by a line rule (text/line_rule.h).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/file.h"
#include "text/line_rule.h"

namespace text {

// Fewer, larger writes: a pass writes its whole output in a few calls.
inline constexpr std::size_t kWriteBufferSize = 1024 * 1024;

// Writes that writers hand over, made on threads of their own while the
// writers fill their next buffers: each writer's in the order handed over,
// on the one thread it is given. Worth it for a large output only: a thread
// costs about what writing a few buffers does. After the first failure
// nothing more is written, and every writer handing over is told so.
struct WriteBehind {
  struct Job {
    int fd = -1;
    std::unique_ptr<char[]> buffer;  // kWriteBufferSize bytes, size of them written
    std::size_t size = 0;
    platform::Fd close;  // closed once written, if it holds a descriptor
    std::string name;    // of the file, for a failure
  };
  struct Lane {
    std::thread thread;
    std::deque<Job> jobs;  // the first one is under way
  };
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<Lane> lanes;
  std::size_t next_lane = 0;                   // the lane the next writer is given
  std::vector<std::unique_ptr<char[]>> spare;  // buffers writers take in exchange
  bool stopping = false;
  // The first failure: its errno value, whether it was the close, the file.
  bool failed = false;
  int error = 0;
  bool failed_closing = false;
  std::string failed_name;

  WriteBehind() = default;
  WriteBehind(const WriteBehind&) = delete;
  WriteBehind& operator=(const WriteBehind&) = delete;
  ~WriteBehind();  // what was handed over is written first
};

// Starts threads threads (at most kMostWriteThreads), each with two buffers
// to trade: as many as the system gives; with none, writers attached write
// as they would without.
inline constexpr unsigned kMostWriteThreads = 4;
void StartWriteBehind(WriteBehind& behind, unsigned threads);
// Waits until everything handed over is written. Returns 0, or the first
// failure's errno value (the rest in behind).
int DrainWriteBehind(WriteBehind& behind);
// Drains, and ends the threads.
int FinishWriteBehind(WriteBehind& behind);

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
  // Full buffers are handed over to behind (on its thread lane), where one
  // is attached; name is the file's.
  WriteBehind* behind = nullptr;
  std::size_t lane = 0;
  std::string name;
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

// Hands the writer's full buffers over to behind from now on, if it has a
// thread; the writer must have a buffer of its own and write at the
// descriptor's offset. name is the file's.
void WriteBehindFor(LineWriter& writer, WriteBehind& behind, std::string_view name);
// What the writer holds is handed over with close, which is closed once it
// is written (at once by a writer that does not write behind); the writer
// keeps a buffer for another file. Returns 0 or the errno value of a
// failure (behind, of this file or another).
int HandOverClose(LineWriter& writer, platform::Fd&& close);

// Each returns 0 or an errno value; for a writer that writes behind, that
// of the first failure behind, which may be of another file.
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
// Writes out what the buffer holds; for a writer that writes behind, it
// returns once all it handed over is written.
int FlushWriter(LineWriter& writer);

// Free room in the buffer, writing out what it holds if it is full: the
// caller fills room bytes from at, a part of them, and says how many with
// Filled.
int RoomIn(LineWriter& writer, char*& at, std::size_t& room);
void Filled(LineWriter& writer, std::size_t bytes);

}  // namespace text
