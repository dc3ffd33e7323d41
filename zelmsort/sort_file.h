// A whole sort of one file, replaced in place by its sorted lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "text/line_rule.h"
#include "zelmsort/held_lines.h"
#include "zelmsort/sort_job.h"
#include "zelmsort/sort_order.h"

namespace zelmsort {

// Sorts the lines of the file at path, read and written by rule, in order,
// holding at most budget bytes of lines, records and folded keys in memory,
// and puts the result in its place in one rename; for a symbolic link, in
// the place of the file it names. A file this process may not write is refused, as is anything but
// a regular file. On failure the program ends through Fail, the file as it was and no temporary
// file left. Up to threads threads share the sorting in memory and the merges of the runs at the
// end, each at least least_per_thread lines; the result is the same for any number.
SortCounts SortFile(const std::string& path, SortOrder order, std::size_t budget,
                    text::LineRule rule = text::LineRule::kDos, unsigned threads = 1,
                    std::size_t least_per_thread = kLeastPerThread);

}  // namespace zelmsort
