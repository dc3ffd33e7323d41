#include "cluster/sort_share.h"

#include <algorithm>
#include <new>
#include <string_view>

#include "cluster/failure.h"
#include "master/progress.h"
#include "platform/process.h"
#include "report/error_report.h"
#include "zelmsort/done.h"
#include "zelmsort/progress.h"
#include "zelmsort/sort_file.h"
#include "zelmsort/sort_program.h"
#include "zelmsort/threads.h"

namespace cluster {

namespace {

const Job* g_sorting_job = nullptr;

// The sort ends through here, on whichever of its threads failed; every
// other rank reaches the checkpoint once its own sort is done.
void TakeSortFailure(int, std::string_view line) {
  constexpr std::string_view kOwnName = "zelmsort: ";
  if (line.starts_with(kOwnName)) line.remove_prefix(kOwnName.size());
  Failure failure;
  FailNumbered(failure, report::kSortProgramFailed,
               "The sort of its lines failed: " + std::string(line) + ".");
  FailAtCheckpoint(*g_sorting_job, failure);
}

// The processors this rank may use, shared with the ranks on its host, to
// the nearest whole thread: the ranks do not all sort at the same instant,
// and eight ranks on fifteen processors sort 20 % faster on two threads each
// than on one (10 million lines: 0.35 s to 0.28 s for the sorts).
unsigned SortThreads(const Job& job, unsigned asked) {
  if (asked != 0) return asked;
  const unsigned usable = platform::UsableProcessors();
  const auto ranks = static_cast<unsigned>(std::max(job.ranks_on_host, 1));
  return std::clamp((usable + ranks / 2) / ranks, 1u, zelmsort::kDefaultMostThreads);
}

// What the sort tells of itself, shown as zelm shows the sort program's.
void ShowSortProgress(void* context, unsigned per_mille) {
  master::AdvanceProgress(*static_cast<master::Progress*>(context), per_mille);
}

}  // namespace

void SortReceivedLines(const Job& job, const std::string& lines_path, text::LineRule rule,
                       std::size_t budget, unsigned threads) {
  g_sorting_job = &job;
  zelmsort::HandFailuresTo(TakeSortFailure);
  zelmsort::FailOnOutOfMemory(lines_path);
  // Rank 0's sort tells the job's: its lines are about as many as any rank's.
  master::Progress progress;  // elsewhere not on a terminal: nothing shown
  if (job.rank == 0) master::StartProgress(progress, zelmsort::kProgressWhole);
  if (progress.on_terminal) zelmsort::TellProgressTo({&ShowSortProgress, &progress});
  zelmsort::SortFile(lines_path, zelmsort::SortOrder::kByText, budget, rule,
                     SortThreads(job, threads));
  zelmsort::TellProgressTo({});
  master::EndProgress(progress);
  std::set_new_handler(nullptr);
  zelmsort::HandFailuresTo(nullptr);
}

}  // namespace cluster
