#pragma once

#include <string>

namespace driver {

// Creates the storage directory, or has the user confirm with one key that
// the one that cannot be created may be used. Ends the run with error 2 if
// the user declines.
void PrepareStorageDirectory(const std::string& name);

}  // namespace driver
