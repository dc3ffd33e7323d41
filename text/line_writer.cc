#include "text/line_writer.h"

#include <algorithm>
#include <cstring>
#include <system_error>
#include <utility>

namespace text {

// One lane's thread: its jobs in order, until the write behind stops.
static void WriteLane(WriteBehind& behind, WriteBehind::Lane& lane) {
  std::unique_lock<std::mutex> lock(behind.mutex);
  for (;;) {
    behind.changed.wait(lock, [&] { return !lane.jobs.empty() || behind.stopping; });
    if (lane.jobs.empty()) return;
    // The first job stays in place (a deque keeps it where it is while
    // others are added behind it) until it is done.
    WriteBehind::Job& job = lane.jobs.front();
    const bool skip = behind.failed;
    lock.unlock();
    int error = 0;
    bool closing = false;
    if (!skip) {
      error = platform::WriteAll(job.fd, job.buffer.get(), job.size);
      if (error == 0 && job.close.value >= 0) {
        closing = true;
        error = platform::CloseFile(job.close);
      }
    }
    lock.lock();
    if (error != 0 && !behind.failed) {
      behind.failed = true;
      behind.error = error;
      behind.failed_closing = closing;
      behind.failed_name = job.name;
    }
    behind.spare.push_back(std::move(job.buffer));
    // A descriptor not closed here (after a failure) closes with the job.
    lane.jobs.pop_front();
    behind.changed.notify_all();
  }
}

void StartWriteBehind(WriteBehind& behind, unsigned threads) {
  std::lock_guard<std::mutex> lock(behind.mutex);
  for (unsigned i = 0; i < std::min(threads, kMostWriteThreads); ++i) {
    WriteBehind::Lane& lane = behind.lanes.emplace_back();
    try {
      lane.thread = std::thread([&behind, &lane] { WriteLane(behind, lane); });
    } catch (const std::system_error&) {
      behind.lanes.pop_back();
      break;
    }
    for (int b = 0; b < 2; ++b) behind.spare.emplace_back(new char[kWriteBufferSize]);
  }
}

// Waits until the lanes (all, or the one given) have written everything
// handed over to them; the lock is held.
static void WaitForLanes(WriteBehind& behind, std::unique_lock<std::mutex>& lock,
                         const WriteBehind::Lane* only = nullptr) {
  behind.changed.wait(lock, [&] {
    for (const WriteBehind::Lane& lane : behind.lanes) {
      if ((only == nullptr || only == &lane) && !lane.jobs.empty()) return false;
    }
    return true;
  });
}

int DrainWriteBehind(WriteBehind& behind) {
  std::unique_lock<std::mutex> lock(behind.mutex);
  WaitForLanes(behind, lock);
  return behind.failed ? behind.error : 0;
}

int FinishWriteBehind(WriteBehind& behind) {
  {
    std::unique_lock<std::mutex> lock(behind.mutex);
    WaitForLanes(behind, lock);
    behind.stopping = true;
    behind.changed.notify_all();
  }
  for (WriteBehind::Lane& lane : behind.lanes) {
    if (lane.thread.joinable()) lane.thread.join();
  }
  return behind.failed ? behind.error : 0;
}

WriteBehind::~WriteBehind() { FinishWriteBehind(*this); }

void WriteBehindFor(LineWriter& writer, WriteBehind& behind, std::string_view name) {
  if (behind.lanes.empty() || writer.at_offsets || !writer.own ||
      writer.buffer != writer.own.get()) {
    return;
  }
  writer.behind = &behind;
  writer.lane = behind.next_lane++ % behind.lanes.size();
  writer.name = name;
}

// Hands what the writer holds over to its lane, with close if it holds a
// descriptor, in exchange for a spare buffer.
static int HandOver(LineWriter& writer, platform::Fd&& close) {
  WriteBehind& behind = *writer.behind;
  std::unique_lock<std::mutex> lock(behind.mutex);
  behind.changed.wait(lock, [&] { return !behind.spare.empty() || behind.failed; });
  if (behind.failed) return behind.error;
  WriteBehind::Job job;
  job.fd = writer.fd->value;  // before close is taken: it may be the writer's descriptor
  job.buffer = std::move(writer.own);
  job.size = writer.used;
  job.close = std::move(close);
  job.name = writer.name;
  writer.own = std::move(behind.spare.back());
  behind.spare.pop_back();
  behind.lanes[writer.lane].jobs.push_back(std::move(job));
  behind.changed.notify_all();
  writer.buffer = writer.own.get();
  writer.used = 0;
  return 0;
}

int HandOverClose(LineWriter& writer, platform::Fd&& close) {
  if (writer.behind == nullptr) {
    // close may be what the writer writes to.
    const int error = FlushWriter(writer);
    platform::Fd fd = std::move(close);
    if (error != 0) return error;
    return platform::CloseFile(fd);
  }
  const int error = HandOver(writer, std::move(close));
  writer.behind = nullptr;
  return error;
}

// Waits until the writer's lane has written all it was handed.
static int WaitForLane(LineWriter& writer) {
  WriteBehind& behind = *writer.behind;
  std::unique_lock<std::mutex> lock(behind.mutex);
  WaitForLanes(behind, lock, &behind.lanes[writer.lane]);
  return behind.failed ? behind.error : 0;
}

void StartWriting(LineWriter& writer, const platform::Fd& fd, LineRule rule) {
  if (!writer.own) writer.own.reset(new char[kWriteBufferSize]);
  StartWritingThrough(writer, fd, writer.own.get(), kWriteBufferSize, rule);
}

void StartWritingThrough(LineWriter& writer, const platform::Fd& fd, char* buffer,
                         std::size_t capacity, LineRule rule) {
  writer.behind = nullptr;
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

// Makes room: writes out, or hands over, what the buffer holds.
static int Spill(LineWriter& writer) {
  if (writer.used == 0) return 0;
  if (writer.behind != nullptr) return HandOver(writer, platform::Fd());
  int error = Put(writer, writer.buffer, writer.used);
  writer.used = 0;
  return error;
}

int FlushWriter(LineWriter& writer) {
  if (int error = Spill(writer)) return error;
  return writer.behind != nullptr ? WaitForLane(writer) : 0;
}

int WriteBytes(LineWriter& writer, std::string_view bytes) {
  if (bytes.size() > writer.capacity - writer.used) {
    if (bytes.size() >= writer.capacity) {
      // Written at once, after all that came before it.
      if (int error = FlushWriter(writer)) return error;
      return Put(writer, bytes.data(), bytes.size());
    }
    if (int error = Spill(writer)) return error;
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

// Only the last byte matters, so a line written in pieces passes its final non-empty piece.
int WriteLineEnd(LineWriter& writer, std::string_view line_tail) {
  return WriteBytes(writer, LineEndFor(writer.rule, line_tail));
}

int RoomIn(LineWriter& writer, char*& at, std::size_t& room) {
  if (writer.used == writer.capacity) {
    if (int error = Spill(writer)) return error;
  }
  at = writer.buffer + writer.used;
  room = writer.capacity - writer.used;
  return 0;
}

// Call after placing bytes at RoomIn's pointer, never more than its room, or capacity - used wraps
// around.
void Filled(LineWriter& writer, std::size_t bytes) { writer.used += bytes; }

}  // namespace text
