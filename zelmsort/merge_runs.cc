#include "zelmsort/merge_runs.h"

#include <algorithm>
#include <atomic>
#include <utility>

#include "zelmsort/done.h"
#include "zelmsort/threads.h"

namespace zelmsort {

namespace {

// Bytes a part merges between two reports to the shared count of work.
constexpr std::uint64_t kReportStep = 1024 * 1024;

std::string RunName(const RunSet& runs, const RunFile& run) {
  return TempFileName(*runs.place, run.file);
}

// A line as a comparison needs it, with its fold and prefix.
struct KeyedLine {
  SortLine line;
  std::uint64_t prefix = 0;
};

KeyedLine Keyed(const Ordering& order, std::string_view line, std::string& folded) {
  const bool ahead = order == SortOrder::kByText && FoldKeyAhead(KeyOf(line, order), folded);
  KeyedLine keyed{SortLine{line, ahead ? std::string_view(folded) : std::string_view()}, 0};
  keyed.prefix = OrderPrefix(order, keyed.line);
  return keyed;
}

int Compare(const Ordering& order, const KeyedLine& a, const KeyedLine& b) {
  return CompareLines(order, a.line, a.prefix, b.line, b.prefix);
}

// Starts reading the run from offset, where a line starts, up to end.
void StartInput(const RunSet& runs, const RunFile& run, MergeInput& input, std::uint64_t offset,
                std::uint64_t end) {
  text::StartReadingAt(input.reader, run.file.fd, offset, runs.rule);
  input.end = end;
  input.released = offset;
}

// Moves the input to its next line; false at the end of its part.
bool NextLine(const RunSet& runs, const RunFile& run, MergeInput& input) {
  if (text::NextLineStart(input.reader) >= input.end) return false;
  bool at_end = false;
  if (int error = text::ReaderAtEnd(input.reader, at_end)) {
    Fail("cannot read " + RunName(runs, run), error);
  }
  if (at_end) return false;
  std::string_view line;
  if (int error = text::ReadNextLine(input.reader, line)) {
    Fail("cannot read " + RunName(runs, run), error);
  }
  // Folded once here, not at every comparison in the heap.
  const KeyedLine keyed = Keyed(runs.order, line, input.folded);
  input.line = keyed.line;
  input.prefix = keyed.prefix;
  return true;
}

// Gives back the disk space of what the merge has read of its part of the
// run, step bytes at a time; a file system that cannot just keeps it.
void ReleaseReadPart(const RunFile& run, MergeInput& input, std::uint64_t step) {
  const std::uint64_t read = std::min(input.reader.buffer_start, input.end);
  if (read < input.released + step) return;
  platform::ReleaseRange(run.file.fd, input.released, read - input.released);
  input.released = read;
}

bool Advance(const RunSet& runs, const RunFile& run, MergeInput& input, std::uint64_t step) {
  if (!NextLine(runs, run, input)) return false;
  ReleaseReadPart(run, input, step);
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

// One merge as its parts share it. bounds holds, for each part and one
// more, where it starts in every run: part k merges from bounds[k][r] up
// to bounds[k + 1][r] of run r.
struct Merge {
  RunSet& runs;
  std::span<RunFile> from;
  const platform::Fd& out;
  const std::string& out_name;
  bool sampled = false;  // whether the result is a run, whose lines are sampled
  std::vector<std::vector<std::uint64_t>> bounds;
  std::atomic<std::uint64_t> unreported{0};  // bytes merged that progress has not counted
};

text::LineWriter& PartWriter(RunSet& runs, unsigned part) {
  return part == 0 ? runs.writer : runs.part_writers[part - 1];
}

// The lines where the merge is cut into at most parts parts of about equal
// bytes, in order and distinct, chosen among the runs' samples: each
// sample stands for the bytes up to the next one of its run. They are
// views into the runs' samples; folded holds their folds.
std::vector<KeyedLine> CutLines(const Merge& merge, unsigned parts,
                                std::vector<std::string>& folded) {
  struct Candidate {
    KeyedLine line;
    std::uint64_t bytes = 0;
  };
  std::size_t count = 0;
  for (const RunFile& run : merge.from) count += run.samples.samples.size();
  folded.assign(count, std::string());
  std::vector<Candidate> candidates;
  candidates.reserve(count);
  std::uint64_t total = 0;
  for (const RunFile& run : merge.from) {
    const std::vector<RunSample>& samples = run.samples.samples;
    for (std::size_t i = 0; i < samples.size(); ++i) {
      const std::uint64_t next = i + 1 < samples.size() ? samples[i + 1].offset : run.bytes;
      const KeyedLine line =
          Keyed(merge.runs.order, SampleLineOf(run.samples, samples[i]), folded[candidates.size()]);
      candidates.push_back(Candidate{line, next - samples[i].offset});
      total += next - samples[i].offset;
    }
  }
  const Ordering order = merge.runs.order;
  std::sort(candidates.begin(), candidates.end(), [&order](const Candidate& a, const Candidate& b) {
    return Compare(order, a.line, b.line) < 0;
  });
  std::vector<KeyedLine> cuts;
  std::uint64_t before = 0;  // bytes of the candidates before the one looked at
  std::size_t at = 0;
  for (unsigned part = 1; part < parts; ++part) {
    const std::uint64_t wanted = total / parts * part + total % parts * part / parts;
    while (at < candidates.size() && before < wanted) before += candidates[at++].bytes;
    if (at == candidates.size()) break;
    // Cut at a line that leaves something before it, once.
    if (before == 0 || (!cuts.empty() && Compare(order, cuts.back(), candidates[at].line) == 0)) {
      continue;
    }
    cuts.push_back(candidates[at].line);
  }
  return cuts;
}

// Where the first line of the run that does not come before cut starts:
// between the samples around it, found by reading the run from the one
// before.
std::uint64_t CutOffset(const Merge& merge, const RunFile& run, const KeyedLine& cut,
                        MergeInput& input, std::string& folded) {
  const Ordering order = merge.runs.order;
  const std::vector<RunSample>& samples = run.samples.samples;
  std::size_t low = 0;
  std::size_t high = samples.size();
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    const KeyedLine line = Keyed(order, SampleLineOf(run.samples, samples[middle]), folded);
    if (Compare(order, line, cut) < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  const std::uint64_t start = low > 0 ? samples[low - 1].offset : 0;
  const std::uint64_t end = low < samples.size() ? samples[low].offset : run.bytes;
  StartInput(merge.runs, run, input, start, end);
  while (NextLine(merge.runs, run, input)) {
    if (CompareLines(order, input.line, input.prefix, cut.line, cut.prefix) >= 0) {
      return input.reader.line_start;
    }
  }
  return end;
}

// Merges part part of the merge, writing it from where its bytes start in
// the result.
void MergePart(Merge& merge, unsigned part) {
  RunSet& runs = merge.runs;
  std::vector<MergeInput>& inputs = runs.inputs[part];
  const std::vector<std::uint64_t>& starts = merge.bounds[part];
  const std::vector<std::uint64_t>& ends = merge.bounds[part + 1];
  std::uint64_t offset = 0;
  for (std::uint64_t start : starts) offset += start;

  InputHeap heap{runs.order, inputs, {}, 0};
  const std::uint64_t release_step = std::max<std::uint64_t>(
      text::kFileBufferSize,
      kMostUnreleased / (merge.bounds.size() - 1) / std::max<std::size_t>(merge.from.size(), 1));
  for (std::size_t i = 0; i < merge.from.size(); ++i) {
    if (starts[i] == ends[i]) continue;
    StartInput(runs, merge.from[i], inputs[i], starts[i], ends[i]);
    if (Advance(runs, merge.from[i], inputs[i], release_step)) heap.index[heap.size++] = i;
  }
  for (std::size_t at = heap.size / 2; at-- > 0;) heap.SiftDown(at);

  text::LineWriter& writer = PartWriter(runs, part);
  text::StartWritingAt(writer, merge.out, offset, runs.rule);
  RunSamples& samples = runs.part_samples[part];
  ClearSamples(samples);
  std::uint64_t unreported = 0;
  while (heap.size > 0) {
    const std::size_t top = heap.index[0];
    // Written before the input moves on: the view ends with the next read.
    const std::string_view line = inputs[top].line.line;
    if (merge.sampled) SampleLine(samples, offset, line);
    offset += text::WrittenSize(runs.rule, line);
    unreported += line.size() + 1;
    if (int error = text::WriteLineTo(writer, line)) Fail("cannot write " + merge.out_name, error);
    if (!Advance(runs, merge.from[top], inputs[top], release_step)) {
      heap.index[0] = heap.index[--heap.size];
    }
    heap.SiftDown(0);
    if (unreported >= kReportStep) {
      merge.unreported += unreported;
      unreported = 0;
      // Only the calling thread tells how far the sort is.
      if (part == 0 && runs.progress) AddWork(*runs.progress, merge.unreported.exchange(0));
    }
  }
  merge.unreported += unreported;
  if (int error = text::FlushWriter(writer)) Fail("cannot write " + merge.out_name, error);
}

// How many parts a merge of the runs is worth: each at least the lines a
// thread sorts at least.
unsigned PartsFor(const RunSet& runs, std::span<RunFile> from, unsigned most) {
  std::uint64_t lines = 0;
  for (const RunFile& run : from) lines += run.lines;
  return ThreadsWorth(lines, runs.least_per_thread, std::min(most, kMostMergeParts));
}

// Merges from (at most kMergeWidth runs) into out from its start, in up to
// parts parts; their files stay. The result's samples go to samples if it
// is a run.
void MergeRuns(RunSet& runs, std::span<RunFile> from, const platform::Fd& out,
               const std::string& out_name, unsigned parts, RunSamples* samples) {
  ++runs.counts.merges;
  runs.counts.widest_merge = std::max(runs.counts.widest_merge, from.size());
  Merge merge{runs, from, out, out_name, samples != nullptr, {}, {}};
  std::vector<std::string> folded;
  const std::vector<KeyedLine> cuts = CutLines(merge, PartsFor(runs, from, parts), folded);
  parts = static_cast<unsigned>(cuts.size() + 1);
  runs.counts.most_parts = std::max(runs.counts.most_parts, parts);

  if (runs.inputs.size() < parts) runs.inputs.resize(parts);
  for (std::vector<MergeInput>& inputs : runs.inputs) inputs.resize(kMergeWidth);
  if (runs.part_writers.size() + 1 < parts) runs.part_writers.resize(parts - 1);
  if (runs.part_samples.size() < parts) runs.part_samples.resize(parts);

  merge.bounds.assign(parts + 1, std::vector<std::uint64_t>(from.size(), 0));
  for (std::size_t i = 0; i < from.size(); ++i) merge.bounds[parts][i] = from[i].bytes;
  // Each part finds where the one after it starts, so each cut is read
  // once, and the parts wait for all of them.
  RunShares(parts - 1, [&merge, &cuts, &runs](unsigned part) {
    std::string fold;
    for (std::size_t i = 0; i < merge.from.size(); ++i) {
      merge.bounds[part + 1][i] =
          CutOffset(merge, merge.from[i], cuts[part], runs.inputs[part][i], fold);
    }
  });
  RunShares(parts, [&merge](unsigned part) { MergePart(merge, part); });
  if (runs.progress) AddWork(*runs.progress, merge.unreported.exchange(0));

  if (samples != nullptr) {
    ClearSamples(*samples);
    for (unsigned part = 0; part < parts; ++part) AppendSamples(*samples, runs.part_samples[part]);
  }
}

// Writes out what is buffered for the run file being written. The file
// stays open: it is read back through the same descriptor.
void FinishRunFile(RunSet& runs) {
  if (int error = text::FlushWriter(runs.writer)) {
    Fail("cannot write " + RunName(runs, runs.writing), error);
  }
}

// Creates the run file to be written next.
RunFile CreateRunFile(RunSet& runs) {
  RunFile run;
  if (int error = CreateTempFile(*runs.place, run.file)) {
    Fail("cannot create " + TempFileName(*runs.place, run.file), error);
  }
  return run;
}

// Merges runs into a new run file, in up to parts parts, and removes them.
RunFile MergeIntoRun(RunSet& runs, std::span<RunFile> from, unsigned parts) {
  RunFile merged = CreateRunFile(runs);
  MergeRuns(runs, from, merged.file.fd, RunName(runs, merged), parts, &merged.samples);
  for (RunFile& run : from) {
    merged.bytes += run.bytes;
    merged.lines += run.lines;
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
  runs.inputs.resize(1);
  runs.part_samples.resize(1);
  runs.counts = MergeCounts{};
}

bool HasRuns(const RunSet& runs) {
  for (const std::vector<RunFile>& level : runs.levels) {
    if (!level.empty()) return true;
  }
  return false;
}

void StartRun(RunSet& runs) {
  runs.writing = CreateRunFile(runs);
  text::StartWriting(runs.writer, runs.writing.file.fd, runs.rule);
}

void WriteRunLine(RunSet& runs, std::uint64_t offset, std::string_view line) {
  SampleLine(runs.writing.samples, offset, line);
  if (int error = text::WriteLineTo(runs.writer, line)) {
    Fail("cannot write " + RunName(runs, runs.writing), error);
  }
}

void EndRun(RunSet& runs, std::uint64_t bytes, std::uint64_t lines) {
  FinishRunFile(runs);
  runs.writing.bytes = bytes;
  runs.writing.lines = lines;
  ++runs.counts.runs_written;
  if (runs.levels.empty()) runs.levels.emplace_back();
  runs.levels[0].push_back(std::move(runs.writing));
  for (std::size_t level = 0; runs.levels[level].size() == kMergeWidth; ++level) {
    RunFile merged = MergeIntoRun(runs, runs.levels[level], 1);
    runs.counts.bytes_merged += merged.bytes;
    runs.levels[level].clear();
    if (runs.levels.size() == level + 1) runs.levels.emplace_back();
    runs.levels[level + 1].push_back(std::move(merged));
  }
}

void MergeRunSetInto(RunSet& runs, const platform::Fd& out, const std::string& out_name) {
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
    RunFile merged = MergeIntoRun(runs, std::span<RunFile>(all.data(), count), runs.threads);
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
    all.insert(std::upper_bound(all.begin(), all.end(), merged, FewerBytes), std::move(merged));
  }
  MergeRuns(runs, all, out, out_name, runs.threads, nullptr);
  for (RunFile& run : all) RemoveTempFile(run.file);
}

}  // namespace zelmsort
