// The two passes of the sorts by range, which need no merge: threads each
// read a part of the input of their own (cut at line ends) and put each
// line in the temporary file of its range, taking room in the file as they
// write; then threads each take the next range, read it back whole, put
// its lines in order and write them where the range starts in the result,
// the bytes of the ranges before it. A range's file goes as soon as the
// range is written, whole: the space of the ranges goes back in large
// pieces, not a little after every read as a merge's runs do.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/memory.h"
#include "text/line_reader.h"
#include "text/line_writer.h"
#include "zelmsort/input_parts.h"
#include "zelmsort/read_line.h"
#include "zelmsort/sort_job.h"
#include "zelmsort/temp_files.h"
#include "zelmsort/threads.h"

namespace zelmsort {

// A line in a range's file: its length, seven bits a byte from the lowest
// (a line of less than 128 bytes takes one), the highest bit of each byte
// but the last set, then its bytes: reading it back needs no line rule,
// and the ranges take no more room than the input with its line ends.
inline constexpr std::size_t kMostLengthBytes = 5;

inline std::size_t LengthBytes(std::size_t length) {
  std::size_t bytes = 1;
  while (length >= 0x80) {
    length >>= 7;
    ++bytes;
  }
  return bytes;
}

// Writes length at at; returns the bytes written.
inline std::size_t PutLength(char* at, std::size_t length) {
  std::size_t bytes = 0;
  while (length >= 0x80) {
    at[bytes++] = static_cast<char>(0x80 | (length & 0x7F));
    length >>= 7;
  }
  at[bytes++] = static_cast<char>(length);
  return bytes;
}

// Reads the length at at; returns the bytes read.
inline std::size_t GetLength(const char* at, std::uint32_t& length) {
  std::size_t bytes = 0;
  std::uint32_t value = 0;
  for (unsigned shift = 0;; shift += 7) {
    const auto byte = static_cast<unsigned char>(at[bytes++]);
    value |= static_cast<std::uint32_t>(byte & 0x7F) << shift;
    if ((byte & 0x80) == 0) break;
  }
  length = value;
  return bytes;
}

// Bytes a thread goes through between two counts of the shared work.
inline constexpr std::uint64_t kRangeCountStep = 1024 * 1024;

// What the first pass finds of a range.
struct RangeCount {
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;                  // in its file, lengths included
  std::uint64_t written = 0;                // in the result, line ends included
  std::uint64_t folds = 0;                  // room for the folded keys of its lines
  std::uint64_t least = ~std::uint64_t{0};  // of its lines' numbers
  std::uint64_t most = 0;

  void Add(const RangeCount& other);
};

struct RangeFile {
  TempFile file;
  std::atomic<std::uint64_t> size{0};  // bytes taken in it by the threads
  RangeCount count;
  std::uint64_t result_offset = 0;  // where its lines start in the result
};

// What the threads of both passes share.
struct RangeSpread {
  SortJob& job;
  std::vector<RangeFile> files{};
  std::vector<std::uint64_t> starts{};  // of the threads' parts of the input
  std::atomic<bool> given_up{false};
  SharedWork work{};
};

// Where a line goes, and what it adds to its range's count.
struct LinePlace {
  std::size_t range = 0;
  std::uint64_t number = 0;
  std::uint64_t folds = 0;
};

// The sort is given up: every thread stops at its next line or range.
inline void GiveUp(RangeSpread& spread) { spread.given_up.store(true, std::memory_order_relaxed); }
// Looked at for every line: inline.
inline bool GivenUp(const RangeSpread& spread) {
  return spread.given_up.load(std::memory_order_relaxed);
}

// Creates count range files; on this thread, before the threads start,
// so that a named one is registered before another thread can take an
// ending signal.
void CreateRangeFilesOrFail(RangeSpread& spread, std::size_t count);

// What a thread's buffer for each of count ranges holds, out of half the
// budget shared by threads threads.
std::size_t RangePiece(std::size_t budget, unsigned threads, std::size_t count);

// How many threads spread the input: each takes a few MiB at least.
unsigned SpreadersFor(const SortJob& job);

// Maps size bytes into block, or ends the program: mapped memory goes back
// to the system when it is unmapped, where freed memory of the heap of a
// thread may stay, a pass's buffers beside the next pass's blocks.
void MapOrFail(const SortJob& job, platform::MemoryBlock& block, std::size_t size);

// Takes room for size bytes in the range's file and writes data there.
void WriteToRangeOrFail(const SortJob& job, RangeFile& range, const char* data, std::size_t size);
// The same for a line too long for a buffer: its length and bytes together.
void WriteLineToRangeOrFail(const SortJob& job, RangeFile& range, std::string_view line);

// Where the text of the part ends early (a Ctrl-Z before its end): the
// lines of later parts would be mixed with the earlier ones in the ranges.
void PartEndedEarly(RangeSpread& spread, unsigned part);

// Merges the threads' counts into the ranges and sets where each range
// starts in the result; returns the lines.
std::uint64_t CountRanges(RangeSpread& spread, const std::vector<std::vector<RangeCount>>& counts);

// What a thread of the first pass holds of each range until it writes it
// out: a buffer of piece bytes each, and how many of them it holds.
struct RangeBuffers {
  platform::MemoryBlock block;
  std::size_t piece = 0;
  std::vector<std::size_t> held;
};

void StartRangeBuffersOrFail(const RangeSpread& spread, RangeBuffers& buffers, std::size_t piece);

// Counts the line, to go where where says, in the counts of its range.
inline void CountLine(const SortJob& job, std::vector<RangeCount>& counts, std::string_view line,
                      const LinePlace& where) {
  RangeCount& count = counts[where.range];
  ++count.lines;
  count.bytes += LengthBytes(line.size()) + line.size();
  count.written += text::WrittenSize(job.rule, line);
  count.folds += where.folds;
  count.least = std::min(count.least, where.number);
  count.most = std::max(count.most, where.number);
}

// Puts line, behind its length, in the buffer of range, which goes out to
// the range's file first if the line does not fit; a line larger than the
// buffer goes out alone.
inline void PutInRangeOrFail(RangeSpread& spread, RangeBuffers& buffers, std::size_t range,
                             std::string_view line) {
  const std::size_t record = LengthBytes(line.size()) + line.size();
  std::size_t& in_buffer = buffers.held[range];
  char* const buffer = buffers.block.data + range * buffers.piece;
  if (record > buffers.piece - in_buffer) {
    WriteToRangeOrFail(spread.job, spread.files[range], buffer, in_buffer);
    in_buffer = 0;
    if (record > buffers.piece) {
      WriteLineToRangeOrFail(spread.job, spread.files[range], line);
      return;
    }
  }
  const std::size_t length_bytes = PutLength(buffer + in_buffer, line.size());
  if (!line.empty()) std::memcpy(buffer + in_buffer + length_bytes, line.data(), line.size());
  in_buffer += record;
}

// Writes what the buffers hold out to the ranges' files.
void FlushRangesOrFail(RangeSpread& spread, RangeBuffers& buffers);

// The first pass, on one thread of several: each line of its part of the
// input to the file of its range, through a buffer of piece bytes for each
// range. place(line, where) says where a line goes; false gives the sort up.
template <typename Place>
void SpreadPart(RangeSpread& spread, unsigned part, std::size_t piece,
                std::vector<RangeCount>& counts, Place&& place) {
  SortJob& job = spread.job;
  RangeBuffers buffers;
  StartRangeBuffersOrFail(spread, buffers, piece);
  counts.assign(spread.files.size(), RangeCount{});
  const std::uint64_t end =
      part + 1 < spread.starts.size() ? spread.starts[part + 1] : ~std::uint64_t{0};
  const bool teller = part == 0;
  text::LineReader reader;
  text::StartReadingAt(reader, job.input, spread.starts[part], job.rule);
  std::uint64_t uncounted = 0;
  std::string_view line;
  while (text::NextLineStart(reader) < end && !GivenUp(spread)) {
    if (!NextLineOrFail(reader, job.path, line)) {
      PartEndedEarly(spread, part);
      break;
    }
    LinePlace where;
    if (line.size() > kMostHeldBytes || !place(line, where)) {
      GiveUp(spread);
      break;
    }
    // Read and written now, read and written again when it is placed
    // (counted there); with a line end of one byte, the rest of the line
    // ends made up once the pass is done.
    uncounted += 2 * (line.size() + 1);
    if (uncounted >= kRangeCountStep) {
      CountSharedWork(spread.work, uncounted, teller);
      uncounted = 0;
    }
    CountLine(job, counts, line, where);
    PutInRangeOrFail(spread, buffers, where.range, line);
  }
  CountSharedWork(spread.work, uncounted, teller);
  FlushRangesOrFail(spread, buffers);
}

// The first pass on spreaders threads, place_for(part) making each part's
// place; returns the lines, or 0 with the sort given up.
template <typename PlaceFor>
std::uint64_t SpreadInput(RangeSpread& spread, unsigned spreaders, std::size_t piece,
                          PlaceFor&& place_for) {
  spread.starts = PartStartsOrFail(spread.job, spreaders);
  std::vector<std::vector<RangeCount>> counts(spreaders);
  RunShares(spreaders,
            [&](unsigned part) { SpreadPart(spread, part, piece, counts[part], place_for(part)); });
  TellSharedWork(spread.work);
  if (GivenUp(spread)) return 0;
  const std::uint64_t lines = CountRanges(spread, counts);
  CountSharedWork(spread.work, 2 * lines * (LineEndBytes(spread.job) - 1), true);
  return lines;
}

// Reads the whole range file into data.
void ReadRangeOrFail(const SortJob& job, const RangeFile& range, char* data);

// The second pass, on threads threads: each takes its share of the
// ranges, and place(thread, range, block) writes each through a block of
// block_size bytes of the thread's own; false gives the sort up. The blocks
// are mapped first, not as each thread takes its first range: the same
// calls whichever threads take the ranges. Each range's file is removed
// once it is written.
void PlaceRanges(RangeSpread& spread, unsigned threads, std::size_t block_size,
                 const std::function<bool(unsigned thread, RangeFile& range, char* block)>& place);

// Starts writer on the result from where the range starts in it, through
// capacity bytes at buffer.
void StartWritingRange(text::LineWriter& writer, const SortJob& job, const RangeFile& range,
                       char* buffer, std::size_t capacity);

}  // namespace zelmsort
