#pragma once

#include <string_view>

#include "text/text_file.h"

namespace master {

enum class CaseMode { kSensitive, kInsensitive };

// Case-insensitive when the only other parameter folds to "/I"; any other
// second parameter is no error and leaves the comparison case-sensitive.
CaseMode CaseModeFromParameters(int parameter_count, std::string_view second);

// Of every run of adjacent numbered lines with equal keys, keeps the last in
// the master and writes the others, without their numbers, to zelm_del.dat.
void DeleteDuplicates(text::TextFile& master, std::string_view master_name, CaseMode mode);

}  // namespace master
