// Lines copied into a block up to the budget, sorted there, and written out
// as a run: the way of an input whose records alone do not fit the budget.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "text/line_reader.h"
#include "text/line_writer.h"
#include "zelmsort/merge_runs.h"
#include "zelmsort/sort_lines.h"
#include "zelmsort/sort_order.h"

namespace zelmsort {

// A single allocation of the budget: line bytes, each followed by its
// folded key if it has one, fill it from the front and their records from
// the back, so the two together never pass the budget and nothing is
// allocated per line.
struct RunBlock {
  std::unique_ptr<char[]> memory;
  std::size_t capacity = 0;      // bytes usable, a multiple of the record size's alignment
  std::size_t line_bytes = 0;    // used from the front
  std::size_t record_count = 0;  // used from the back
  std::string folded;            // where a key is folded before it is copied in
  bool spare = false;            // room for as many records again, below them
};

// Allocates the block of size bytes, at most kMostHeldBytes (pages are only
// touched as lines arrive). With spare, each line held also keeps room for
// a record free, where the sort on several threads places records by bucket.
void PrepareBlock(RunBlock& block, std::size_t size, bool spare = false);
void ReleaseBlock(RunBlock& block);
void ClearBlock(RunBlock& block);

// Copies line into the block; false when there is no room left for it.
bool AddLineToBlock(RunBlock& block, const Ordering& order, std::string_view line);

// The records of the lines held, in the block's current order, and where
// their bytes lie.
std::span<LineRecord> BlockRecords(const RunBlock& block);
HeldBytes BlockBytes(const RunBlock& block);
// Room for as many records as are held, or null for a block without it.
LineRecord* BlockSpare(const RunBlock& block);

// Reads every line of input (opened from input_path) into the block and
// returns how many there were. Each time the block fills up it is sorted
// and written as a run; a line too large for the block is a run alone. If
// any run was written, the rest of the block follows as a run, so at the end
// the lines are either all in the block or all in runs.
//
// With a second block, each full block is sorted and written on other
// threads while this one fills the other block: reading and copying the
// lines are most of the rest of the time. At the end the lines are in
// runs, or all in block.
std::uint64_t ReadIntoRuns(text::LineReader& input, const std::string& input_path, RunBlock& block,
                           RunSet& runs, RunBlock* second = nullptr);

// Sorts the block's records on up to threads threads (one without spare).
void SortBlock(RunBlock& block, const Ordering& order, unsigned threads,
               std::size_t least_per_thread);

}  // namespace zelmsort
