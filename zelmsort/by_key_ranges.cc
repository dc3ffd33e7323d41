#include "zelmsort/by_key_ranges.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "text/line_writer.h"
#include "zelmsort/budget.h"
#include "zelmsort/by_ranges.h"
#include "zelmsort/done.h"
#include "zelmsort/held_lines.h"
#include "zelmsort/input_parts.h"
#include "zelmsort/temp_files.h"
#include "zelmsort/write_line.h"

namespace zelmsort {

namespace {

// The most ranges, each a temporary file open at once.
constexpr std::size_t kMostRanges = 1024;
// Where lines are looked at to cut the ranges: windows spread evenly over
// the input, the last at its end.
constexpr unsigned kSampleWindows = 64;
constexpr std::size_t kSampleWindow = 16 * 1024;
// Lines seen for each range at least, so that the ranges come out near
// even; a longer line than this is not kept to cut at.
constexpr std::size_t kSamplesPerRange = 24;
constexpr std::size_t kLongestCut = 1024;
// A thread's buffer for a range holds at least this: with less, the calls
// that write the ranges cost more than the ranges save.
constexpr std::size_t kLeastPiece = 1024;

// A line as the order compares it, with its own bytes.
struct CutLine {
  std::string line;
  std::string folded;  // its key folded, if it holds a high byte
  std::uint64_t prefix = 0;

  SortLine AsSortLine() const { return SortLine{line, folded}; }
};

// What the windows show of the input's lines.
struct KeySample {
  std::vector<CutLine> lines;
  std::uint64_t seen = 0;   // lines, those too long to keep included
  std::uint64_t bytes = 0;  // of those, line ends included
  std::uint64_t folds = 0;  // room their folded keys take
};

// The key of line folded into folded, and the room a block keeps for it:
// none for a key without a high byte, which folds on the fly.
std::uint64_t FoldInto(const Ordering& order, std::string_view line, std::string& folded) {
  if (!FoldKeyAhead(KeyOf(line, order), folded)) {
    folded.clear();
    return 0;
  }
  return FoldRoom(line.size());
}

void SampleKeys(const SortJob& job, KeySample& sample) {
  std::string folded;
  ForEachLineInWindowsOrFail(job, kSampleWindows, kSampleWindow,
                             [&](std::string_view line, std::uint64_t bytes) {
                               ++sample.seen;
                               sample.bytes += bytes;
                               sample.folds += FoldInto(job.order, line, folded);
                               if (line.size() > kLongestCut) return true;
                               CutLine cut{std::string(line), folded, 0};
                               cut.prefix = OrderPrefix(job.order, cut.AsSortLine());
                               sample.lines.push_back(std::move(cut));
                               return true;
                             });
}

int Compare(const Ordering& order, const CutLine& a, const CutLine& b) {
  return CompareLines(order, a.AsSortLine(), a.prefix, b.AsSortLine(), b.prefix);
}

// What a range's lines take in a block: their file's bytes, two records
// each (the second for the sort), and room for their folded keys.
std::uint64_t BlockRoom(const RangeCount& count) {
  const std::uint64_t records_at =
      (count.bytes + alignof(LineRecord) - 1) / alignof(LineRecord) * alignof(LineRecord);
  return records_at + 2 * count.lines * sizeof(LineRecord) + count.folds;
}

// The cuts between count ranges, in order and distinct, taken evenly from
// the sorted sample: a line goes to the range of the cuts not after it.
std::vector<CutLine> ChooseCuts(const Ordering& order, KeySample& sample, std::size_t count) {
  std::sort(sample.lines.begin(), sample.lines.end(),
            [&order](const CutLine& a, const CutLine& b) { return Compare(order, a, b) < 0; });
  std::vector<CutLine> cuts;
  const std::size_t seen = sample.lines.size();
  for (std::size_t range = 1; range < count; ++range) {
    const CutLine& cut = sample.lines[seen * range / count];
    if (!cuts.empty() && Compare(order, cuts.back(), cut) == 0) continue;
    cuts.push_back(cut);
  }
  return cuts;
}

std::size_t RangeOf(const Ordering& order, const std::vector<CutLine>& cuts, const SortLine& line,
                    std::uint64_t prefix) {
  std::size_t low = 0;
  std::size_t high = cuts.size();
  while (low < high) {
    const std::size_t middle = (low + high) / 2;
    const CutLine& cut = cuts[middle];
    if (CompareLines(order, cut.AsSortLine(), cut.prefix, line, prefix) <= 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return low;
}

// Reads the range into block, sorts its lines on threads threads and
// writes them where the range starts in the result.
void SortRange(RangeSpread& spread, RangeFile& range, char* block, unsigned threads, bool teller) {
  SortJob& job = spread.job;
  const RangeCount& count = range.count;
  ReadRangeOrFail(job, range, block);
  const auto lines = static_cast<std::size_t>(count.lines);
  const std::size_t records_at = static_cast<std::size_t>(
      (count.bytes + alignof(LineRecord) - 1) / alignof(LineRecord) * alignof(LineRecord));
  LineRecord* const records = reinterpret_cast<LineRecord*>(block + records_at);
  LineRecord* const spare = records + lines;
  // The folded keys go from the block's end down.
  FoldSpace space;
  space.data = block;
  space.top = static_cast<std::size_t>(BlockRoom(count));
  const HeldLines held{job.order, block, block, 0, std::span<LineRecord>(records, lines),
                       &space,    spare};
  std::size_t at = 0;
  for (std::size_t i = 0; i < lines; ++i) {
    std::uint32_t length = 0;
    at += GetLength(block + at, length);
    const std::string_view line(block + at, length);
    const std::size_t first_high =
        job.order == SortOrder::kByText ? FirstHighByte(KeyOf(line, job.order)) : length;
    records[i] =
        MadeRecord(held, space.scratch, static_cast<std::uint32_t>(at), length, first_high);
    at += length;
  }
  SortLines(held, threads, job.least_per_thread);
  // The spare records are free again: the lines go out through them.
  text::LineWriter writer;
  StartWritingRange(writer, job, range, reinterpret_cast<char*>(spare), lines * sizeof(LineRecord));
  WriteHeldLinesOrFail(held, writer, job.output_name);
  CountSharedWork(spread.work, 2 * count.written, teller);
}

// How the ranges of keys go.
struct KeyRangePlan {
  std::size_t budget = 0;  // of the job, at most what a block can hold
  std::size_t count = 0;   // ranges
  unsigned placers = 1;    // threads that sort the ranges, each one at a time
  unsigned spreaders = 1;  // threads that put the lines in their ranges
};

// Plans ranges of about half a thread's share of the budget each, by what
// the sample shows of the lines: as many threads sort them as leave the
// ranges few enough to be files open at once, and to be cut at the lines
// seen. False when they would be too many, or too many for the buffers of
// the first pass to pay.
bool PlanKeyRanges(const SortJob& job, const KeySample& sample, KeyRangePlan& plan) {
  if (sample.lines.empty()) return false;
  plan.budget = std::min(job.budget, kMostHeldBytes);
  // What the ranges' lines take in blocks, by what the windows show.
  const double seen = static_cast<double>(sample.seen);
  const double line_bytes = static_cast<double>(sample.bytes) / seen;
  const double lines = static_cast<double>(job.input_size) / line_bytes;
  const double block_bytes = lines * (line_bytes + 2 * sizeof(LineRecord)) +
                             lines * static_cast<double>(sample.folds) / seen;
  std::size_t most = std::min<std::uint64_t>(kMostRanges, platform::OpenFilesLimit() / 2);
  if (job.place.named) most = std::min<std::size_t>(most, kMaxTempFiles - 16);
  most = std::min(most, sample.lines.size() / kSamplesPerRange);
  for (plan.placers = job.threads;; --plan.placers) {
    plan.count = static_cast<std::size_t>(block_bytes * 2 * plan.placers /
                                          static_cast<double>(plan.budget)) +
                 1;
    if (plan.count <= most || plan.placers == 1) break;
  }
  plan.spreaders = SpreadersFor(job);
  return plan.count <= most && plan.budget / 2 / (plan.spreaders * plan.count) >= kLeastPiece;
}

// The first pass: each line to the file of its range among cuts, by parts
// on threads; returns the lines, or 0 with the sort given up.
std::uint64_t SpreadByKey(RangeSpread& spread, const KeyRangePlan& plan,
                          const std::vector<CutLine>& cuts) {
  const SortJob& job = spread.job;
  const std::size_t piece = RangePiece(plan.budget, plan.spreaders, spread.files.size());
  return SpreadInput(spread, plan.spreaders, piece, [&](unsigned) {
    return [&job, &cuts, folded = std::string()](std::string_view line, LinePlace& where) mutable {
      where.folds = FoldInto(job.order, line, folded);
      const SortLine sort_line{line, folded};
      where.range = RangeOf(job.order, cuts, sort_line, OrderPrefix(job.order, sort_line));
      return true;
    };
  });
}

// The second pass: each range sorted in memory and written where it starts
// in the result, ranges on threads, each through a block that holds the
// largest; what threads are left over share the sorting of each. False,
// nothing sorted, if a range is too large for the budget after all.
bool SortKeyRanges(RangeSpread& spread, KeyRangePlan& plan) {
  std::uint64_t largest = 0;
  for (const RangeFile& range : spread.files) largest = std::max(largest, BlockRoom(range.count));
  if (largest > plan.budget) return false;
  plan.placers = static_cast<unsigned>(std::min<std::uint64_t>(
      {plan.placers, plan.budget / std::max<std::uint64_t>(largest, 1), spread.files.size()}));
  const unsigned sort_threads = std::max(spread.job.threads / plan.placers, 1u);
  PlaceRanges(spread, plan.placers, static_cast<std::size_t>(largest),
              [&](unsigned thread, RangeFile& range, char* block) {
                SortRange(spread, range, block, sort_threads, thread == 0);
                return true;
              });
  return true;
}

}  // namespace

bool SortByKeyRanges(SortJob& job) {
  if (job.input_size <= job.budget) return false;
  KeySample sample;
  SampleKeys(job, sample);
  KeyRangePlan plan;
  if (!PlanKeyRanges(job, sample, plan)) return false;
  // Read and written twice.
  ExpectWork(job.progress, job.progress.done + 4 * job.input_size);
  auto give_up = [&job] {
    // The runs read the input again and write it twice.
    ExpectWork(job.progress, job.progress.done + 3 * job.input_size);
    return false;
  };
  const std::vector<CutLine> cuts = ChooseCuts(job.order, sample, plan.count);
  sample.lines = std::vector<CutLine>();
  RangeSpread spread{job};
  spread.work.progress = &job.progress;
  CreateRangeFilesOrFail(spread, cuts.size() + 1);
  const std::uint64_t lines = SpreadByKey(spread, plan, cuts);
  if (GivenUp(spread) || !SortKeyRanges(spread, plan)) return give_up();
  job.counts.way = SortWay::kByKeyRanges;
  job.counts.lines = lines;
  return true;
}

}  // namespace zelmsort
