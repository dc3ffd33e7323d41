#include "zelmsort/sort_file.h"

#include <cerrno>

#include "platform/file.h"
#include "text/line_reader.h"
#include "text/line_writer.h"
#include "zelmsort/done.h"
#include "zelmsort/input_records.h"
#include "zelmsort/merge_runs.h"
#include "zelmsort/sort_lines.h"
#include "zelmsort/sort_runs.h"
#include "zelmsort/temp_files.h"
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

void WriteHeldLines(const HeldBytes& bytes, std::span<const LineRecord> records,
                    text::LineRule rule, const platform::Fd& output,
                    const std::string& output_name) {
  text::LineWriter writer;
  text::StartWriting(writer, output, rule);
  if (int error = WriteLines(bytes, records, writer)) Fail("cannot write " + output_name, error);
  if (int error = text::FlushWriter(writer)) Fail("cannot write " + output_name, error);
}

bool SortInMemory(const platform::Fd& input_fd, std::uint64_t input_size, const std::string& path,
                  SortOrder order, text::LineRule rule, std::size_t budget, const platform::Fd& output,
                  const std::string& output_name, SortCounts& counts) {
  WholeInput input;
  if (!ReadWholeInput(input_fd, input_size, path, order, rule, budget, input)) return false;
  counts.way = SortWay::kInMemory;
  counts.lines = input.count;
  SortLines(order, WholeBytes(input), WholeRecords(input), &input.folded, input.spare);
  if (int error = WriteWholeInput(input, rule, output)) Fail("cannot write " + output_name, error);
  return true;
}

void SortByRuns(const platform::Fd& input_fd, std::uint64_t input_size, const std::string& path,
                SortOrder order, text::LineRule rule, std::size_t budget, TempPlace& place,
                const platform::Fd& output, const std::string& output_name, SortCounts& counts) {
  counts.way = SortWay::kByRuns;
  // The other ways may have read some of it.
  if (int error = platform::SeekToStart(input_fd)) Fail("cannot read " + path, error);
  text::LineReader input;
  text::StartReading(input, input_fd, rule);
  RunBlock block;
  PrepareBlock(block, BlockSizeFor(input_size, budget));
  RunSet runs;
  PrepareRunSet(runs, order, rule, place);
  counts.lines = ReadIntoRuns(input, path, block, runs);
  if (HasRuns(runs)) {
    // The merge needs none of it.
    ReleaseBlock(block);
    text::LineWriter writer;
    text::StartWriting(writer, output, rule);
    MergeRunSetInto(runs, writer, output_name);
    if (int error = text::FlushWriter(writer)) Fail("cannot write " + output_name, error);
  } else {
    SortLines(order, BlockBytes(block), BlockRecords(block));
    WriteHeldLines(BlockBytes(block), BlockRecords(block), rule, output, output_name);
  }
  counts.runs_written = runs.counts.runs_written;
  counts.merges = runs.counts.merges;
  counts.widest_merge = runs.counts.widest_merge;
}

}  // namespace

SortCounts SortFile(const std::string& path, SortOrder order, std::size_t budget,
                    text::LineRule rule) {
  // Looked at before it is opened: opening a pipe would wait for a writer.
  platform::FileStatus status;
  if (int error = platform::StatusOf(path, status)) Fail("cannot open " + path, error);
  if (status.is_directory) Fail("cannot read " + path, EISDIR);
  // Renaming the result over a device or a pipe would replace it.
  if (!status.is_regular) FailBecause("cannot sort " + path, "not a regular file");
  // As sort -o does: what may not be written is not replaced either, even
  // though the directory would allow the rename.
  if (int error = platform::CheckWritable(path)) Fail("cannot replace " + path, error);
  const std::string target = FileReplaced(path);

  platform::Fd input_fd;
  if (int error = platform::OpenForReading(path, input_fd)) Fail("cannot open " + path, error);
  std::uint64_t input_size = 0;
  if (int error = platform::SizeOf(input_fd, input_size)) Fail("cannot read " + path, error);

  TempPlace place{DirectoryPrefix(target)};
  TempFile output;
  if (int error = CreateTempFile(place, output)) {
    Fail("cannot create " + TempFileName(place, output), error);
  }
  const std::string output_name = TempFileName(place, output);
  if (int error = platform::SetPermissions(output.fd, status.permissions)) {
    Fail("cannot set the permissions of " + output_name, error);
  }

  // The cheapest way that fits the budget.
  SortCounts counts;
  if (SortInMemory(input_fd, input_size, path, order, rule, budget, output.fd, output_name,
                   counts)) {
  } else if (SortByRecords(input_fd, path, order, rule, budget, output.fd, output_name,
                           counts.lines)) {
    counts.way = SortWay::kByRecords;
  } else {
    SortByRuns(input_fd, input_size, path, order, rule, budget, place, output.fd, output_name,
               counts);
  }
  std::string old_file;
  if (int error = ReplaceWithTempFile(place, output, target, old_file)) {
    Fail(old_file.empty() ? "cannot replace " + path : "cannot remove " + old_file, error);
  }
  return counts;
}

}  // namespace zelmsort
