// A whole sort of one file, replaced in place by its sorted lines.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "zelmsort/failure.h"
#include "zelmsort/sort_order.h"

namespace zelmsort {

struct SortCounts {
  std::uint64_t lines = 0;
  std::uint64_t runs_written = 0;
  std::uint64_t merges = 0;
  std::size_t widest_merge = 0;
};

// Sorts the lines of the file at path in order, holding at most budget
// bytes of lines and records in memory, and puts the result in its place
// in one rename. On failure the file is as it was, no temporary file is
// left, and failure tells why.
bool SortFile(const std::string& path, text::SortOrder order, std::size_t budget, SortCounts& counts,
              Failure& failure);

}  // namespace zelmsort
