/*
 * Turns a stream of lines into sorted runs, or leaves them unsorted in memory when they all fit in
 * one block. The reading loop copies each line into the block being filled; when a line finds no
 * room, that block is sorted, written as a run and emptied, and the line is tried again. With two
 * blocks, one is written in the background while the other fills, so the run set may only be
 * touched after waiting for the writer.
 */
#include "zelmsort/sort_runs.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "zelmsort/done.h"
#include "zelmsort/read_line.h"
#include "zelmsort/threads.h"

namespace zelmsort {

namespace {

// Aligned for a record, because PrepareBlock rounds the capacity down to a multiple of the
// record's alignment.
LineRecord* RecordsEnd(const RunBlock& block) {
  return reinterpret_cast<LineRecord*>(block.memory.get() + block.capacity);
}

// Records grow downwards, so until the block is sorted the newest line comes first.
LineRecord* RecordsBegin(const RunBlock& block) { return RecordsEnd(block) - block.record_count; }

void WriteBlockAsRun(RunBlock& block, RunSet& runs, unsigned threads) {
  SortBlock(block, runs.order, threads, runs.least_per_thread);
  StartRun(runs);
  std::uint64_t bytes = 0;
  for (const LineRecord& record : BlockRecords(block)) {
    const std::string_view line = LineOf(BlockBytes(block), record);
    WriteRunLine(runs, bytes, line);
    bytes += text::WrittenSize(runs.rule, line);
  }
  // Read before ClearBlock sets the count to zero.
  const std::uint64_t lines = block.record_count;
  ClearBlock(block);
  EndRun(runs, bytes, lines);
}

void WriteLineAsRun(std::string_view line, RunSet& runs) {
  StartRun(runs);
  WriteRunLine(runs, 0, line);
  EndRun(runs, text::WrittenSize(runs.rule, line), 1);
}

}  // namespace

void PrepareBlock(RunBlock& block, std::size_t size, bool spare) {
  block.spare = spare;
  size = std::min(size, kMostHeldBytes);
  // With an alignment of 8, a size of 1003 gives a capacity of 1000.
  block.capacity = size - size % alignof(LineRecord);
  // Not value-initialised: a page is touched only when lines reach it.
  block.memory.reset(block.capacity > 0 ? new char[block.capacity] : nullptr);
  ClearBlock(block);
}

void ReleaseBlock(RunBlock& block) {
  block.memory.reset();
  block.capacity = 0;
  ClearBlock(block);
}

void ClearBlock(RunBlock& block) {
  block.line_bytes = 0;
  block.record_count = 0;
}

// All checks come before the first write into the block's memory, so a refused line leaves the
// lines already held intact and can be offered again after the block is emptied.
bool AddLineToBlock(RunBlock& block, const Ordering& order, std::string_view line) {
  if (line.size() > block.capacity) return false;
  std::size_t folded_length = 0;
  if (order == SortOrder::kByText && FoldKeyAhead(KeyOf(line, order), block.folded)) {
    folded_length = block.folded.size();
  }
  const std::size_t bytes = line.size() + folded_length;
  // With records of 24 bytes, 100 line bytes and two records held, a third needs 100 + 3 * 48 =
  // 244 bytes with spare, but 172 without.
  const std::size_t each_record = block.spare ? 2 * sizeof(LineRecord) : sizeof(LineRecord);
  const std::size_t used = block.line_bytes + (block.record_count + 1) * each_record;
  // The first test keeps the subtraction in the second from wrapping below zero.
  if (used > block.capacity || bytes > block.capacity - used) return false;
  char* at = block.memory.get() + block.line_bytes;
  if (!line.empty()) std::memcpy(at, line.data(), line.size());
  if (folded_length > 0) std::memcpy(at + line.size(), block.folded.data(), folded_length);
  const SortLine held{std::string_view(at, line.size()),
                      std::string_view(at + line.size(), folded_length)};
  // The capacity is below kMostHeldBytes: every offset fits.
  const auto offset = static_cast<std::uint32_t>(block.line_bytes);
  const auto length = static_cast<std::uint32_t>(line.size());
  // Counted first, so that RecordsBegin points at the new record's slot.
  ++block.record_count;
  new (RecordsBegin(block)) LineRecord{OrderPrefix(order, held), offset, length, offset + length,
                                       static_cast<std::uint32_t>(folded_length)};
  block.line_bytes += bytes;
  return true;
}

std::span<LineRecord> BlockRecords(const RunBlock& block) {
  return std::span<LineRecord>(RecordsBegin(block), block.record_count);
}

HeldBytes BlockBytes(const RunBlock& block) {
  return HeldBytes{block.memory.get(), block.memory.get()};
}

LineRecord* BlockSpare(const RunBlock& block) {
  return block.spare ? RecordsBegin(block) - block.record_count : nullptr;
}

void SortBlock(RunBlock& block, const Ordering& order, unsigned threads,
               std::size_t least_per_thread) {
  SortLines(order, BlockBytes(block), BlockRecords(block), nullptr, BlockSpare(block), threads,
            least_per_thread);
}

std::uint64_t ReadIntoRuns(text::LineReader& input, const std::string& input_path, RunBlock& block,
                           RunSet& runs, RunBlock* second) {
  // While a block is written in the background, the runs and what they
  // count are its: the merges it starts tell their work here once it is
  // done, and this thread alone tells how far the sort is.
  Progress* const progress = runs.progress;
  if (second != nullptr) runs.progress = nullptr;
  std::uint64_t merged_told = 0;
  std::uint64_t behind = 0;
  Background writing;
  const auto wait_for_writing = [&] {
    WaitForBackground(writing);
    if (progress != nullptr && second != nullptr) {
      AddWork(*progress, runs.counts.bytes_merged - merged_told);
      merged_told = runs.counts.bytes_merged;
    }
  };
  // The sort in the background leaves a thread to the reading.
  const unsigned background_threads = std::max(runs.threads, 2u) - 1;
  RunBlock* filling = &block;
  RunBlock* other = second;
  const auto write_full_block = [&] {
    if (other == nullptr) {
      WriteBlockAsRun(*filling, runs, runs.threads);
      return;
    }
    wait_for_writing();
    ++behind;
    // Captured by value, since the swap below changes what filling points to.
    RunBlock* const full = filling;
    StartInBackground(writing, [full, &runs, background_threads] {
      WriteBlockAsRun(*full, runs, background_threads);
    });
    std::swap(filling, other);
  };

  std::uint64_t lines = 0;
  std::string_view line;
  while (NextLineOrFail(input, input_path, line)) {
    ++lines;
    if (progress) AddWork(*progress, line.size() + 1);
    if (AddLineToBlock(*filling, runs.order, line)) continue;
    // An empty block that refuses a line will never take it, so only a block with records is worth
    // writing out before the second try.
    if (filling->record_count > 0) {
      write_full_block();
      if (AddLineToBlock(*filling, runs.order, line)) continue;
    }
    // The line's run goes into the same run set that the background writer may still be using.
    wait_for_writing();
    WriteLineAsRun(line, runs);
  }
  wait_for_writing();
  runs.progress = progress;
  runs.counts.runs_behind += behind;
  // Nothing runs in the background any more, so the last block gets the full number of threads.
  if (HasRuns(runs) && filling->record_count > 0) WriteBlockAsRun(*filling, runs, runs.threads);
  // Left in block, if not in runs.
  if (filling != &block) std::swap(*filling, block);
  return lines;
}

}  // namespace zelmsort
