// The storage directory as the run holds it.
#pragma once

#include "platform/file.h"

namespace master {

// The storage directory, opened itself and locked until the run ends: the
// current directory of every pass, every file of the run made in it. Or,
// when it is not there (it could not be made), why: the errno of opening it,
// lock then unopened. A run without it makes nothing, but it still learns
// whether there was any input.
struct StorageDirectory {
  platform::Fd lock;
  int missing = 0;
};

}  // namespace master
