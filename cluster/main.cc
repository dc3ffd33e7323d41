// zelm-mpi: zelm's job shared out among the ranks of an MPI job. The run
// is one straight line of phases, the same on every rank; each phase ends at
// a checkpoint where a failure of any rank ends them all.

#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "cluster/command_line.h"
#include "cluster/count_share.h"
#include "cluster/decide.h"
#include "cluster/failure.h"
#include "cluster/inputs.h"
#include "cluster/job.h"
#include "cluster/scratch.h"
#include "cluster/send_lines.h"
#include "cluster/shares.h"
#include "cluster/sort_share.h"
#include "cluster/splitters.h"
#include "cluster/stats.h"
#include "cluster/storage.h"
#include "cluster/write_results.h"
#include "driver/command_line.h"
#include "driver/stats_table.h"
#include "driver/storage_directory.h"
#include "master/file_spec.h"
#include "master/master_format.h"
#include "master/text_file.h"
#include "platform/console.h"
#include "platform/file.h"
#include "platform/process.h"
#include "platform/signals.h"
#include "report/error_report.h"

namespace {

using cluster::Job;

// What rank 0 shows when mpirun ends the job under it: a rank has ended
// (mpirun names it) or the job was stopped.
constexpr char kEndedLine[] =
    "The job was ended before the run was done: no result in zelm#dir is in place.";

// Only rank 0 speaks.
void Say(const Job& job, std::string_view line) {
  if (job.rank == 0) platform::ConsoleWriteLine(line);
}

// Ends every rank with status, rank 0 first showing what says why.
[[noreturn]] void EndWithError(const Job& job, int status) {
  cluster::RemoveScratch();
  cluster::EndJob();
  if (job.rank == 0) report::ShowErrorAndHalt(status);
  cluster::EndRank(job, status);
}

[[noreturn]] void EndPrinting(const Job& job, std::string_view text) {
  cluster::EndJob();
  int status = 0;
  if (job.rank == 0) {
    if (int error = platform::WriteStandardOutput(text)) {
      platform::WriteStandardError(
          "zelm-mpi: cannot write to standard output: " + platform::ReasonText(error) + "\n");
      status = 1;
    }
  }
  cluster::EndRank(job, status);
}

// Rank 0: the storage directory made or confirmed and locked, entered,
// and the inputs found; what every rank needs of it, packed.
std::string PrepareAt0(const Job& job, const driver::CommandLine& line, text::LineRule rule,
                       master::StorageDirectory& storage_directory) {
  const std::string storage(master::kStorageDirectory);
  // Under mpirun the terminal is mpirun's: the key comes through it.
  platform::ConsoleTakeKeysFromInput();
  storage_directory = driver::PrepareStorageDirectoryOrHalt(
      storage, line.yes ? driver::ExistingStorage::kUse : driver::ExistingStorage::kAsk);
  const bool storage_open = storage_directory.missing == 0;
  const std::string start = platform::CurrentDirectory();
  const master::FileSpec spec = master::SplitFileSpec(line.parameters[0], start);
  if (storage_open) master::ChangeDirectoryOrHalt(storage_directory.lock, storage);
  // Whatever was to be asked has been: from here a complete run shows
  // nothing, and only what ends it early breaks the silence.
  if (line.quiet) platform::ConsoleKeepQuiet();
  platform::ConsoleClear();
  Say(job, "Start!");
  Say(job, "Finding the files.");
  cluster::Inputs inputs;
  inputs.storage = start + (start.ends_with('/') ? "" : "/") + storage;
  inputs.host = job.host;
  cluster::FindInputs(spec, rule,
                      line.by_name ? master::InputOrder::kByName : master::InputOrder::kDirectory,
                      storage_open, inputs);
  cluster::PrepareWorkingFiles(inputs);
  return cluster::PackInputs(inputs);
}

// The size of a file for a progress row; 0, and no row, if it cannot be told.
std::uint64_t SizeOrZero(const std::string& path) {
  platform::Fd fd;
  std::uint64_t size = 0;
  if (platform::OpenForReading(path, fd) != 0 || platform::SizeOf(fd, size) != 0) return 0;
  return size;
}

// By the DOS rule a file with LF and no CR is one long line, seldom meant.
void SayOneLineFiles(const Job& job, const cluster::Inputs& inputs, text::LineRule rule,
                     const std::vector<unsigned char>& line_ends) {
  if (job.rank != 0 || rule != text::LineRule::kDos) return;
  for (std::size_t i = 0; i < inputs.files.size(); ++i) {
    if (line_ends[i] == cluster::kHasLf) {
      Say(job, "The file " + platform::VisibleName(inputs.files[i].path) +
                   " has no CR line ends and is one line; --lf reads LF line ends.");
    }
  }
}

void RunCluster(int argc, char** argv) {
  // Before anything is opened: no file of the run may land on a closed
  // standard stream, and a closed pipe or the file-size limit must not cut
  // a rank in half.
  platform::KeepStandardStreamsOpen();
  platform::IgnoreBrokenPipesAndFileSizeLimit();
  Job job;
  cluster::StartJob(argc, argv, job);

  const driver::CommandLine line =
      driver::ReadCommandLine(std::vector<std::string_view>(argv + 1, argv + argc));
  if (!line.unknown_option.empty()) {
    Say(job, "Unknown option " + platform::VisibleName(line.unknown_option) + ".");
    EndWithError(job, report::kBadParameterCount);
  }
  if (line.help) EndPrinting(job, cluster::HelpText());
  if (line.version) EndPrinting(job, cluster::VersionText());
  const int parameter_count = static_cast<int>(line.parameters.size());
  if (parameter_count < 1 || parameter_count > 2) EndWithError(job, report::kBadParameterCount);
  std::size_t budget = 0;
  if (!cluster::RankBudget(budget)) {
    Say(job, "ZELMSORT_BUDGET must be a positive number of bytes.");
    EndWithError(job, report::kBadParameterCount);
  }
  unsigned threads = 0;
  if (!cluster::RankThreads(threads)) {
    Say(job, "ZELMSORT_THREADS must be a positive number of threads.");
    EndWithError(job, report::kBadParameterCount);
  }
  const master::CaseMode mode = driver::CaseModeFromParameters(
      parameter_count, parameter_count == 2 ? line.parameters[1] : std::string_view());
  const text::LineRule rule = line.lf ? text::LineRule::kLinux : text::LineRule::kDos;
  const master::EmptyLines empty =
      line.keep_empty ? master::EmptyLines::kKept : master::EmptyLines::kDuplicates;

  master::StorageDirectory storage;  // rank 0's, locked until the process ends
  std::string packed;
  if (job.rank == 0) packed = PrepareAt0(job, line, rule, storage);
  cluster::BroadcastPatiently(job, 0, packed);
  cluster::Failure failure;
  cluster::Inputs inputs;
  if (!cluster::UnpackInputs(packed, inputs)) {
    cluster::FailNumbered(failure, report::kUndefinedError,
                          "What rank 0 told of the inputs did not arrive whole.");
  }
  cluster::Scratch scratch;
  cluster::MakeScratch(scratch, job.rank == 0 ? kEndedLine : nullptr, failure);
  cluster::EnterStorage(job, inputs, failure);
  cluster::Checkpoint(job, failure);

  Say(job, "Sharing out " + std::to_string(inputs.files.size()) +
               (inputs.files.size() == 1 ? " file" : " files") + " among " +
               std::to_string(job.size) + (job.size == 1 ? " rank." : " ranks."));
  cluster::Share share;
  cluster::FindShare(job, inputs, rule, share, failure);
  cluster::Checkpoint(job, failure);

  Say(job, "Counting the lines of every share.");
  cluster::Samples samples;
  cluster::CountShare(job, inputs, rule, share, samples, failure);
  cluster::Checkpoint(job, failure);
  cluster::SettleShares(job, share);
  if (!share.pieces.empty() && share.pieces.front().after_text) samples.first_piece.clear();
  SayOneLineFiles(job, inputs, rule, cluster::LineEndsAtRank0(job, inputs, share));
  // As zelm numbers them: every input one more line, in ten digits while
  // they suffice, else in nineteen.
  const auto numbers = [](const master::NumberForm& form) { return form.last - form.first + 1; };
  const std::uint64_t numbered = share.first_positions.back() + inputs.files.size();
  if (numbered > numbers(master::kNineteenDigits)) EndWithError(job, report::kTooManyLines);
  if (numbered > numbers(master::kTenDigits)) share.form = master::kNineteenDigits;
  cluster::Splitters splitters;
  cluster::ChooseSplitters(job, samples.first_piece + samples.others, splitters);

  Say(job, "Sending every line to the rank of its key.");
  cluster::SendLines(job, inputs, rule, share, splitters, budget, scratch.lines, failure);
  cluster::Checkpoint(job, failure);

  Say(job, "Sorting the lines of every rank.");
  cluster::SortReceivedLines(job, scratch.lines, rule, budget, threads);
  cluster::Checkpoint(job, failure);

  Say(job, mode == master::CaseMode::kInsensitive
               ? "Deleting duplicates now, and ignoring case."
               : "Deleting duplicates now, and not ignoring case.");
  cluster::DeletedMarks marks;
  cluster::PrepareMarks(share.lines, budget, scratch.directory, marks);
  cluster::PassProgress walks;
  cluster::StartPassProgress(job, 2 * SizeOrZero(scratch.lines), walks);
  const std::uint64_t deleted_bytes = cluster::DecideLines(job, scratch.lines, rule, mode, empty,
                                                           budget, share, marks, walks, failure);
  cluster::Checkpoint(job, failure);
  const std::uint64_t deleted_offset = cluster::SumBelow(job, deleted_bytes);
  cluster::WriteDeletedLines(scratch.lines, rule, mode, empty, share.form, inputs, deleted_offset,
                             walks, failure);
  cluster::EndPassProgress(walks);
  cluster::Checkpoint(job, failure);

  Say(job, "Writing the results.");
  cluster::WriteResults(job, inputs, rule, share, marks, failure);
  cluster::Checkpoint(job, failure);
  cluster::RemoveScratch();

  Say(job, "Putting the results in place.");
  if (job.rank == 0) cluster::PutResultsInPlace(inputs, failure);
  cluster::Checkpoint(job, failure);
  cluster::InputLines counted;
  if (line.stats) cluster::CountInputLinesAt0(job, inputs, share, counted);
  Say(job, "Finish!");
  cluster::EndJob();
  // Standard output, not the console: --quiet does not silence it.
  if (line.stats && job.rank == 0) {
    driver::WriteStatsTableOrHalt([&](std::size_t input) { return counted.read[input]; },
                                  counted.results);
  }
  platform::ExitProcess(0);
}

}  // namespace

int main(int argc, char** argv) {
  // An allocation that fails where no operation answers for it lands here,
  // its memory given back on the way: that too ends with a report.
  try {
    RunCluster(argc, argv);
  } catch (const std::bad_alloc&) {
    cluster::RemoveScratch();
    report::HaltOnOutOfMemory();
  }
  return 0;
}
