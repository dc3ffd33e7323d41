#include "zelmsort/sort_file.h"

#include <algorithm>
#include <cerrno>

#include "platform/file.h"
#include "zelmsort/by_key_ranges.h"
#include "zelmsort/by_number_ranges.h"
#include "zelmsort/by_records.h"
#include "zelmsort/by_runs.h"
#include "zelmsort/done.h"
#include "zelmsort/in_memory.h"
#include "zelmsort/leftovers.h"
#include "zelmsort/temp_files.h"
#include "zelmsort/threads.h"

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
std::string FileReplacedOrFail(const std::string& path) {
  platform::FileStatus name;
  if (int error = platform::StatusOfName(path, name)) Fail("cannot open " + path, error);
  if (!name.is_link) return path;
  std::string target;
  if (int error = platform::ResolvedPath(path, target)) Fail("cannot open " + path, error);
  return target;
}

// The width of the master's numbers, as its first line shows it.
std::size_t NumberWidthOfInputOrFail(const SortJob& job) {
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

// Sorts the job's input into its output the cheapest way that fits the
// budget; the runs and their merge always do.
void SortTheCheapestWay(SortJob& job) {
  if (SortInMemory(job)) return;
  // By number, above the budget, ranges of numbers where they serve: no
  // line is compared or read back alone.
  if (job.order == SortOrder::kByNumber && SortByNumberRanges(job)) return;
  if (SortByRecords(job)) return;
  // By text, ranges of keys need no merge, where they pay.
  if (job.order == SortOrder::kByText && SortByKeyRanges(job)) return;
  SortByRuns(job);
}

// Opens the file to sort and the result that will replace it, after the
// checks that keep anything but a writable regular file from being
// replaced.
void StartJobOrFail(SortJob& job, std::string& target) {
  // Looked at before it is opened: opening a pipe would wait for a writer.
  platform::FileStatus status;
  if (int error = platform::StatusOf(job.path, status)) Fail("cannot open " + job.path, error);
  if (status.is_directory) Fail("cannot read " + job.path, EISDIR);
  // Renaming the result over a device or a pipe would replace it.
  if (!status.is_regular) FailBecause("cannot sort " + job.path, "not a regular file");
  // As sort -o does: what may not be written is not replaced either, even
  // though the directory would allow the rename.
  if (int error = platform::CheckWritable(job.path)) Fail("cannot replace " + job.path, error);
  target = FileReplacedOrFail(job.path);

  if (int error = platform::OpenForReading(job.path, job.input)) {
    Fail("cannot open " + job.path, error);
  }
  if (int error = platform::SizeOf(job.input, job.input_size)) {
    Fail("cannot read " + job.path, error);
  }
  job.order.key_start = KeyStartOf(NumberWidthOfInputOrFail(job));
  job.place = TempPlace{DirectoryPrefix(target)};
  RemoveLeftoversOrFail(job.place.directory, job.lock);
  if (int error = CreateTempFile(job.place, job.output)) {
    Fail("cannot create " + TempFileName(job.place, job.output), error);
  }
  job.output_name = TempFileName(job.place, job.output);
  if (int error = platform::SetPermissions(job.output.fd, status.permissions)) {
    Fail("cannot set the permissions of " + job.output_name, error);
  }
}

// Puts the complete result in the place of target, the file it replaces,
// or ends the program.
void ReplaceInputOrFail(SortJob& job, const std::string& target) {
  std::string old_file;
  if (int error = ReplaceWithTempFile(job.place, job.output, target, old_file)) {
    Fail(old_file.empty() ? "cannot replace " + job.path : "cannot remove " + old_file, error);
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
  StartJobOrFail(job, target);
  StartProgress(job.progress);
  // Read and written once, unless the runs are needed.
  ExpectWork(job.progress, 2 * job.input_size);
  SortTheCheapestWay(job);
  ReplaceInputOrFail(job, target);
  FinishProgress(job.progress);
  return job.counts;
}

}  // namespace zelmsort
