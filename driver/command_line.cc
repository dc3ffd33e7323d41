#include "driver/command_line.h"

#include "text/line.h"

namespace driver {

master::CaseMode CaseModeFromParameters(int parameter_count, std::string_view second) {
  text::Line folded;
  text::UpperCaseLine(second, folded);
  return parameter_count == 2 && folded == "/I" ? master::CaseMode::kInsensitive
                                                : master::CaseMode::kSensitive;
}

}  // namespace driver
