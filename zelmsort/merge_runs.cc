#include "zelmsort/merge_runs.h"

#include <algorithm>
#include <utility>

#include "zelmsort/done.h"

namespace zelmsort {

namespace {

std::string RunName(const RunSet& runs, const RunFile& run) {
  return TempFileName(*runs.place, run.file);
}

// Gives back the disk space of what the merge has read of the run, a step
// at a time; a file system that cannot just keeps it.
void ReleaseReadPart(const RunFile& run, MergeInput& input) {
  const std::uint64_t read = input.reader.buffer_start;
  if (read < input.released + kReleaseStep) return;
  platform::ReleaseFront(run.file.fd, read);
  input.released = read;
}

// Moves the input to its next line; false at the end of its run.
bool Advance(const RunSet& runs, const RunFile& run, MergeInput& input) {
  bool at_end = false;
  if (int error = text::ReaderAtEnd(input.reader, at_end)) {
    Fail("cannot read " + RunName(runs, run), error);
  }
  if (at_end) return false;
  std::string_view line;
  if (int error = text::ReadNextLine(input.reader, line)) {
    Fail("cannot read " + RunName(runs, run), error);
  }
  ReleaseReadPart(run, input);
  // Folded once here, not at every comparison in the heap.
  const bool ahead =
      runs.order == SortOrder::kByText && FoldKeyAhead(KeyOf(line, runs.order), input.folded);
  input.line = SortLine{line, ahead ? std::string_view(input.folded) : std::string_view()};
  input.prefix = OrderPrefix(runs.order, input.line);
  return true;
}

// A binary min-heap of input indices, smallest line on top.
struct InputHeap {
  Ordering order;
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

// Merges from (at most kMergeWidth runs) into out; their files stay.
void MergeRuns(RunSet& runs, std::span<RunFile> from, text::LineWriter& out,
               const std::string& out_name) {
  ++runs.counts.merges;
  runs.counts.widest_merge = std::max(runs.counts.widest_merge, from.size());
  InputHeap heap{runs.order, runs.inputs, {}, 0};
  for (std::size_t i = 0; i < from.size(); ++i) {
    MergeInput& input = runs.inputs[i];
    if (int error = platform::SeekToStart(from[i].file.fd)) {
      Fail("cannot read " + RunName(runs, from[i]), error);
    }
    text::StartReading(input.reader, from[i].file.fd, runs.rule);
    input.released = 0;
    if (Advance(runs, from[i], input)) heap.index[heap.size++] = i;
  }
  for (std::size_t at = heap.size / 2; at-- > 0;) heap.SiftDown(at);

  while (heap.size > 0) {
    const std::size_t top = heap.index[0];
    // Written before the input moves on: the view ends with the next read.
    if (runs.progress) AddWork(*runs.progress, runs.inputs[top].line.line.size() + 1);
    if (int error = text::WriteLineTo(out, runs.inputs[top].line.line)) {
      Fail("cannot write " + out_name, error);
    }
    if (!Advance(runs, from[top], runs.inputs[top])) heap.index[0] = heap.index[--heap.size];
    heap.SiftDown(0);
  }
}

// Writes out what is buffered for the run file being written. The file
// stays open: it is read back through the same descriptor.
void FinishRunFile(RunSet& runs) {
  if (int error = text::FlushWriter(runs.writer)) {
    Fail("cannot write " + RunName(runs, runs.writing), error);
  }
}

// Merges runs into a new run file and removes them.
RunFile MergeIntoRun(RunSet& runs, std::span<RunFile> from) {
  StartRun(runs);
  MergeRuns(runs, from, runs.writer, RunName(runs, runs.writing));
  FinishRunFile(runs);
  RunFile merged = std::move(runs.writing);
  for (RunFile& run : from) {
    merged.bytes += run.bytes;
    RemoveTempFile(run.file);
  }
  return merged;
}

bool FewerBytes(const RunFile& a, const RunFile& b) { return a.bytes < b.bytes; }

}  // namespace

void PrepareRunSet(RunSet& runs, const Ordering& order, text::LineRule rule, TempPlace& place) {
  runs.order = order;
  runs.rule = rule;
  runs.place = &place;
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

void StartRun(RunSet& runs) {
  runs.writing = RunFile{};
  if (int error = CreateTempFile(*runs.place, runs.writing.file)) {
    Fail("cannot create " + TempFileName(*runs.place, runs.writing.file), error);
  }
  text::StartWriting(runs.writer, runs.writing.file.fd, runs.rule);
}

void WriteRunLine(RunSet& runs, std::string_view line) {
  if (int error = text::WriteLineTo(runs.writer, line)) {
    Fail("cannot write " + RunName(runs, runs.writing), error);
  }
}

void EndRun(RunSet& runs, std::uint64_t bytes) {
  FinishRunFile(runs);
  runs.writing.bytes = bytes;
  ++runs.counts.runs_written;
  if (runs.levels.empty()) runs.levels.emplace_back();
  runs.levels[0].push_back(std::move(runs.writing));
  for (std::size_t level = 0; runs.levels[level].size() == kMergeWidth; ++level) {
    RunFile merged = MergeIntoRun(runs, runs.levels[level]);
    runs.levels[level].clear();
    if (runs.levels.size() == level + 1) runs.levels.emplace_back();
    runs.levels[level + 1].push_back(std::move(merged));
  }
}

void MergeRunSetInto(RunSet& runs, text::LineWriter& out, const std::string& out_name) {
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
    RunFile merged = MergeIntoRun(runs, std::span<RunFile>(all.data(), count));
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
    all.insert(std::upper_bound(all.begin(), all.end(), merged, FewerBytes), std::move(merged));
  }
  MergeRuns(runs, all, out, out_name);
  for (RunFile& run : all) RemoveTempFile(run.file);
}

}  // namespace zelmsort
