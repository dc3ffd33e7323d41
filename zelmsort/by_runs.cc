#include "zelmsort/by_runs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "text/line_reader.h"
#include "zelmsort/budget.h"
#include "zelmsort/done.h"
#include "zelmsort/input_parts.h"
#include "zelmsort/read_line.h"
#include "zelmsort/threads.h"
#include "zelmsort/write_line.h"

namespace zelmsort {

namespace {

// Bytes of input a filler takes at least for each line a thread sorts at
// least: below some 4 MiB (at the least per thread by default) a part of
// its own costs about what it saves.
constexpr std::uint64_t kFillerBytesPerLeastLine = 64;
// Bytes a filler reads between two counts of the shared work.
constexpr std::uint64_t kCountStep = 1024 * 1024;
// What each filler holds beside its block: its reader's buffer, its
// writer's, and its thread's stack and tables.
constexpr std::size_t kFillerBuffers = text::kFileBufferSize + kRunWriteBuffer + 128 * 1024;

LineRecord* RecordsEnd(const RunBlock& block) {
  return reinterpret_cast<LineRecord*>(block.memory.get() + block.capacity);
}

LineRecord* RecordsBegin(const RunBlock& block) { return RecordsEnd(block) - block.record_count; }

// Sorts the block on threads threads, writes it as the shelf's next run and
// empties it.
void WriteBlockAsRunOrFail(RunBlock& block, RunSet& runs, RunShelf& shelf, unsigned threads) {
  SortBlock(block, runs.job.order, threads, runs.job.least_per_thread);
  StartRunOrFail(runs, shelf);
  std::uint64_t bytes = 0;
  const HeldLines held = BlockLines(block, runs.job.order);
  for (const LineRecord& record : held.records) {
    const std::string_view line = LineOf(held, record);
    WriteRunLineOrFail(runs, shelf, bytes, line);
    bytes += text::WrittenSize(runs.job.rule, line);
  }
  const std::uint64_t lines = block.record_count;
  ClearBlock(block);
  // The block is free for the merges this run may start.
  EndRun(runs, shelf, bytes, lines, block.memory.get(), block.capacity);
}

// A line too large for the empty block, as a run alone.
void WriteLineAsRunOrFail(std::string_view line, RunBlock& block, RunSet& runs, RunShelf& shelf) {
  StartRunOrFail(runs, shelf);
  WriteRunLineOrFail(runs, shelf, 0, line);
  EndRun(runs, shelf, text::WrittenSize(runs.job.rule, line), 1, block.memory.get(),
         block.capacity);
}

// What the fillers share.
struct Fill {
  RunSet& runs;
  const FillPlan& plan;
  std::vector<std::uint64_t> starts;
  // Where the text was found to end before the end of a part (at a Ctrl-Z):
  // the parts from there on hold nothing, and their fillers stop.
  std::atomic<std::uint64_t> text_end{~std::uint64_t{0}};
};

struct Filler {
  std::uint64_t lines = 0;
  bool text_ended = false;  // before the end of its part
};

// Reads the filler's part of the input into its block, writing a run of it
// whenever it is full.
void FillPart(Fill& fill, unsigned index, RunBlock& block, Filler& filler) {
  SortJob& job = fill.runs.job;
  RunSet& runs = fill.runs;
  RunShelf& shelf = runs.shelves[index];
  const std::uint64_t start = fill.starts[index];
  const std::uint64_t end =
      index + 1 < fill.starts.size() ? fill.starts[index + 1] : ~std::uint64_t{0};
  // The fillers share the threads for sorting their blocks: one sorts on
  // every thread.
  const unsigned sort_threads = std::max(job.threads / fill.plan.fillers, 1u);
  text::LineReader reader;
  text::StartReadingAt(reader, job.input, start, job.rule);
  std::uint64_t uncounted = 0;
  std::string_view line;
  while (text::NextLineStart(reader) < end) {
    if (start >= fill.text_end.load(std::memory_order_relaxed)) break;
    if (!NextLineOrFail(reader, job.path, line)) {
      filler.text_ended = true;
      if (index + 1 < fill.starts.size()) {
        std::uint64_t ends_at = fill.text_end.load();
        while (end < ends_at && !fill.text_end.compare_exchange_weak(ends_at, end)) {
        }
      }
      break;
    }
    ++filler.lines;
    // With a line end of one byte: the rest made up once the input is read.
    uncounted += line.size() + 1;
    if (uncounted >= kCountStep) {
      CountSharedWork(runs.work, uncounted, shelf.teller);
      uncounted = 0;
    }
    if (AddLineToBlock(block, job.order, line)) continue;
    if (block.record_count > 0) {
      WriteBlockAsRunOrFail(block, runs, shelf, sort_threads);
      if (AddLineToBlock(block, job.order, line)) continue;
    }
    WriteLineAsRunOrFail(line, block, runs, shelf);
  }
  CountSharedWork(runs.work, uncounted, shelf.teller);
  // One filler leaves its lines in the block if it wrote no run.
  const bool all_held = fill.plan.fillers == 1 && !HasRuns(runs);
  if (!all_held && block.record_count > 0) WriteBlockAsRunOrFail(block, runs, shelf, sort_threads);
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

}  // namespace

void PrepareBlock(RunBlock& block, std::size_t size, bool spare) {
  block.spare = spare;
  size = std::min(size, kMostHeldBytes);
  block.capacity = size - size % alignof(LineRecord);
  // Not value-initialised: a page is touched only when lines reach it.
  block.memory.reset(block.capacity > 0 ? new char[block.capacity] : nullptr);
  ClearBlock(block);
}

void ReleaseBlock(RunBlock& block) {
  block.memory.reset();
  block.capacity = 0;
  ClearBlock(block);
}

void ClearBlock(RunBlock& block) {
  block.line_bytes = 0;
  block.record_count = 0;
}

bool AddLineToBlock(RunBlock& block, const Ordering& order, std::string_view line) {
  if (line.size() > block.capacity) return false;
  std::size_t folded_length = 0;
  if (order == SortOrder::kByText && FoldKeyAhead(KeyOf(line, order), block.folded)) {
    folded_length = block.folded.size();
  }
  const std::size_t bytes = line.size() + folded_length;
  const std::size_t each_record = block.spare ? 2 * sizeof(LineRecord) : sizeof(LineRecord);
  const std::size_t used = block.line_bytes + (block.record_count + 1) * each_record;
  if (used > block.capacity || bytes > block.capacity - used) return false;
  char* at = block.memory.get() + block.line_bytes;
  if (!line.empty()) std::memcpy(at, line.data(), line.size());
  if (folded_length > 0) std::memcpy(at + line.size(), block.folded.data(), folded_length);
  const SortLine held{std::string_view(at, line.size()),
                      std::string_view(at + line.size(), folded_length)};
  // The capacity is below kMostHeldBytes: every offset fits.
  const auto offset = static_cast<std::uint32_t>(block.line_bytes);
  const auto length = static_cast<std::uint32_t>(line.size());
  ++block.record_count;
  new (RecordsBegin(block)) LineRecord{OrderPrefix(order, held), offset, length, offset + length,
                                       static_cast<std::uint32_t>(folded_length)};
  block.line_bytes += bytes;
  return true;
}

HeldLines BlockLines(const RunBlock& block, const Ordering& order) {
  HeldLines held{order, block.memory.get(), block.memory.get()};
  held.records = std::span<LineRecord>(RecordsBegin(block), block.record_count);
  held.spare = block.spare ? RecordsBegin(block) - block.record_count : nullptr;
  return held;
}

void SortBlock(RunBlock& block, const Ordering& order, unsigned threads,
               std::size_t least_per_thread) {
  SortLines(BlockLines(block, order), threads, least_per_thread);
}

FillPlan PlanFill(const SortJob& job) {
  FillPlan plan;
  // Several fillers only where each creates its runs unnamed: an ending
  // signal taken by one thread while another creates a named run, before
  // it is registered, would leave that run behind.
  plan.fillers = job.place.named
                     ? 1
                     : ThreadsWorth(job.input_size, job.least_per_thread * kFillerBytesPerLeastLine,
                                    job.threads);
  // Records placed by their prefixes' digits, or on threads by bucket, need
  // room for as many again.
  plan.spare = job.threads > 1;
  // The fillers' buffers come out of a budget that can spare them, and so
  // do the samples of the runs they write, each run about a third of a
  // block.
  const std::uint64_t runs =
      3 * job.input_size / std::max<std::size_t>(job.budget / plan.fillers, 1);
  const std::uint64_t buffers = plan.fillers * kFillerBuffers + runs * kSampleRoom;
  const std::size_t blocks =
      job.budget > 8 * buffers ? job.budget - static_cast<std::size_t>(buffers) : job.budget;
  const std::uint64_t part = job.input_size / plan.fillers + 1;
  plan.block_size =
      BlockSizeFor(part, std::max<std::size_t>(blocks / plan.fillers, 1), plan.spare ? 2 : 1);
  return plan;
}

std::uint64_t ReadIntoRuns(RunSet& runs, const FillPlan& plan, RunBlock& block) {
  SortJob& job = runs.job;
  Fill fill{runs, plan, PartStartsOrFail(job, plan.fillers)};
  job.place.unnamed_only = plan.fillers > 1;
  std::vector<Filler> fillers(plan.fillers);
  std::vector<RunBlock> blocks(plan.fillers - 1);
  RunShares(plan.fillers, [&](unsigned index) {
    RunBlock& own = index == 0 ? block : blocks[index - 1];
    PrepareBlock(own, plan.block_size, plan.spare);
    FillPart(fill, index, own, fillers[index]);
    if (index > 0) ReleaseBlock(own);
  });
  TellSharedWork(runs.work);
  job.place.unnamed_only = false;
  // Past a part whose text ended early nothing counts: what was read there
  // follows the end of the text.
  std::uint64_t lines = 0;
  for (unsigned i = 0; i < plan.fillers; ++i) {
    lines += fillers[i].lines;
    if (!fillers[i].text_ended) continue;
    for (unsigned later = i + 1; later < plan.fillers; ++later) {
      runs.shelves[later].levels.clear();
    }
    break;
  }
  CountSharedWork(runs.work, lines * (LineEndBytes(job) - 1), true);
  return lines;
}

void SortByRuns(SortJob& job) {
  job.counts.way = SortWay::kByRuns;
  const FillPlan plan = PlanFill(job);
  job.counts.fillers = plan.fillers;
  RunSet runs{job};
  PrepareRunSet(runs, plan.fillers);
  ExpectRunsWork(job, plan, runs);
  RunBlock block;
  job.counts.lines = ReadIntoRuns(runs, plan, block);
  if (HasRuns(runs)) {
    // The merge needs none of it.
    ReleaseBlock(block);
    MergeRunSetInto(runs, job.output.fd, job.output_name);
  } else {
    for (const RunShelf& shelf : runs.shelves) job.counts.Add(shelf.counts);
    SortBlock(block, job.order, job.threads, job.least_per_thread);
    text::LineWriter writer;
    text::StartWriting(writer, job.output.fd, job.rule);
    WriteHeldLinesOrFail(BlockLines(block, job.order), writer, job.output_name);
  }
}

}  // namespace zelmsort
