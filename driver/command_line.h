// What the command line asks for, beyond the file argument.
#pragma once

#include <string_view>

#include "master/delete_duplicates.h"

namespace driver {

// Case-insensitive when the only other parameter folds to "/I"; any other
// second parameter is no error and leaves the comparison case-sensitive.
master::CaseMode CaseModeFromParameters(int parameter_count, std::string_view second);

}  // namespace driver
