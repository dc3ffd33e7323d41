// Turning the user's file argument (file_spec) into the directory to search and
// the name pattern to search for.
#pragma once

#include <string>
#include <string_view>

namespace driver {

struct FileSpec {
  std::string spec_directory;  // a full path up to and including its last '/'
  std::string name_pattern;    // the rest: a name that may hold * and ?
};

// Expands file_spec against current_directory (empty if it is unknown),
// resolving "." and ".." without asking the file system, and splits it.
// Never fails: a file argument that leads nowhere matches nothing later.
FileSpec SplitFileSpec(std::string_view file_spec, std::string_view current_directory);

}  // namespace driver
