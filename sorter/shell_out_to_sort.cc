#include "sorter/shell_out_to_sort.h"

#include <string>
#include <vector>

#include "driver/error_report.h"
#include "master/master_format.h"
#include "platform/process.h"

namespace sorter {

void ShellOutToSort(SortOrder order) {
  // The sort program is installed beside this one; PATH is the fallback.
  std::string program = platform::FindProgram("zelmsort", platform::ExecutableDirectory());
  if (program.empty()) driver::ShowErrorAndHalt(driver::kSortProgramFailed);
  std::vector<std::string> args = {"zelmsort", std::string(master::kMasterName)};
  if (order == SortOrder::kByNumber) args.push_back("/u");
  platform::ProgramOutcome outcome = platform::RunProgram(program, args);
  // A sort that did not finish leaves the master out of order: going on
  // would report success over wrong results.
  if (!outcome.started || outcome.end_signal != 0 || outcome.exit_status != 0) {
    driver::ShowErrorAndHalt(driver::kSortProgramFailed);
  }
}

}  // namespace sorter
