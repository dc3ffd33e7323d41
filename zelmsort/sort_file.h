// A whole sort of one file, replaced in place by its sorted lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "text/line_rule.h"
#include "zelmsort/sort_order.h"

namespace zelmsort {

// How a sort went about it, from the cheapest way to the one that always
// works:
enum class SortWay {
  kInMemory,   // the whole input read in, its lines sorted where they lie
  kByRecords,  // a record per line sorted, the lines read back from the input
  kByRuns,     // lines copied into sorted runs in temporary files, then merged
};

struct SortCounts {
  SortWay way = SortWay::kInMemory;
  std::uint64_t lines = 0;
  std::uint64_t runs_written = 0;
  std::uint64_t merges = 0;
  std::size_t widest_merge = 0;
};

// Sorts the lines of the file at path, read and written by rule, in order, holding at most budget
// bytes of lines, records and folded keys in memory, and puts the result in
// its place in one rename; for a symbolic link, in the place of the file it
// names. A file this process may not write is refused, as is anything but a
// regular file. On failure the program ends through Fail, the file as it
// was and no temporary file left.
SortCounts SortFile(const std::string& path, SortOrder order, std::size_t budget,
                    text::LineRule rule = text::LineRule::kDos);

}  // namespace zelmsort
