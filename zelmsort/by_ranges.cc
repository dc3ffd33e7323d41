/*
 * Carries lines through range files into the result in two passes, the threads of both sharing one
 * RangeSpread. In the first, each thread gathers lines in buffers of its own and takes room in a
 * range's file through its atomic size, so no lock is needed. CountRanges then joins the threads'
 * counts, once they have finished, because the second pass takes file lengths and result offsets
 * from them. Input or output errors go to Fail, while given_up only stops the threads and leaves
 * the caller to sort another way.
 */
#include "zelmsort/by_ranges.h"

#include <cerrno>

#include "zelmsort/done.h"

namespace zelmsort {

namespace {

// Bytes of input a thread spreads at least for each line a thread sorts at
// least, as the fillers of runs do.
constexpr std::uint64_t kBytesPerLeastLine = 64;
// What a thread's buffer for a range holds at least and at most.
constexpr std::size_t kLeastPiece = 256;
constexpr std::size_t kMostPiece = 64 * 1024;

}  // namespace

// A thread that saw no line of the range changes nothing here: its least is still all ones and its
// most 0.
void RangeCount::Add(const RangeCount& other) {
  lines += other.lines;
  bytes += other.bytes;
  written += other.written;
  folds += other.folds;
  least = std::min(least, other.least);
  most = std::max(most, other.most);
}

void CreateRangeFilesOrFail(RangeSpread& spread, std::size_t count) {
  // Made at its full size at once: a RangeFile holds an atomic and cannot be moved, so the vector
  // cannot grow.
  spread.files = std::vector<RangeFile>(count);
  for (RangeFile& range : spread.files) {
    if (int error = CreateTempFile(spread.job.place, range.file)) {
      Fail("cannot create " + TempFileName(spread.job.place, range.file), error);
    }
  }
}

// For example, 64 MiB for 4 threads and 256 ranges gives 32 MiB / 1024, or 32 KiB a buffer.
std::size_t RangePiece(std::size_t budget, unsigned threads, std::size_t count) {
  return std::clamp<std::size_t>(
      budget / 2 / (std::max(threads, 1u) * std::max<std::size_t>(count, 1)), kLeastPiece,
      kMostPiece);
}

unsigned SpreadersFor(const SortJob& job) {
  return ThreadsWorth(job.input_size, job.least_per_thread * kBytesPerLeastLine, job.threads);
}

void MapOrFail(const SortJob& job, platform::MemoryBlock& block, std::size_t size) {
  if (int error = platform::MapMemory(std::max<std::size_t>(size, 1), block)) {
    Fail("cannot sort " + job.path, error);
  }
}

void WriteToRangeOrFail(const SortJob& job, RangeFile& range, const char* data, std::size_t size) {
  // Adding and reading the old size in one step gives each thread an extent of its own: after 300
  // bytes are taken at 0, the next writer starts at 300. Lines of different threads thus lie in no
  // fixed order.
  const std::uint64_t at = range.size.fetch_add(size);
  if (int error = platform::WriteAllAt(range.file.fd, at, data, size)) {
    Fail("cannot write " + TempFileName(job.place, range.file), error);
  }
}

void WriteLineToRangeOrFail(const SortJob& job, RangeFile& range, std::string_view line) {
  char length[kMostLengthBytes];
  const std::size_t length_bytes = PutLength(length, line.size());
  // Room for both writes is taken at once, or another thread's bytes could land between the length
  // and its line.
  const std::uint64_t at = range.size.fetch_add(length_bytes + line.size());
  int error = platform::WriteAllAt(range.file.fd, at, length, length_bytes);
  if (error == 0) {
    error = platform::WriteAllAt(range.file.fd, at + length_bytes, line.data(), line.size());
  }
  if (error != 0) Fail("cannot write " + TempFileName(job.place, range.file), error);
}

void StartRangeBuffersOrFail(const RangeSpread& spread, RangeBuffers& buffers, std::size_t piece) {
  MapOrFail(spread.job, buffers.block, piece * spread.files.size());
  buffers.piece = piece;
  buffers.held.assign(spread.files.size(), 0);
}

// The held counts are not reset, so this comes once, as a thread's last step.
void FlushRangesOrFail(RangeSpread& spread, RangeBuffers& buffers) {
  for (std::size_t range = 0; range < spread.files.size(); ++range) {
    if (buffers.held[range] == 0) continue;
    WriteToRangeOrFail(spread.job, spread.files[range], buffers.block.data + range * buffers.piece,
                       buffers.held[range]);
  }
}

void PartEndedEarly(RangeSpread& spread, unsigned part) {
  if (part + 1 < spread.starts.size()) GiveUp(spread);
}

std::uint64_t CountRanges(RangeSpread& spread, const std::vector<std::vector<RangeCount>>& counts) {
  std::uint64_t lines = 0;
  std::uint64_t offset = 0;
  for (std::size_t index = 0; index < spread.files.size(); ++index) {
    RangeFile& range = spread.files[index];
    for (const std::vector<RangeCount>& part : counts) range.count.Add(part[index]);
    // Sums the bytes as written in the result, not those in the file: ranges of 100, 0 and 50
    // bytes start at 0, 100 and 100.
    range.result_offset = offset;
    offset += range.count.written;
    lines += range.count.lines;
  }
  return lines;
}

void ReadRangeOrFail(const SortJob& job, const RangeFile& range, char* data) {
  ReadExactlyOrFail(range.file.fd, TempFileName(job.place, range.file), 0, data,
                    static_cast<std::size_t>(range.count.bytes));
}

void PlaceRanges(RangeSpread& spread, unsigned threads, std::size_t block_size,
                 const std::function<bool(unsigned thread, RangeFile& range, char* block)>& place) {
  std::vector<platform::MemoryBlock> blocks(threads);
  for (platform::MemoryBlock& block : blocks) MapOrFail(spread.job, block, block_size);
  // Each thread takes every threads-th range from its own on, not the next
  // one left: the same calls on each thread however fast the others go.
  RunShares(threads, [&](unsigned thread) {
    // With 3 threads and 8 ranges, thread 1 takes ranges 1, 4 and 7.
    for (std::size_t index = thread; index < spread.files.size(); index += threads) {
      if (GivenUp(spread)) return;
      RangeFile& range = spread.files[index];
      // An empty range skips place, but its file is still removed below.
      if (range.count.lines > 0 && !place(thread, range, blocks[thread].data)) {
        GiveUp(spread);
        return;
      }
      // Its disk space goes back, whole, before the next range is read.
      RemoveTempFile(range.file);
    }
  });
  TellSharedWork(spread.work);
}

void StartWritingRange(text::LineWriter& writer, const SortJob& job, const RangeFile& range,
                       char* buffer, std::size_t capacity) {
  text::StartWritingThrough(writer, job.output.fd, buffer, capacity, job.rule);
  // Written where the range starts, without moving the descriptor's offset.
  writer.at_offsets = true;
  // The threads share the output's descriptor, so each writer needs its own position.
  writer.next_offset = range.result_offset;
}

}  // namespace zelmsort
