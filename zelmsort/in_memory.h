// The whole input held in memory and its lines indexed where they lie,
// with no copy per line: the way of an input that fits the budget together
// with its records and folded keys.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/memory.h"
#include "text/line_rule.h"
#include "zelmsort/held_lines.h"
#include "zelmsort/sort_job.h"
#include "zelmsort/sort_order.h"

namespace zelmsort {

// The input's text, mapped, and one block beside it: a record per line,
// then, where the budget leaves room, spare records for the sort, and at
// its far end, growing down, the folded keys of the lines with a high
// byte. A large input is indexed by several threads, each line's record
// put straight into its bucket: the buckets are in order, and each is
// sorted apart; by number, a master's record straight into its place.
struct WholeInput {
  Ordering order;  // the job's
  platform::MappedFile mapped;
  const char* text = nullptr;
  std::size_t text_size = 0;  // up to the end of the text (a Ctrl-Z by the DOS rule)
  platform::MemoryBlock block;
  LineRecord* records = nullptr;
  std::size_t count = 0;
  // One bucket (of all records, in the file's order) or several, each with
  // its share of the fold space.
  std::vector<std::size_t> bucket_starts;  // and the end of the last
  std::vector<FoldSpace> bucket_folds;
  // Spare records: room for as many records again, for one bucket; for
  // several, room for spare_each records for each of the threads. Null
  // where the budget has no room for them: then the buckets are sorted in
  // place.
  LineRecord* spare = nullptr;
  std::size_t spare_each = 0;
  unsigned threads = 1;   // that index, sort and write the buckets
  FoldSpace folded;       // the fold space of one bucket
  bool in_order = false;  // each record put in its place by its number already
};

// Sorts the job's input into its output that way and returns true, the
// counts set; false, nothing written, if it does not fit (as
// ReadWholeInput finds).
bool SortInMemory(SortJob& job);

// Holds the job's input and indexes its lines. Returns false if it does
// not fit within the budget with its records and folded keys, if it has
// grown past its size meanwhile, or if it cannot be mapped: then it must
// be sorted another way.
bool ReadWholeInput(SortJob& job, WholeInput& input);

// The input's lines as held for a sort: all records, in one bucket, with
// the spare records; no fold space (each bucket has its own).
inline HeldLines WholeLines(const WholeInput& input) {
  return HeldLines{input.order,
                   input.text,
                   input.block.data,
                   input.text_size,
                   std::span<LineRecord>(input.records, input.count),
                   nullptr,
                   input.spare};
}

// Sorts the records, each bucket apart.
void SortWholeInput(WholeInput& input);

// Writes the sorted lines to fd. Returns 0 or an errno value.
int WriteWholeInput(const WholeInput& input, text::LineRule rule, const platform::Fd& fd);

}  // namespace zelmsort
