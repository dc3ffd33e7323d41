#pragma once

#include "master/master_format.h"
#include "text/line_rule.h"

namespace master {

enum class CaseMode { kSensitive, kInsensitive };

// Of every run of adjacent numbered data lines of the master zelm#fil with
// equal keys, keeps the last in the master and writes the others, without
// their numbers, to zelm_del.dat. The run's marker lines are all kept.
void DeleteDuplicates(CaseMode mode, text::LineRule rule, const InputIndex& inputs);

}  // namespace master
