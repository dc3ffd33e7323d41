#include "master/sort_master.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "master/master_format.h"
#include "master/progress.h"
#include "platform/process.h"
#include "report/error_report.h"

namespace master {

// Shows what the sort program reports, a progress line at a time, until it
// has ended. Anything else on the pipe is passed over.
static void FollowReports(platform::ChildProgram& child, Progress& progress) {
  constexpr int kWaitMs = 100;
  char bytes[256];
  zelmsort::ProgressReading reading;
  unsigned reported = 0;
  bool heard = false;  // a sort program that tells nothing shows nothing
  for (;;) {
    std::size_t count = 0;
    bool at_end = false;
    if (platform::ReadReports(child, kWaitMs, bytes, sizeof bytes, count, at_end) != 0) return;
    if (zelmsort::ReadProgressLines(reading, std::string_view(bytes, count), reported)) {
      heard = true;
    }
    if (heard) AdvanceProgress(progress, reported);
    // A child whose pipe some other process still holds has ended all the same.
    if (at_end || (count == 0 && platform::ProgramHasEnded(child))) return;
  }
}

void SortMaster(zelmsort::SortOrder order, text::LineRule rule, const StorageDirectory& storage) {
  // The sort program is installed beside this one; PATH is the fallback.
  const std::string program =
      platform::FindProgram(zelmsort::kSortProgramName, platform::ExecutableDirectory());
  if (program.empty()) report::ShowErrorAndHalt(report::kSortProgramFailed);
  std::vector<std::string> args = {std::string(zelmsort::kSortProgramName),
                                   std::string(kMasterName)};
  if (order == zelmsort::SortOrder::kByNumber) args.emplace_back(zelmsort::kByNumberSwitch);
  if (rule == text::LineRule::kLinux) args.emplace_back(zelmsort::kLinuxTextSwitch);
  Progress progress;
  StartProgress(progress, zelmsort::kProgressWhole);
  platform::ChildProgram child;
  // Only a terminal shows progress: without one, the sort is not asked for it.
  // With the lock it may clear away what an earlier sort program left.
  if (!platform::StartProgram(program, args,
                              {{storage.lock.value, zelmsort::kStorageLockDescriptor}},
                              zelmsort::kProgressVariable, progress.on_terminal, child)) {
    report::ShowErrorAndHalt(report::kSortProgramFailed);
  }
  FollowReports(child, progress);
  const platform::ProgramOutcome outcome = platform::WaitForProgram(child);
  EndProgress(progress);
  // A sort that did not finish leaves the master out of order: going on
  // would report success over wrong results.
  if (!outcome.started || outcome.end_signal != 0 ||
      outcome.exit_status != zelmsort::kSortedStatus) {
    report::ShowErrorAndHalt(report::kSortProgramFailed);
  }
}

}  // namespace master
