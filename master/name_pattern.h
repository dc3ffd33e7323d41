// Wildcard matching of file names against the name pattern.
#pragma once

#include <string_view>

namespace master {

// Pattern and name are each split at their last '.' and the two fields are
// matched on their own: '*' matches any run, '?' one character or nothing at
// the end of the field, ASCII letters match regardless of case.
bool MatchesNamePattern(std::string_view pattern, std::string_view name);

}  // namespace master
