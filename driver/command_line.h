// What the command line asks for: the options, then the parameters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "master/delete_duplicates.h"

namespace driver {

// The options come first and begin with "-": "--" and a name, or "-" and
// letters, each an option of its own (-qy is -q -y). The first argument that does
// not (or is "-" alone), or the one after "--", starts the parameters (the
// file argument and the switch), which are counted and read as they always
// were. The first help, version or unknown option ends the options: at
// most one of the three is set, and the parameters are then left empty.
struct CommandLine {
  bool help = false;
  bool version = false;
  bool yes = false;         // an existing storage directory is used without asking
  bool lf = false;          // every input is Linux text, every file written ends its lines with LF
  bool quiet = false;       // a complete run shows nothing on the console
  bool by_name = false;     // the inputs are taken in byte order of their names
  bool keep_empty = false;  // empty lines are never duplicates
  bool stats = false;       // a table of each input's lines on stdout after the run
  std::string unknown_option;  // the option not known (of letters, the one); empty if none
  std::vector<std::string_view> parameters;
};

// args: the arguments after the program's name.
CommandLine ReadCommandLine(const std::vector<std::string_view>& args);

// Case-insensitive when the only other parameter folds to "/I"; any other
// second parameter is no error and leaves the comparison case-sensitive.
master::CaseMode CaseModeFromParameters(int parameter_count, std::string_view second);

// What "--help" and "--version" print to stdout.
std::string_view HelpText();
std::string VersionText();

}  // namespace driver
