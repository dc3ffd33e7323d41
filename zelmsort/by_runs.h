// Lines copied into a block up to the budget, sorted there, and written out
// as a run, the runs merged at the end: the way that always works.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zelmsort/held_lines.h"
#include "zelmsort/merge_runs.h"
#include "zelmsort/sort_job.h"
#include "zelmsort/sort_order.h"

namespace zelmsort {

// Sorts the job's input into its output that way, the counts set.
void SortByRuns(SortJob& job);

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
// a record free, where the sort places records by their prefixes' digits
// (or, on several threads, by bucket).
void PrepareBlock(RunBlock& block, std::size_t size, bool spare = false);
void ReleaseBlock(RunBlock& block);
void ClearBlock(RunBlock& block);

// Copies line into the block; false when there is no room left for it.
bool AddLineToBlock(RunBlock& block, const Ordering& order, std::string_view line);

// The lines the block holds, in order, their records in the block's
// current order, with room for as many records if it has spare room. Every
// key is folded already.
HeldLines BlockLines(const RunBlock& block, const Ordering& order);

// Sorts the block's records on up to threads threads (one without spare).
void SortBlock(RunBlock& block, const Ordering& order, unsigned threads,
               std::size_t least_per_thread);

// How the input is read into runs: by fillers threads, each reading a part
// of the input of its own (cut at line ends) into a block of its own,
// sorting it and writing it as a run whenever it is full. Reading, copying
// and sorting the lines are most of the work of the runs, and so they are
// shared; with one filler the block is sorted on every thread.
struct FillPlan {
  unsigned fillers = 1;
  std::size_t block_size = 0;  // of each filler
  bool spare = false;
};

// The plan for the job's input: blocks that share the budget with the
// buffers each filler reads and writes through.
FillPlan PlanFill(const SortJob& job);

// Reads every line of the runs' job's input into them as the plan has it and
// returns how many there were; a line too large for a block is a run
// alone. With one filler, if no run was written the lines are all in
// block and none is in runs; else, and with several fillers always, they
// are all in runs. The work is counted in runs.work.
std::uint64_t ReadIntoRuns(RunSet& runs, const FillPlan& plan, RunBlock& block);

}  // namespace zelmsort
