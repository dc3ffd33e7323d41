// Lines held in memory up to the budget, sorted there, and written out as a
// run or as the result.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "zelmsort/merge_runs.h"
#include "zelmsort/sort_order.h"
#include "text/line_reader.h"
#include "text/line_writer.h"

namespace zelmsort {

inline constexpr std::size_t kDefaultBudget = 64u * 1024 * 1024;

// One held line; its bytes lie in the block at offset.
struct LineRecord {
  std::uint64_t prefix;
  std::uint64_t offset;
  std::uint64_t length;
};

// A single allocation of the budget: line bytes fill it from the front and
// their records from the back, so the two together never pass the budget
// and nothing is allocated per line.
struct RunBlock {
  std::unique_ptr<char[]> memory;
  std::size_t capacity = 0;     // bytes usable, a multiple of the record size's alignment
  std::size_t line_bytes = 0;   // used from the front
  std::size_t record_count = 0; // used from the back
};

// How large a block an input of input_size bytes needs, at most budget: a
// line takes at least one byte of the file, so there are no more lines than
// bytes, each with its record.
std::size_t BlockSizeFor(std::uint64_t input_size, std::size_t budget);

// Allocates the block (pages are only touched as lines arrive).
void PrepareBlock(RunBlock& block, std::size_t size);
void ReleaseBlock(RunBlock& block);
void ClearBlock(RunBlock& block);

// Copies line into the block; false when there is no room left for it.
bool AddLineToBlock(RunBlock& block, text::SortOrder order, std::string_view line);

// Sorts the lines; the records' prefixes are used up by it.
void SortBlock(RunBlock& block, text::SortOrder order);

// The records of the lines held, in the block's current order, and the line
// of one of them.
std::span<LineRecord> BlockRecords(const RunBlock& block);
std::string_view RecordLine(const RunBlock& block, const LineRecord& record);

// Writes every line of the block in its current order. Returns 0 or an
// errno value.
int WriteBlock(const RunBlock& block, text::LineWriter& writer);

// Reads every line of input (opened from input_path) into the block and
// returns how many there were. Each time the block fills up it is sorted
// and written as a run; a line too large for the block is a run alone. If
// any run was written, the rest of the block follows as a run, so at the end
// the lines are either all in the block or all in runs.
std::uint64_t ReadIntoRuns(text::LineReader& input, const std::string& input_path,
                           RunBlock& block, RunSet& runs);

}  // namespace zelmsort
