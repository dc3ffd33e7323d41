// Which files the user's file argument names: the directory to search and
// the name pattern, and which names the pattern matches.
#pragma once

#include <string>
#include <string_view>

namespace master {

struct FileSpec {
  std::string spec_directory;  // a full path up to and including its last '/'
  std::string name_pattern;    // the rest: a name that may hold * and ?
};

// Expands file_spec against current_directory (empty if it is unknown),
// resolving "." and ".." without asking the file system, and splits it.
// Never fails: a file argument that leads nowhere matches nothing later.
FileSpec SplitFileSpec(std::string_view file_spec, std::string_view current_directory);

// Pattern and name are each split at their last '.' and the two fields are
// matched on their own: '*' matches any run, '?' one character or nothing at
// the end of the field, ASCII letters match regardless of case.
bool MatchesNamePattern(std::string_view pattern, std::string_view name);

}  // namespace master
