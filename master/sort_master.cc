#include "master/sort_master.h"

#include <cstdint>
#include <string>
#include <vector>

#include "master/master_format.h"
#include "master/progress.h"
#include "platform/process.h"
#include "report/error_report.h"

namespace master {

// Shows what the sort program reports, "<per mille>\n" a line, until it
// has ended. Anything else on the pipe is passed over.
static void FollowReports(platform::ChildProgram& child, Progress& progress) {
  constexpr int kWaitMs = 100;
  char bytes[256];
  std::uint64_t reported = 0, value = 0;
  bool heard = false;  // a sort program that tells nothing shows nothing
  bool digits = false, junk = false;
  for (;;) {
    std::size_t count = 0;
    bool at_end = false;
    if (platform::ReadReports(child, kWaitMs, bytes, sizeof bytes, count, at_end) != 0) return;
    for (std::size_t i = 0; i < count; ++i) {
      const char c = bytes[i];
      if (c >= '0' && c <= '9' && value <= zelmsort::kProgressWhole) {
        value = value * 10 + static_cast<std::uint64_t>(c - '0');
        digits = true;
      } else if (c == '\n') {
        if (digits && !junk && value <= zelmsort::kProgressWhole) {
          reported = value;
          heard = true;
        }
        value = 0;
        digits = junk = false;
      } else {
        junk = true;
      }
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
