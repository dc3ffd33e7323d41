// What the command line asks for, beyond the file argument.
#pragma once

#include <string>
#include <string_view>

#include "master/delete_duplicates.h"

namespace driver {

// Case-insensitive when the only other parameter folds to "/I"; any other
// second parameter is no error and leaves the comparison case-sensitive.
master::CaseMode CaseModeFromParameters(int parameter_count, std::string_view second);

// What "--help" and "--version" print to stdout, as the only parameter.
std::string_view HelpText();
std::string VersionText();

}  // namespace driver
