#pragma once

#include "master/storage.h"
#include "text/line_rule.h"
#include "zelmsort/sort_program.h"

namespace master {

// Runs the sort program, directly and not through a shell, on the master
// zelm#fil in the current directory, the storage directory, and waits for
// it; by rule the master's lines are DOS or Linux text. The program gets
// the directory's lock. Ends the run with error 6 if the program cannot be
// started, fails or is ended by a signal.
void SortMaster(zelmsort::SortOrder order, text::LineRule rule, const StorageDirectory& storage);

}  // namespace master
