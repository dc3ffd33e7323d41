#include "zelmsort/merge_runs.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>

#include "platform/process.h"
#include "zelmsort/done.h"
#include "zelmsort/read_line.h"
#include "zelmsort/threads.h"
#include "zelmsort/write_line.h"

namespace zelmsort {

namespace {

// Bytes a part merges between two counts of the shared work.
constexpr std::uint64_t kReportStep = 1024 * 1024;
// Disk space is given back in whole blocks of the file system: a block
// given back in part stays, zeroed, until the run is removed.
constexpr std::uint64_t kReleaseUnit = 4096;
// The least a merge's part writes at once when the memory is short.
constexpr std::size_t kLeastWriteBuffer = 16 * 1024;

std::uint64_t AlignDown(std::uint64_t offset) { return offset - offset % kReleaseUnit; }
std::uint64_t AlignUp(std::uint64_t offset) { return AlignDown(offset + kReleaseUnit - 1); }

std::string RunName(const RunSet& runs, const RunFile& run) {
  return TempFileName(runs.job.place, run.file);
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

// Starts reading the run from offset, where a line starts, up to end,
// through size bytes at buffer.
void StartInput(const RunSet& runs, const RunFile& run, MergeInput& input, std::uint64_t offset,
                std::uint64_t end, char* buffer, std::size_t size) {
  text::StartReadingThrough(input.reader, run.file.fd, buffer, size - text::kEndBlock, offset, end,
                            runs.job.rule);
  input.name = RunName(runs, run);
  // The block it starts in may hold lines of the part before.
  input.released = AlignUp(offset);
}

// Moves the input to its next line; false at the end of its part.
bool NextRunLineOrFail(const Ordering& order, MergeInput& input) {
  std::string_view line;
  if (!NextLineOrFail(input.reader, input.name, line)) return false;
  // Folded once here, not at every comparison in the merge.
  const KeyedLine keyed = Keyed(order, line, input.folded);
  input.line = keyed.line;
  input.prefix = keyed.prefix;
  return true;
}

// Gives back the disk space of what the merge has read of its part of the
// run up to the offset read (at most the part's end), once it is step
// bytes past what was given back; a file system that cannot just keeps it.
void ReleaseReadPart(const RunFile& run, MergeInput& input, std::uint64_t read,
                     std::uint64_t step) {
  const std::uint64_t until = AlignDown(std::min(read, input.reader.stop_offset));
  if (until < input.released + step) return;
  platform::ReleaseRange(run.file.fd, input.released, until - input.released);
  input.released = until;
}

// A tree of losers over the inputs: each node holds the input that lost
// the match there, the root's winner the smallest line. When the winner
// moves on, it plays its way up again: one comparison a level, half of
// what a heap takes. The inputs' prefixes are kept beside it, so that most
// matches touch nothing else; an input at its end has lost to every other.
struct LoserTree {
  Ordering order;
  const std::vector<MergeInput>& inputs;
  std::vector<std::uint64_t> prefixes;
  std::vector<std::uint8_t> ended;
  std::vector<std::uint32_t> losers;  // nodes 1 to size - 1; leaf i is node size + i
  std::uint32_t winner = 0;

  bool Beats(std::uint32_t a, std::uint32_t b) const {
    if (prefixes[a] != prefixes[b]) return prefixes[a] < prefixes[b];
    if (ended[a] || ended[b]) return ended[b] && !ended[a];
    return CompareTiedLines(order, inputs[a].line, inputs[b].line) < 0;
  }

  void Build() {
    const std::size_t size = prefixes.size();
    losers.assign(size, 0);
    std::vector<std::uint32_t> winners(2 * size);
    for (std::size_t i = 0; i < size; ++i) winners[size + i] = static_cast<std::uint32_t>(i);
    for (std::size_t node = size; node-- > 1;) {
      const std::uint32_t a = winners[2 * node], b = winners[2 * node + 1];
      const bool b_wins = Beats(b, a);
      winners[node] = b_wins ? b : a;
      losers[node] = b_wins ? a : b;
    }
    winner = size > 1 ? winners[1] : 0;
  }

  // The winner's input has moved on (or ended): plays it up again.
  void Replay() {
    std::uint32_t playing = winner;
    for (std::size_t node = (prefixes.size() + playing) / 2; node > 0; node /= 2) {
      if (Beats(losers[node], playing)) std::swap(losers[node], playing);
    }
    winner = playing;
  }
};

// One merge as its parts share it. bounds holds, for each part and one
// more, where it starts in every run: part k merges from bounds[k][r] up
// to bounds[k + 1][r] of run r. Each part reads each run through a buffer
// of reader_buffer bytes and writes through one of its own.
struct Merge {
  RunSet& runs;
  std::span<RunFile> from;
  const platform::Fd& out;
  const std::string& out_name;
  bool sampled = false;  // whether the result is a run, whose lines are sampled
  std::vector<std::vector<std::uint64_t>> bounds = {};
  std::vector<std::vector<MergeInput>> inputs = {};  // for each part, one for each run
  std::vector<text::LineWriter> writers = {};        // for each part
  std::vector<RunSamples> samples = {};              // taken by each part
  char* first_buffer = nullptr;                      // the first part's writer's, if not in memory
  std::size_t first_buffer_size = 0;
  char* memory = nullptr;
  std::size_t reader_buffer = 0;
  std::size_t writer_buffer = 0;
  std::uint64_t release_step = 0;
  bool teller = false;  // whether the first part is on the thread that tells
};

char* ReaderBuffer(const Merge& merge, unsigned part, std::size_t run) {
  return merge.memory + (part * merge.from.size() + run) * merge.reader_buffer;
}

// Starts the part's writer at offset of the result, without moving the
// descriptor's offset. The first part writes through the buffer given it,
// if any; the others through theirs in memory, behind the readers'.
void StartPartWriter(Merge& merge, unsigned part, std::uint64_t offset) {
  char* buffer = merge.first_buffer;
  std::size_t capacity = merge.first_buffer_size;
  if (part > 0 || merge.first_buffer == nullptr) {
    const std::size_t readers = (merge.bounds.size() - 1) * merge.from.size();
    const std::size_t before = merge.first_buffer != nullptr ? part - 1 : part;
    buffer = merge.memory + readers * merge.reader_buffer + before * merge.writer_buffer;
    capacity = merge.writer_buffer;
  }
  text::LineWriter& writer = merge.writers[part];
  text::StartWritingThrough(writer, merge.out, buffer, capacity, merge.runs.job.rule);
  writer.at_offsets = true;
  writer.next_offset = offset;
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
      const KeyedLine line = Keyed(merge.runs.job.order, SampleLineOf(run.samples, samples[i]),
                                   folded[candidates.size()]);
      candidates.push_back(Candidate{line, next - samples[i].offset});
      total += next - samples[i].offset;
    }
  }
  const Ordering order = merge.runs.job.order;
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
// before through the input of the part that starts there.
std::uint64_t CutOffset(Merge& merge, unsigned part, std::size_t run_index, const KeyedLine& cut,
                        std::string& folded) {
  const Ordering order = merge.runs.job.order;
  const RunFile& run = merge.from[run_index];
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
  MergeInput& input = merge.inputs[part][run_index];
  StartInput(merge.runs, run, input, start, end, ReaderBuffer(merge, part, run_index),
             merge.reader_buffer);
  while (NextRunLineOrFail(order, input)) {
    if (CompareLines(order, input.line, input.prefix, cut.line, cut.prefix) >= 0) {
      return input.reader.line_start;
    }
  }
  return end;
}

// Starts the inputs of part part of the merge, each at its first line,
// and the tree over them; returns how many are not at their end.
std::size_t StartPartInputs(Merge& merge, unsigned part, LoserTree& tree) {
  std::vector<MergeInput>& inputs = merge.inputs[part];
  const std::vector<std::uint64_t>& starts = merge.bounds[part];
  const std::vector<std::uint64_t>& ends = merge.bounds[part + 1];
  std::size_t left = 0;
  for (std::size_t i = 0; i < merge.from.size(); ++i) {
    tree.prefixes[i] = ~std::uint64_t{0};
    if (starts[i] == ends[i]) continue;
    StartInput(merge.runs, merge.from[i], inputs[i], starts[i], ends[i],
               ReaderBuffer(merge, part, i), merge.reader_buffer);
    if (NextRunLineOrFail(tree.order, inputs[i])) {
      tree.prefixes[i] = inputs[i].prefix;
      tree.ended[i] = 0;
      ++left;
    }
  }
  tree.Build();
  return left;
}

// Moves the input that won, top, on to its next line, and gives back the
// disk space of what it has read of its run; false at the end of its part.
bool MoveOn(const Merge& merge, const Ordering& order, LoserTree& tree, MergeInput& input,
            std::uint32_t top) {
  const std::uint64_t buffer_start = input.reader.buffer_start;
  if (NextRunLineOrFail(order, input)) {
    tree.prefixes[top] = input.prefix;
    if (input.reader.buffer_start != buffer_start) {
      ReleaseReadPart(merge.from[top], input, input.reader.buffer_start, merge.release_step);
    }
    return true;
  }
  ReleaseReadPart(merge.from[top], input, input.reader.stop_offset, 0);
  tree.prefixes[top] = ~std::uint64_t{0};
  tree.ended[top] = 1;
  return false;
}

// Merges part part of the merge, writing it from where its bytes start in
// the result: the sum of where it starts in each run.
void MergePart(Merge& merge, unsigned part) {
  RunSet& runs = merge.runs;
  std::vector<MergeInput>& inputs = merge.inputs[part];
  const std::size_t count = merge.from.size();
  LoserTree tree{runs.job.order,
                 inputs,
                 std::vector<std::uint64_t>(count),
                 std::vector<std::uint8_t>(count, 1),
                 {},
                 0};
  std::size_t left = StartPartInputs(merge, part, tree);
  std::uint64_t offset = 0;
  for (std::uint64_t start : merge.bounds[part]) offset += start;
  StartPartWriter(merge, part, offset);
  text::LineWriter& writer = merge.writers[part];
  RunSamples& samples = merge.samples[part];
  ClearSamples(samples);
  const Ordering order = runs.job.order;
  const text::LineRule rule = runs.job.rule;
  const bool teller = merge.teller && part == 0;
  std::uint64_t unreported = 0;
  while (left > 0) {
    const std::uint32_t top = tree.winner;
    MergeInput& input = inputs[top];
    // Written before the input moves on: the view ends with the next read.
    const std::string_view line = input.line.line;
    if (merge.sampled) SampleLine(samples, offset, line);
    const std::size_t written = text::WrittenSize(rule, line);
    offset += written;
    unreported += written;
    WriteLineOrFail(writer, line, merge.out_name);
    if (!MoveOn(merge, order, tree, input, top)) --left;
    tree.Replay();
    if (unreported >= kReportStep) {
      CountSharedWork(runs.work, unreported, teller);
      unreported = 0;
    }
  }
  CountSharedWork(runs.work, unreported, teller);
  FlushOrFail(writer, merge.out_name);
}

// How many parts a merge of the runs is worth: each at least the lines a
// thread sorts at least.
unsigned PartsFor(const RunSet& runs, std::span<RunFile> from, unsigned most) {
  std::uint64_t lines = 0;
  for (const RunFile& run : from) lines += run.lines;
  return ThreadsWorth(lines, runs.job.least_per_thread, std::min(most, kMostMergeParts));
}

// The buffers of a merge of run_count runs in parts parts through memory
// bytes: a share of what is not given back for each run read, a writer's
// buffer for each part but the first where it has one of its own. What
// memory cannot hold is held beside it.
void SizeBuffers(Merge& merge, unsigned parts, std::size_t memory,
                 std::unique_ptr<char[]>& beside) {
  const std::size_t readers = parts * merge.from.size();
  const std::size_t writers = merge.first_buffer != nullptr ? parts - 1 : parts;
  merge.writer_buffer =
      writers == 0
          ? 0
          : std::clamp<std::size_t>(memory / (4 * writers), kLeastWriteBuffer, kMergeWriteBuffer);
  const std::size_t for_readers =
      memory > writers * merge.writer_buffer ? memory - writers * merge.writer_buffer : 0;
  const std::uint64_t unreleased = merge.runs.most_unreleased / (2 * readers);
  std::size_t each = std::min<std::uint64_t>({for_readers / readers, unreleased, kMostMergeBuffer});
  each = std::max(each - each % 64, kLeastMergeBuffer);
  merge.reader_buffer = each;
  merge.release_step = each;
  const std::size_t needed = readers * each + writers * merge.writer_buffer;
  if (needed > memory) {
    beside.reset(new char[needed]);
    merge.memory = beside.get();
  }
}

// Merges from into out from its start, in up to parts parts, through size
// bytes at memory; their files stay. The result's samples go to samples if
// it is a run. The first part writes through first_buffer if there is one.
void MergeRuns(RunSet& runs, SortCounts& counts, std::span<RunFile> from, const platform::Fd& out,
               const std::string& out_name, unsigned parts, RunSamples* samples, char* memory,
               std::size_t size, std::span<char> first_buffer, bool teller) {
  ++counts.merges;
  counts.widest_merge = std::max(counts.widest_merge, from.size());
  Merge merge{.runs = runs,
              .from = from,
              .out = out,
              .out_name = out_name,
              .sampled = samples != nullptr,
              .first_buffer = first_buffer.empty() ? nullptr : first_buffer.data(),
              .first_buffer_size = first_buffer.size(),
              .memory = memory,
              .teller = teller};
  std::vector<std::string> folded;
  const std::vector<KeyedLine> cuts = CutLines(merge, PartsFor(runs, from, parts), folded);
  parts = static_cast<unsigned>(cuts.size() + 1);
  counts.most_merge_parts = std::max(counts.most_merge_parts, parts);

  merge.bounds.assign(parts + 1, std::vector<std::uint64_t>(from.size(), 0));
  for (std::size_t i = 0; i < from.size(); ++i) merge.bounds[parts][i] = from[i].bytes;
  std::unique_ptr<char[]> beside;
  SizeBuffers(merge, parts, size, beside);
  merge.inputs.resize(parts);
  for (std::vector<MergeInput>& inputs : merge.inputs) inputs.resize(from.size());
  merge.writers.resize(parts);
  merge.samples.resize(parts);
  // Each part finds where the one after it starts, so each cut is read
  // once, and the parts wait for all of them.
  RunShares(parts - 1, [&merge, &cuts](unsigned part) {
    std::string fold;
    for (std::size_t i = 0; i < merge.from.size(); ++i) {
      merge.bounds[part + 1][i] = CutOffset(merge, part, i, cuts[part], fold);
    }
  });
  RunShares(parts, [&merge](unsigned part) { MergePart(merge, part); });
  if (merge.teller) TellSharedWork(merge.runs.work);

  if (samples != nullptr) {
    ClearSamples(*samples);
    for (unsigned part = 0; part < parts; ++part) AppendSamples(*samples, merge.samples[part]);
    FinishSamples(*samples);
  }
}

// Creates the run file to be written next.
RunFile CreateRunFileOrFail(RunSet& runs) {
  RunFile run;
  if (int error = CreateTempFile(runs.job.place, run.file)) {
    Fail("cannot create " + TempFileName(runs.job.place, run.file), error);
  }
  return run;
}

// Merges runs into a new run file, in up to parts parts, and removes them.
RunFile MergeIntoRun(RunSet& runs, SortCounts& counts, std::span<RunFile> from, unsigned parts,
                     char* memory, std::size_t size, std::span<char> first_buffer, bool teller) {
  RunFile merged = CreateRunFileOrFail(runs);
  MergeRuns(runs, counts, from, merged.file.fd, RunName(runs, merged), parts, &merged.samples,
            memory, size, first_buffer, teller);
  for (RunFile& run : from) {
    merged.bytes += run.bytes;
    merged.lines += run.lines;
    RemoveTempFile(run.file);
  }
  return merged;
}

bool FewerBytes(const RunFile& a, const RunFile& b) { return a.bytes < b.bytes; }

}  // namespace

std::size_t MergeWidthFor(std::size_t memory, unsigned parts, std::uint64_t open_files,
                          std::uint64_t most_unreleased, bool named) {
  parts = std::max(parts, 1u);
  const std::size_t writers = parts * kMergeWriteBuffer;
  std::uint64_t width = memory > writers ? (memory - writers) / (parts * kLeastMergeBuffer) : 0;
  // Each run read holds up to a buffer not given back, and up to a block
  // of the file system given back in part.
  width = std::min<std::uint64_t>(width, most_unreleased / (parts * 2 * kLeastMergeBuffer));
  // The runs of the levels below the widest, the input and the result, and
  // what else the process has open.
  width = std::min<std::uint64_t>(width, open_files > 128 ? (open_files - 64) / 2 : 0);
  // Named runs are registered: a level of each and the rest at once.
  if (named) width = std::min<std::uint64_t>(width, (kMaxTempFiles - 16) / 4);
  return static_cast<std::size_t>(std::clamp<std::uint64_t>(width, kMergeWidth, kMostMergeWidth));
}

void PrepareRunSet(RunSet& runs, unsigned shelves) {
  SortJob& job = runs.job;
  runs.shelves.clear();
  runs.shelves.resize(std::max(shelves, 1u));
  runs.shelves[0].teller = true;
  // What the merge holds not given back, a small share of the input.
  runs.most_unreleased = std::max<std::uint64_t>(kMostUnreleased, job.input_size / 64);
  // The merges at the end hold the budget's buffers: the blocks are gone.
  runs.merge_width = MergeWidthFor(job.budget, job.threads, platform::OpenFilesLimit(),
                                   runs.most_unreleased, job.place.named);
  // Each shelf merges its runs only when they would outgrow its share of
  // the last merge.
  runs.level_width = std::max(kMergeWidth, runs.merge_width / runs.shelves.size());
  runs.work.progress = &job.progress;
}

bool HasRuns(const RunSet& runs) {
  for (const RunShelf& shelf : runs.shelves) {
    for (const std::vector<RunFile>& level : shelf.levels) {
      if (!level.empty()) return true;
    }
  }
  return false;
}

void StartRunOrFail(RunSet& runs, RunShelf& shelf) {
  shelf.writing = CreateRunFileOrFail(runs);
  if (shelf.write_buffer.empty()) shelf.write_buffer.resize(kRunWriteBuffer);
  text::StartWritingThrough(shelf.writer, shelf.writing.file.fd, shelf.write_buffer.data(),
                            shelf.write_buffer.size(), runs.job.rule);
}

void WriteRunLineOrFail(RunSet& runs, RunShelf& shelf, std::uint64_t offset,
                        std::string_view line) {
  SampleLine(shelf.writing.samples, offset, line);
  if (int error = text::WriteLineTo(shelf.writer, line)) {
    Fail("cannot write " + RunName(runs, shelf.writing), error);
  }
}

void EndRun(RunSet& runs, RunShelf& shelf, std::uint64_t bytes, std::uint64_t lines, char* memory,
            std::size_t size) {
  // The file stays open: it is read back through the same descriptor.
  FlushOrFail(shelf.writer, RunName(runs, shelf.writing));
  shelf.writing.bytes = bytes;
  shelf.writing.lines = lines;
  FinishSamples(shelf.writing.samples);
  ++shelf.counts.runs_written;
  if (shelf.levels.empty()) shelf.levels.emplace_back();
  shelf.levels[0].push_back(std::move(shelf.writing));
  for (std::size_t level = 0; shelf.levels[level].size() == runs.level_width; ++level) {
    RunFile merged = MergeIntoRun(runs, shelf.counts, shelf.levels[level], 1, memory, size,
                                  shelf.write_buffer, shelf.teller);
    shelf.levels[level].clear();
    if (shelf.levels.size() == level + 1) shelf.levels.emplace_back();
    shelf.levels[level + 1].push_back(std::move(merged));
  }
}

void MergeRunSetInto(RunSet& runs, const platform::Fd& out, const std::string& out_name) {
  std::vector<RunFile> all;
  for (RunShelf& shelf : runs.shelves) {
    for (std::vector<RunFile>& level : shelf.levels) {
      for (RunFile& run : level) all.push_back(std::move(run));
    }
    shelf.levels.clear();
    runs.job.counts.Add(shelf.counts);
    shelf.counts = SortCounts{};
    // Its buffer is not needed any more.
    shelf.write_buffer = std::vector<char>();
  }
  const std::size_t size = runs.job.budget;
  std::unique_ptr<char[]> memory(new char[size]);
  // The smallest runs go first, and only as many as it takes to leave one
  // last merge of the merge width: that rewrites the fewest bytes.
  std::sort(all.begin(), all.end(), FewerBytes);
  while (all.size() > runs.merge_width) {
    const std::size_t count = std::min(runs.merge_width, all.size() - runs.merge_width + 1);
    RunFile merged = MergeIntoRun(runs, runs.job.counts, std::span<RunFile>(all.data(), count),
                                  runs.job.threads, memory.get(), size, {}, true);
    all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(count));
    all.insert(std::upper_bound(all.begin(), all.end(), merged, FewerBytes), std::move(merged));
  }
  MergeRuns(runs, runs.job.counts, all, out, out_name, runs.job.threads, nullptr, memory.get(),
            size, {}, true);
  for (RunFile& run : all) RemoveTempFile(run.file);
}

}  // namespace zelmsort
