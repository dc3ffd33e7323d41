#include "master/sort_master.h"

#include <string>
#include <vector>

#include "master/master_format.h"
#include "master/text_file.h"
#include "platform/directory.h"
#include "platform/process.h"
#include "report/error_report.h"

namespace master {

// What a sort program killed in the instant between naming its result and
// renaming it left behind. The lock on the storage directory means no sort
// program of another run is working there.
static void RemoveSortLeftovers() {
  platform::Directory directory;
  if (platform::OpenDirectory(".", directory) != 0) return;
  std::string_view entry;
  int error = 0;
  while (platform::NextEntry(directory, entry, error)) {
    if (zelmsort::IsSortTemporaryName(entry)) EraseFileOrHalt(entry);
  }
}

void SortMaster(zelmsort::SortOrder order) {
  if (order == zelmsort::SortOrder::kByText) RemoveSortLeftovers();
  // The sort program is installed beside this one; PATH is the fallback.
  const std::string program =
      platform::FindProgram(zelmsort::kSortProgramName, platform::ExecutableDirectory());
  if (program.empty()) report::ShowErrorAndHalt(report::kSortProgramFailed);
  std::vector<std::string> args = {std::string(zelmsort::kSortProgramName), std::string(kMasterName)};
  if (order == zelmsort::SortOrder::kByNumber) args.emplace_back(zelmsort::kByNumberSwitch);
  const platform::ProgramOutcome outcome = platform::RunProgram(program, args);
  // A sort that did not finish leaves the master out of order: going on
  // would report success over wrong results.
  if (!outcome.started || outcome.end_signal != 0 || outcome.exit_status != zelmsort::kSortedStatus) {
    report::ShowErrorAndHalt(report::kSortProgramFailed);
  }
}

}  // namespace master
