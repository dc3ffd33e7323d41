// Masters for the sort program's tests, in this process and through the
// program: numbered lines of typical text, the bytes of a text of lines,
// and the names a directory holds after a sort.
#pragma once

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "master/master_format.h"
#include "text/line_rule.h"

namespace testing_support {

// count numbered lines from first on, in number order: typical text with
// many case variants and twins, in code page 437 and in UTF-8.
std::vector<std::string> MasterLines(std::size_t count, unsigned seed,
                                     std::uint64_t first = master::kFirstNumber);

// The lines, each with the line end of the rule.
std::string Joined(const std::vector<std::string>& lines,
                   text::LineRule rule = text::LineRule::kDos);

// The names in directory, without its path.
std::set<std::string> Names(const std::string& directory);

}  // namespace testing_support
