#pragma once

#include <string>

#include "platform/file.h"

namespace driver {

// Creates the storage directory, or has the user confirm with one key that
// the one that cannot be created may be used. Takes the directory's lock
// first, which lock holds until the run ends: one run per storage
// directory. Ends the run with error 2 if another run holds it or the user
// declines.
void PrepareStorageDirectory(const std::string& name, platform::Fd& lock);

}  // namespace driver
