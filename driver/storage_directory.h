#pragma once

#include <string>

#include "master/storage.h"

namespace driver {

// What to do when the storage directory cannot be created: ask the user, or
// use it as if the user had said yes.
enum class ExistingStorage { kAsk, kUse };

// Creates the storage directory, or has the user confirm with one key that
// the one that cannot be created may be used (unless existing says kUse).
// Takes the directory's lock first, which the value returned holds until
// the run ends: one run per storage directory; every file of the run is
// made through that descriptor, never through the name. Ends the run with
// error 2 if the name is no directory of its own (a link, a file, anything
// else), another run holds it, or the user declines. If there is no
// directory at all, the value says why instead.
master::StorageDirectory PrepareStorageDirectoryOrHalt(const std::string& name,
                                                       ExistingStorage existing);

}  // namespace driver
