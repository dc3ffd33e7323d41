// How each way of sorting spends the budget, written once. The sizes are
// upper bounds known before a byte is read: no more lines than bytes, and a
// folded key no larger than the FoldRoom of its line.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "zelmsort/held_lines.h"

namespace zelmsort {

// The whole input holds its text, a record per line and room for the
// folds of the keys not folded yet; spare records only where the budget
// leaves room. Its block beside the text, for all but the text, needs no
// more than this for text bytes: a line a byte and one more, each with a
// record and a spare one, every key folded. Only what is used is touched.
inline std::size_t WholeInputBlockMost(std::size_t text) {
  return 2 * (text + 1) * sizeof(LineRecord) + FoldRoom(text);
}

// How many records the sort by records may hold: each line's record, the
// rest of the budget left for the lines of one group of ties.
inline std::size_t MostFileRecords(std::size_t budget, std::size_t record_size) {
  return budget / record_size;
}

// How large a run block an input of input_size bytes needs, at most budget:
// each line with its record, or with records records.
inline std::size_t BlockSizeFor(std::uint64_t input_size, std::size_t budget,
                                std::size_t records = 1) {
  if (input_size >= budget) return budget;
  // Below the budget, so far below overflow.
  const std::uint64_t most =
      input_size + (input_size + 1) * records * sizeof(LineRecord) + alignof(LineRecord);
  return most < budget ? static_cast<std::size_t>(most) : budget;
}

}  // namespace zelmsort
