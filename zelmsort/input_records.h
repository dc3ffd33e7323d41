// The way of an input above the budget whose records still fit: a record
// per line of where it lies in the file, sorted by the order's prefix;
// lines whose prefixes tie are read back and put in order in memory, and
// the result is written by reading every line back from the input. The
// lines are never copied to a temporary file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"
#include "text/line_rule.h"
#include "zelmsort/sort_order.h"

namespace zelmsort {

// Sorts the lines of input (opened from path) into output, whose name for
// messages is output_name, and returns true with how many lines there were;
// returns false, having written nothing, if the records, or the lines of
// one group of ties, do not fit within budget.
bool SortByRecords(const platform::Fd& input, const std::string& path, SortOrder order,
                   text::LineRule rule, std::size_t budget, const platform::Fd& output, const std::string& output_name,
                   std::uint64_t& lines);

}  // namespace zelmsort
