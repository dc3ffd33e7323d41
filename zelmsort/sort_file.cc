#include "zelmsort/sort_file.h"

#include <cerrno>
#include <new>

#include "platform/file.h"
#include "zelmsort/merge_runs.h"
#include "zelmsort/sort_runs.h"
#include "zelmsort/temp_files.h"
#include "text/line_reader.h"
#include "text/line_writer.h"

namespace zelmsort {

namespace {

// Where the temporary files go: beside the file, so that the result can be
// renamed over it and the runs use the space its filesystem has.
std::string DirectoryPrefix(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string DirectoryName(const std::string& path) {
  const std::string prefix = DirectoryPrefix(path);
  return prefix.empty() ? std::string(".") : prefix;
}

bool SortPhases(const std::string& path, text::SortOrder order, std::size_t budget,
                SortCounts& counts, Failure& failure) {
  // Looked at before it is opened: opening a pipe would wait for a writer.
  platform::FileStatus status;
  if (int error = platform::StatusOf(path, status)) {
    return Fail(failure, "cannot open " + path, error);
  }
  if (status.is_directory) return Fail(failure, "cannot read " + path, EISDIR);
  // Renaming the result over a device or a pipe would replace it.
  if (!status.is_regular) {
    failure.message = "cannot sort " + path + ": not a regular file";
    return false;
  }
  platform::Fd input_fd;
  if (int error = platform::OpenForReading(path, input_fd)) {
    return Fail(failure, "cannot open " + path, error);
  }

  const std::string prefix = DirectoryPrefix(path);
  TempFile output;
  if (int error = CreateTempFile(prefix + "zelmsort.XXXXXX", output)) {
    return Fail(failure, "cannot create a temporary file in " + DirectoryName(path), error);
  }
  if (int error = platform::SetPermissions(output.fd, status.permissions)) {
    return Fail(failure, "cannot set the permissions of " + output.path, error);
  }

  text::LineReader input;
  text::StartReading(input, input_fd);
  RunBlock block;
  PrepareBlock(block, budget);
  RunSet runs;
  PrepareRunSet(runs, order, prefix + "zelmsort-run.XXXXXX", DirectoryName(path));
  if (!ReadIntoRuns(input, path, block, runs, counts.lines, failure)) return false;

  text::LineWriter writer;
  text::StartWriting(writer, output.fd);
  if (HasRuns(runs)) {
    // The merge needs none of it.
    ReleaseBlock(block);
    if (!MergeRunSetInto(runs, writer, output.path, failure)) return false;
  } else {
    SortBlock(block, order);
    if (int error = WriteBlock(block, writer)) {
      return Fail(failure, "cannot write " + output.path, error);
    }
  }
  counts.runs_written = runs.counts.runs_written;
  counts.merges = runs.counts.merges;
  counts.widest_merge = runs.counts.widest_merge;

  if (int error = text::FlushWriter(writer)) {
    return Fail(failure, "cannot write " + output.path, error);
  }
  if (int error = platform::CloseFile(output.fd)) {
    return Fail(failure, "cannot write " + output.path, error);
  }
  if (int error = RenameTempFile(output, path)) {
    return Fail(failure, "cannot replace " + path, error);
  }
  return true;
}

}  // namespace

bool SortFile(const std::string& path, text::SortOrder order, std::size_t budget, SortCounts& counts,
              Failure& failure) {
  counts = SortCounts{};
  try {
    return SortPhases(path, order, budget, counts, failure);
  } catch (const std::bad_alloc&) {
    // The temporary files went with the unwinding.
    return Fail(failure, "cannot sort " + path, ENOMEM);
  }
}

}  // namespace zelmsort
