#pragma once

#include "master/master_format.h"

namespace master {

// Puts the five-digit line number and a blank in front of every line of the
// master zelm#fil in the current directory.
void AddLineNumbers(const InputIndex& inputs);

// Takes the first six bytes off every line again, and notes where the
// run's marker lines now stand.
void RemoveLineNumbers(InputIndex& inputs);

}  // namespace master
