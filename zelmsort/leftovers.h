// What an earlier sort program killed by SIGKILL left beside its file: its
// named output (from naming it until the old file was removed) and, where
// the file system has no unnamed files, its named runs. They are regular
// files named "zelmsort#" and digits; they are removed when a sort program
// starts, and only by one that holds the directory's lock, so that no sort
// program still at work there loses its files.
#pragma once

#include <string>

#include "platform/file.h"

namespace zelmsort {

// Takes the lock of directory ("" for the current one, else ending in '/')
// into lock, which holds it until it goes out of scope: the one zelm
// handed over as its storage directory's, or the program's own. Then
// removes the leftovers there. With the lock held by another process it
// removes nothing. A failure to look or to remove ends the program.
void RemoveLeftoversOrFail(const std::string& directory, platform::Fd& lock);

}  // namespace zelmsort
