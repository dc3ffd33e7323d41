#include "zelmsort/sort_file.h"

#include <algorithm>
#include <cerrno>

#include "platform/file.h"
#include "platform/process.h"
#include "text/line_reader.h"
#include "text/line_writer.h"
#include "zelmsort/budget.h"
#include "zelmsort/done.h"
#include "zelmsort/input_records.h"
#include "zelmsort/key_ranges.h"
#include "zelmsort/leftovers.h"
#include "zelmsort/merge_runs.h"
#include "zelmsort/number_ranges.h"
#include "zelmsort/sort_lines.h"
#include "zelmsort/sort_runs.h"
#include "zelmsort/temp_files.h"
#include "zelmsort/threads.h"
#include "zelmsort/whole_input.h"

namespace zelmsort {

namespace {

// Where the temporary files go: beside the file replaced, so that the
// result can be renamed over it and the runs use the space its file system
// has.
std::string DirectoryPrefix(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The file the result replaces: path itself, or for a link the file it
// names, so that the link stays a link.
std::string FileReplaced(const std::string& path) {
  platform::FileStatus name;
  if (int error = platform::StatusOfName(path, name)) Fail("cannot open " + path, error);
  if (!name.is_link) return path;
  std::string target;
  if (int error = platform::ResolvedPath(path, target)) Fail("cannot open " + path, error);
  return target;
}

void WriteHeldLines(SortJob& job, const HeldLines& held) {
  text::LineWriter writer;
  text::StartWriting(writer, job.output.fd, job.rule);
  if (int error = WriteLines(held, writer)) Fail("cannot write " + job.output_name, error);
  if (int error = text::FlushWriter(writer)) Fail("cannot write " + job.output_name, error);
}

bool TryInMemory(SortJob& job) {
  WholeInput input;
  if (!ReadWholeInput(job, input)) return false;
  job.counts.way = SortWay::kInMemory;
  job.counts.lines = input.count;
  SortWholeInput(input);
  if (int error = WriteWholeInput(input, job.rule, job.output.fd)) {
    Fail("cannot write " + job.output_name, error);
  }
  AddWork(job.progress, job.input_size);
  return true;
}

// The work of the runs: the input read once, and rewritten once per level
// of merges: the last, and those of the shelves if there are more runs
// than the last merge takes.
void ExpectRunsWork(SortJob& job, const FillPlan& plan, const RunSet& runs) {
  // A block holds at least half its size of lines (long lines) and about a
  // third with short ones, two records each: a third is the likelier.
  const std::uint64_t run_bytes = std::max<std::size_t>(plan.block_size / 3, 1);
  const std::uint64_t blocks = job.input_size / run_bytes + plan.fillers;
  std::uint64_t levels = blocks > 1 ? 1 : 0;
  const std::uint64_t per_shelf = blocks / plan.fillers;
  if (blocks > runs.merge_width) {
    for (std::uint64_t merged = runs.level_width; merged <= per_shelf; merged *= runs.level_width) {
      ++levels;
    }
  }
  ExpectWork(job.progress, job.progress.done + job.input_size * (1 + levels));
}

void SortByRuns(SortJob& job) {
  // By text, ranges of keys need no merge, where they pay.
  if (job.order == SortOrder::kByText && SortByKeyRanges(job)) return;
  job.counts.way = SortWay::kByRuns;
  const FillPlan plan = PlanFill(job);
  job.counts.fillers = plan.fillers;
  RunSet runs{job};
  PrepareRunSet(runs, plan.fillers);
  ExpectRunsWork(job, plan, runs);
  RunBlock block;
  job.counts.lines = ReadIntoRuns(job, plan, runs, block);
  if (HasRuns(runs)) {
    // The merge needs none of it.
    ReleaseBlock(block);
    MergeRunSetInto(runs, job.output.fd, job.output_name);
  } else {
    for (const RunShelf& shelf : runs.shelves) job.counts.Add(shelf.counts);
    SortBlock(block, job.order, job.threads, job.least_per_thread);
    WriteHeldLines(job, BlockLines(block, job.order));
  }
}

// The width of the master's numbers, as its first line shows it.
std::size_t NumberWidthOfInput(const SortJob& job) {
  char first[kWidestKeyStart];
  std::size_t held = 0;
  while (held < sizeof first) {
    std::size_t got = 0;
    if (int error = platform::ReadAt(job.input, held, first + held, sizeof first - held, got)) {
      Fail("cannot read " + job.path, error);
    }
    if (got == 0) break;
    held += got;
  }
  return NumberWidthOf(std::string_view(first, held));
}

// Opens the file to sort and the result that will replace it, after the
// checks that keep anything but a writable regular file from being
// replaced.
void StartJob(SortJob& job, std::string& target) {
  // Looked at before it is opened: opening a pipe would wait for a writer.
  platform::FileStatus status;
  if (int error = platform::StatusOf(job.path, status)) Fail("cannot open " + job.path, error);
  if (status.is_directory) Fail("cannot read " + job.path, EISDIR);
  // Renaming the result over a device or a pipe would replace it.
  if (!status.is_regular) FailBecause("cannot sort " + job.path, "not a regular file");
  // As sort -o does: what may not be written is not replaced either, even
  // though the directory would allow the rename.
  if (int error = platform::CheckWritable(job.path)) Fail("cannot replace " + job.path, error);
  target = FileReplaced(job.path);

  if (int error = platform::OpenForReading(job.path, job.input)) {
    Fail("cannot open " + job.path, error);
  }
  if (int error = platform::SizeOf(job.input, job.input_size)) {
    Fail("cannot read " + job.path, error);
  }
  job.order.key_start = NumberWidthOfInput(job) + 1;
  job.place = TempPlace{DirectoryPrefix(target)};
  RemoveLeftovers(job.place.directory, job.lock);
  if (int error = CreateTempFile(job.place, job.output)) {
    Fail("cannot create " + TempFileName(job.place, job.output), error);
  }
  job.output_name = TempFileName(job.place, job.output);
  if (int error = platform::SetPermissions(job.output.fd, status.permissions)) {
    Fail("cannot set the permissions of " + job.output_name, error);
  }
}

}  // namespace

SortCounts SortFile(const std::string& path, SortOrder order, std::size_t budget,
                    text::LineRule rule, unsigned threads, std::size_t least_per_thread) {
  SortJob job;
  job.threads = std::clamp(threads, 1u, kMostThreads);
  job.least_per_thread = least_per_thread;
  job.path = path;
  job.order.by = order;
  job.rule = rule;
  job.budget = budget;
  std::string target;
  StartJob(job, target);
  StartProgress(job.progress);
  // Read and written once, unless the runs are needed.
  ExpectWork(job.progress, 2 * job.input_size);
  // The cheapest way that fits the budget.
  if (!TryInMemory(job) && !(job.order == SortOrder::kByNumber && SortByNumberRanges(job)) &&
      !SortByRecords(job)) {
    SortByRuns(job);
  }
  std::string old_file;
  if (int error = ReplaceWithTempFile(job.place, job.output, target, old_file)) {
    Fail(old_file.empty() ? "cannot replace " + path : "cannot remove " + old_file, error);
  }
  FinishProgress(job.progress);
  return job.counts;
}

}  // namespace zelmsort
