#pragma once

#include <string>

#include "master/master_format.h"
#include "master/storage.h"
#include "text/line_rule.h"

namespace master {

// The order the inputs are taken in: the directory's, or their names' in
// byte order (the same on every file system).
enum class InputOrder { kDirectory, kByName };

// Gathers every ordinary file of spec_directory that matches name_pattern
// into the master file zelm#fil, each behind a marker line, every line
// numbered as it is written: in five digits, in ten for a master of more
// than 55,535 lines, in nineteen for one of more than 8,999,999,999. The
// master is made in the current directory, the storage directory the run
// has locked; without one (storage.missing) the master cannot be made,
// which ends the run once there is an input.
// Each input is opened once, and what the run decides about it (whether it
// is an ordinary file, its identity, its permission bits) comes from that
// open file, whatever its name leads to by then. Inputs and master are read
// and written by rule; by the DOS rule, an input with an LF and no CR is
// said to be one line.
// Ends the run with error 3 if nothing matches, 4 if the master would hold
// more lines than nineteen digits can number, 5 if an input is a working file or
// a file in the storage directory. inputs learns where the markers stand,
// the numbers' width and the inputs' permission bits. The inputs are taken
// in order.
void AssimilateFiles(const std::string& spec_directory, const std::string& name_pattern,
                     const StorageDirectory& storage, text::LineRule rule, InputIndex& inputs,
                     InputOrder order = InputOrder::kDirectory);

}  // namespace master
