#pragma once

#include <string_view>

#include "master/master_format.h"
#include "text/line_rule.h"

namespace master {

enum class CaseMode { kSensitive, kInsensitive };

// What becomes of empty lines (of no bytes, by the run's line rule; a line
// of blanks is not empty): duplicates like any other line, so that one
// stays, or never duplicates, so that each stays where it was (paragraph
// breaks survive).
enum class EmptyLines { kDuplicates, kKept };

// Whether a line whose key (its text, the number off) is key may be deleted
// as a copy of another.
inline bool MayBeDuplicate(std::string_view key, EmptyLines empty) {
  return empty == EmptyLines::kDuplicates || !key.empty();
}

// Of every run of adjacent numbered data lines of the master zelm#fil with
// equal keys, keeps the last in the master and writes the others, without
// their numbers, to zelm_del.dat. The run's marker lines are all kept, and
// so is every line that may not be a duplicate (MayBeDuplicate).
void DeleteDuplicates(CaseMode mode, text::LineRule rule, const InputIndex& inputs,
                      EmptyLines empty = EmptyLines::kDuplicates);

}  // namespace master
