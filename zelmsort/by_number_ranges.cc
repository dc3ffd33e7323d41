#include "zelmsort/by_number_ranges.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/file.h"
#include "platform/process.h"
#include "text/line_writer.h"
#include "zelmsort/by_ranges.h"
#include "zelmsort/done.h"
#include "zelmsort/held_lines.h"
#include "zelmsort/input_parts.h"
#include "zelmsort/temp_files.h"
#include "zelmsort/write_line.h"

namespace zelmsort {

namespace {

// The most ranges, each a temporary file open at once: the buffers of the
// pass into them are shared among them all.
constexpr std::size_t kMostRanges = 1024;
// Where the numbers are looked at before the ranges are chosen: windows
// spread evenly over the input, the last at its end. An input in any order
// of numbers shows the span of them in these.
constexpr unsigned kSampleWindows = 32;
constexpr std::size_t kSampleWindow = 8 * 1024;
// What each thread placing ranges writes at once, at most and at least: an
// eighth of its share of the budget.
constexpr std::size_t kMostPlaceWrite = 256 * 1024;
constexpr std::size_t kLeastPlaceWrite = 4 * 1024;
// What a range holds at least, on average.
constexpr std::uint64_t kLeastRangeBytes = 4 * 1024;
// A slot not taken by a line.
constexpr std::uint32_t kEmptySlot = 0xFFFFFFFF;

// Where a line of the range being placed lies in its thread's block.
struct Slot {
  std::uint32_t offset;
  std::uint32_t length;
};

// What the windows show of the input's lines.
struct Sample {
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;  // line ends included
  std::uint64_t least = ~std::uint64_t{0};
  std::uint64_t most = 0;
};

// The ranges: range 0 takes the numbers below first, the last those
// beyond the others, each other one width numbers from first on.
struct RangeMap {
  std::uint64_t first = 0;
  std::uint64_t width = 1;
  std::size_t count = 2;

  std::size_t RangeOf(std::uint64_t number) const {
    if (number < first) return 0;
    const std::uint64_t range = 1 + (number - first) / width;
    return static_cast<std::size_t>(std::min<std::uint64_t>(range, count - 1));
  }
};

// Looks at the lines of the windows: false if one is not numbered so.
bool SampleInput(const SortJob& job, Sample& sample) {
  const bool numbered = ForEachLineInWindowsOrFail(job, kSampleWindows, kSampleWindow,
                                                   [&](std::string_view line, std::uint64_t bytes) {
                                                     std::uint64_t number = 0;
                                                     if (!NumberOfLine(job.order, line, number))
                                                       return false;
                                                     ++sample.lines;
                                                     sample.bytes += bytes;
                                                     sample.least = std::min(sample.least, number);
                                                     sample.most = std::max(sample.most, number);
                                                     return true;
                                                   });
  return numbered && sample.lines > 0;
}

// Ranges that hold about half of what a thread placing them may hold
// each, by what the windows show: the bytes of the lines in the range's
// file and a slot for every number of its span, taken or not. Uneven lines
// still fit, or fewer threads place them.
bool ChooseRanges(const SortJob& job, const Sample& sample, unsigned placers,
                  std::size_t write_buffer, RangeMap& map) {
  const double line_bytes = static_cast<double>(sample.bytes) / static_cast<double>(sample.lines);
  const double lines = static_cast<double>(job.input_size) / line_bytes;
  const double span = static_cast<double>(sample.most - sample.least) + 1;
  const double taken = std::min(1.0, lines / span);  // of the numbers of the span
  const double per_number = taken * line_bytes + sizeof(Slot);
  const std::size_t share = job.budget / placers;
  const double room = static_cast<double>(share > write_buffer ? share - write_buffer : 0) / 2;
  map.first = sample.least;
  map.width = std::max<std::uint64_t>(static_cast<std::uint64_t>(room / per_number), 1);
  const std::uint64_t count = (sample.most - sample.least) / map.width + 3;
  // Each range is a descriptor open, and a named one is registered; and a
  // range holds a few KiB at least, or creating its file costs more than
  // placing its lines saves (a budget of a few KiB would take a file for
  // every few lines).
  std::uint64_t most = std::min<std::uint64_t>(kMostRanges, platform::OpenFilesLimit() / 2);
  if (job.place.named) most = std::min<std::uint64_t>(most, kMaxTempFiles - 16);
  most = std::min<std::uint64_t>(most, job.input_size / kLeastRangeBytes);
  if (count > most) return false;
  map.count = static_cast<std::size_t>(count);
  return true;
}

// What placing the range in a block takes: its bytes, then a slot for
// each number of its span.
std::uint64_t PlacingRoom(const RangeCount& count) {
  if (count.lines == 0) return 0;
  const std::uint64_t slots_at = (count.bytes + alignof(Slot) - 1) / alignof(Slot) * alignof(Slot);
  return slots_at + (count.most - count.least + 1) * sizeof(Slot);
}

// Reads the range into block, puts each line in the slot of its number and
// writes them in order where the range starts in the result, through the
// buffer of write_size bytes. False for a number twice.
bool PlaceRange(RangeSpread& spread, RangeFile& range, char* block, char* write_buffer,
                std::size_t write_size, bool teller) {
  SortJob& job = spread.job;
  const RangeCount& count = range.count;
  ReadRangeOrFail(job, range, block);
  const auto bytes = static_cast<std::size_t>(count.bytes);
  const std::size_t slots_at = (bytes + alignof(Slot) - 1) / alignof(Slot) * alignof(Slot);
  Slot* const slots = reinterpret_cast<Slot*>(block + slots_at);
  const auto places = static_cast<std::size_t>(count.most - count.least + 1);
  std::memset(static_cast<void*>(slots), 0xFF, places * sizeof(Slot));
  for (std::size_t at = 0; at < bytes;) {
    std::uint32_t length = 0;
    at += GetLength(block + at, length);
    std::uint64_t number = 0;
    NumberOfLine(job.order, std::string_view(block + at, length), number);
    Slot& slot = slots[number - count.least];
    if (slot.length != kEmptySlot) return false;
    slot = Slot{static_cast<std::uint32_t>(at), length};
    at += length;
  }
  text::LineWriter writer;
  StartWritingRange(writer, job, range, write_buffer, write_size);
  for (std::size_t place = 0; place < places; ++place) {
    const Slot slot = slots[place];
    if (slot.length == kEmptySlot) continue;
    WriteLineOrFail(writer, std::string_view(block + slot.offset, slot.length), job.output_name);
  }
  FlushOrFail(writer, job.output_name);
  CountSharedWork(spread.work, 2 * count.written, teller);
  return true;
}

// Empties the job's output again, or ends the program.
void EmptyOutputOrFail(SortJob& job) {
  if (int error = platform::SetFileSize(job.output.fd, 0)) {
    Fail("cannot write " + job.output_name, error);
  }
}

// How the ranges of numbers go.
struct NumberRangePlan {
  std::size_t budget = 0;      // of the job, at most what a block can hold
  std::size_t write_size = 0;  // what each thread placing ranges writes at once
  RangeMap map;
  unsigned spreaders = 1;  // threads that put the lines in their ranges
};

// Plans the ranges by what the windows show of the numbers: an eighth of
// each thread's share of the budget to write through, ranges that fit the
// rest. False for lines that are not numbered so, or ranges too many.
bool PlanNumberRanges(const SortJob& job, NumberRangePlan& plan) {
  plan.budget = std::min(job.budget, kMostHeldBytes);
  Sample sample;
  if (!SampleInput(job, sample)) return false;
  plan.write_size =
      std::clamp<std::size_t>(plan.budget / 8 / job.threads, kLeastPlaceWrite, kMostPlaceWrite);
  plan.spreaders = SpreadersFor(job);
  return ChooseRanges(job, sample, job.threads, plan.write_size, plan.map);
}

// The first pass: each line to the file of its number's range, by parts on
// threads; returns the lines, or 0 with the sort given up at a line that
// is not numbered so.
std::uint64_t SpreadByNumber(RangeSpread& spread, const NumberRangePlan& plan) {
  const SortJob& job = spread.job;
  const std::size_t piece = RangePiece(plan.budget, plan.spreaders, plan.map.count);
  return SpreadInput(spread, plan.spreaders, piece, [&](unsigned) {
    return [&](std::string_view line, LinePlace& where) {
      if (!NumberOfLine(job.order, line, where.number)) return false;
      where.range = plan.map.RangeOf(where.number);
      return true;
    };
  });
}

// The second pass: each range placed by number and written where it
// starts in the result, ranges on threads, each through a block that holds
// the largest and its write buffer. False, nothing placed, if a range is
// too large for the budget after all; the sort given up at a number twice.
bool PlaceNumberRanges(RangeSpread& spread, const NumberRangePlan& plan) {
  std::uint64_t largest = 0;
  for (const RangeFile& range : spread.files) largest = std::max(largest, PlacingRoom(range.count));
  const std::size_t write_size = plan.write_size;
  if (largest + write_size > plan.budget) return false;
  const auto placers = static_cast<unsigned>(std::min<std::uint64_t>(
      {spread.job.threads, plan.budget / (largest + write_size), spread.files.size()}));
  PlaceRanges(spread, placers, static_cast<std::size_t>(largest) + write_size,
              [&](unsigned thread, RangeFile& range, char* block) {
                return PlaceRange(spread, range, block, block + largest, write_size, thread == 0);
              });
  return true;
}

}  // namespace

bool SortByNumberRanges(SortJob& job) {
  // Below the budget the records of every line fit: that way reads it once.
  if (job.input_size <= job.budget) return false;
  // Read and written twice.
  ExpectWork(job.progress, job.progress.done + 4 * job.input_size);
  // The way that follows reads the input again and writes it once.
  auto give_up = [&job] {
    ExpectWork(job.progress, job.progress.done + 2 * job.input_size);
    return false;
  };
  NumberRangePlan plan;
  if (!PlanNumberRanges(job, plan)) return give_up();
  RangeSpread spread{job};
  spread.work.progress = &job.progress;
  CreateRangeFilesOrFail(spread, plan.map.count);
  const std::uint64_t lines = SpreadByNumber(spread, plan);
  if (GivenUp(spread) || !PlaceNumberRanges(spread, plan)) return give_up();
  if (GivenUp(spread)) {
    // A number twice: what was written of the result goes.
    EmptyOutputOrFail(job);
    return give_up();
  }
  job.counts.way = SortWay::kByNumberRanges;
  job.counts.lines = lines;
  return true;
}

}  // namespace zelmsort
