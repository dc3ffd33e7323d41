#include "zelmsort/merge_runs.h"

#include <algorithm>
#include <utility>

namespace zelmsort {

namespace {

// Moves the input to its next line; has_line is false at the end of its run.
int Advance(text::SortOrder order, MergeInput& input, bool& has_line) {
  bool at_end = false;
  if (int error = text::ReaderAtEnd(input.reader, at_end)) return error;
  has_line = !at_end;
  if (at_end) return 0;
  if (int error = text::ReadNextLine(input.reader, input.line)) return error;
  input.prefix = OrderPrefix(order, input.line);
  return 0;
}

// A binary min-heap of input indices, smallest line on top.
struct InputHeap {
  text::SortOrder order;
  const std::vector<MergeInput>& inputs;
  std::size_t index[kMergeWidth];
  std::size_t size = 0;

  bool Before(std::size_t a, std::size_t b) const {
    const MergeInput& x = inputs[a];
    const MergeInput& y = inputs[b];
    return CompareLines(order, x.line, x.prefix, y.line, y.prefix) < 0;
  }

  void SiftDown(std::size_t at) {
    for (;;) {
      std::size_t smallest = at;
      const std::size_t left = 2 * at + 1;
      if (left < size && Before(index[left], index[smallest])) smallest = left;
      if (left + 1 < size && Before(index[left + 1], index[smallest])) smallest = left + 1;
      if (smallest == at) return;
      std::swap(index[at], index[smallest]);
      at = smallest;
    }
  }
};

void CloseInputs(std::vector<MergeInput>& inputs, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) inputs[i].fd = platform::Fd();
}

bool MergeOpened(text::SortOrder order, std::span<RunFile> runs, std::vector<MergeInput>& inputs,
                 text::LineWriter& out, const std::string& out_path, Failure& failure) {
  InputHeap heap{order, inputs, {}, 0};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    MergeInput& input = inputs[i];
    if (int error = platform::OpenForReading(runs[i].file.path, input.fd)) {
      return Fail(failure, "cannot open " + runs[i].file.path, error);
    }
    text::StartReading(input.reader, input.fd);
    bool has_line = false;
    if (int error = Advance(order, input, has_line)) {
      return Fail(failure, "cannot read " + runs[i].file.path, error);
    }
    if (has_line) heap.index[heap.size++] = i;
  }
  for (std::size_t at = heap.size / 2; at-- > 0;) heap.SiftDown(at);

  while (heap.size > 0) {
    const std::size_t top = heap.index[0];
    // Written before the input moves on: the view ends with the next read.
    if (int error = text::WriteLineTo(out, inputs[top].line)) {
      return Fail(failure, "cannot write " + out_path, error);
    }
    bool has_line = false;
    if (int error = Advance(order, inputs[top], has_line)) {
      return Fail(failure, "cannot read " + runs[top].file.path, error);
    }
    if (!has_line) heap.index[0] = heap.index[--heap.size];
    heap.SiftDown(0);
  }
  return true;
}

// Writes out and closes the run file being written.
bool FinishRunFile(RunSet& runs, Failure& failure) {
  if (int error = text::FlushWriter(runs.writer)) {
    return Fail(failure, "cannot write " + runs.writing.file.path, error);
  }
  if (int error = platform::CloseFile(runs.writing.file.fd)) {
    return Fail(failure, "cannot write " + runs.writing.file.path, error);
  }
  return true;
}

// Merges runs into a new run file and removes them.
bool MergeIntoRun(RunSet& runs, std::span<RunFile> from, RunFile& merged, Failure& failure) {
  if (!StartRun(runs, failure)) return false;
  if (!MergeRuns(runs, from, runs.writer, runs.writing.file.path, failure)) return false;
  if (!FinishRunFile(runs, failure)) return false;
  merged = std::move(runs.writing);
  for (RunFile& run : from) {
    merged.bytes += run.bytes;
    RemoveTempFile(run.file);
  }
  return true;
}

bool FewerBytes(const RunFile& a, const RunFile& b) { return a.bytes < b.bytes; }

}  // namespace

void PrepareRunSet(RunSet& runs, text::SortOrder order, std::string run_template,
                   std::string directory) {
  runs.order = order;
  runs.run_template = std::move(run_template);
  runs.directory = std::move(directory);
  runs.levels.clear();
  runs.inputs.resize(kMergeWidth);
  runs.counts = MergeCounts{};
}

bool HasRuns(const RunSet& runs) {
  for (const std::vector<RunFile>& level : runs.levels) {
    if (!level.empty()) return true;
  }
  return false;
}

bool StartRun(RunSet& runs, Failure& failure) {
  runs.writing = RunFile{};
  if (int error = CreateTempFile(runs.run_template, runs.writing.file)) {
    return Fail(failure, "cannot create a temporary file in " + runs.directory, error);
  }
  text::StartWriting(runs.writer, runs.writing.file.fd);
  return true;
}

bool EndRun(RunSet& runs, std::uint64_t bytes, Failure& failure) {
  if (!FinishRunFile(runs, failure)) return false;
  runs.writing.bytes = bytes;
  ++runs.counts.runs_written;
  if (runs.levels.empty()) runs.levels.emplace_back();
  runs.levels[0].push_back(std::move(runs.writing));
  for (std::size_t level = 0; runs.levels[level].size() == kMergeWidth; ++level) {
    RunFile merged;
    if (!MergeIntoRun(runs, runs.levels[level], merged, failure)) return false;
    runs.levels[level].clear();
    if (runs.levels.size() == level + 1) runs.levels.emplace_back();
    runs.levels[level + 1].push_back(std::move(merged));
  }
  return true;
}

bool MergeRunSetInto(RunSet& runs, text::LineWriter& out, const std::string& out_path,
                     Failure& failure) {
  std::vector<RunFile> all;
  for (std::vector<RunFile>& level : runs.levels) {
    for (RunFile& run : level) all.push_back(std::move(run));
  }
  runs.levels.clear();
  // The smallest runs go first, and only as many as it takes to leave one
  // last merge of kMergeWidth: that rewrites the fewest bytes.
  std::sort(all.begin(), all.end(), FewerBytes);
  while (all.size() > kMergeWidth) {
    const std::size_t count = std::min(kMergeWidth, all.size() - kMergeWidth + 1);
    RunFile merged;
    if (!MergeIntoRun(runs, std::span<RunFile>(all.data(), count), merged, failure)) return false;
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
    all.insert(std::upper_bound(all.begin(), all.end(), merged, FewerBytes), std::move(merged));
  }
  if (!MergeRuns(runs, all, out, out_path, failure)) return false;
  for (RunFile& run : all) RemoveTempFile(run.file);
  return true;
}

bool MergeRuns(RunSet& runs, std::span<RunFile> from, text::LineWriter& out,
               const std::string& out_path, Failure& failure) {
  ++runs.counts.merges;
  runs.counts.widest_merge = std::max(runs.counts.widest_merge, from.size());
  const bool merged = MergeOpened(runs.order, from, runs.inputs, out, out_path, failure);
  CloseInputs(runs.inputs, from.size());
  return merged;
}

}  // namespace zelmsort
