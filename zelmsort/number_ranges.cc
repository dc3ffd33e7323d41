#include "zelmsort/number_ranges.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/process.h"
#include "text/line_reader.h"
#include "text/line_writer.h"
#include "zelmsort/done.h"
#include "zelmsort/merge_runs.h"
#include "zelmsort/read_line.h"
#include "zelmsort/sort_lines.h"
#include "zelmsort/sort_runs.h"
#include "zelmsort/temp_files.h"
#include "zelmsort/threads.h"

namespace zelmsort {

namespace {

// The most ranges, each a temporary file open at once: the buffers of the
// pass into them are shared among them all.
constexpr std::size_t kMostRanges = 1024;
// A line in a range's file: its length in four bytes, then its bytes, so
// that reading it back needs no line rule.
constexpr std::size_t kLengthBytes = 4;
// Where the numbers are looked at before the ranges are chosen: windows
// spread evenly over the input, the last at its end. An input in any order
// of numbers shows the span of them in these.
constexpr unsigned kSampleWindows = 32;
constexpr std::size_t kSampleWindow = 8 * 1024;
// What a thread's buffer for a range holds at least and at most.
constexpr std::size_t kLeastPiece = 256;
constexpr std::size_t kMostPiece = 64 * 1024;
// What each thread placing ranges writes at once, at most and at least: an
// eighth of its share of the budget.
constexpr std::size_t kMostPlaceWrite = 256 * 1024;
constexpr std::size_t kLeastPlaceWrite = 4 * 1024;
// Bytes of input a thread takes at least for each line a thread sorts at
// least, as the fillers of runs do.
constexpr std::uint64_t kBytesPerLeastLine = 64;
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

// What the pass into the ranges finds of each.
struct RangeCount {
  std::uint64_t lines = 0;
  std::uint64_t bytes = 0;    // in its file, lengths included
  std::uint64_t written = 0;  // in the result, line ends included
  std::uint64_t least = ~std::uint64_t{0};
  std::uint64_t most = 0;

  void Add(const RangeCount& other) {
    lines += other.lines;
    bytes += other.bytes;
    written += other.written;
    least = std::min(least, other.least);
    most = std::max(most, other.most);
  }
};

struct RangeFile {
  TempFile file;
  std::atomic<std::uint64_t> size{0};  // bytes taken in it by the threads
  RangeCount count;
  std::uint64_t result_offset = 0;  // where its lines start in the result
};

// What the threads of both passes share.
struct Ranges {
  SortJob& job;
  RangeMap map{};
  std::vector<RangeFile> files{};
  std::vector<std::uint64_t> starts{};  // of the threads' parts of the input
  std::atomic<bool> given_up{false};
  std::atomic<std::size_t> next_range{0};  // for the threads placing them
  SharedWork work{};
};

// Looks at the lines of the windows: false if one is not numbered so.
bool SampleInput(const SortJob& job, Sample& sample) {
  std::vector<char> scratch(text::kFileBufferSize);
  text::LineReader reader;
  for (unsigned window = 0; window < kSampleWindows; ++window) {
    const std::uint64_t wanted =
        window + 1 == kSampleWindows
            ? (job.input_size > kSampleWindow ? job.input_size - kSampleWindow : 0)
            : job.input_size / kSampleWindows * window;
    const std::uint64_t start = wanted == 0 ? 0 : LineStartAfter(job, wanted, scratch);
    text::StartReadingAt(reader, job.input, start, job.rule);
    std::string_view line;
    while (text::NextLineStart(reader) < start + kSampleWindow &&
           NextLineOrFail(reader, job.path, line)) {
      std::uint64_t number = 0;
      if (!NumberOfLine(job.order, line, number)) return false;
      ++sample.lines;
      sample.bytes += text::NextLineStart(reader) - reader.line_start;
      sample.least = std::min(sample.least, number);
      sample.most = std::max(sample.most, number);
    }
  }
  return sample.lines > 0;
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
  const double per_number = taken * (line_bytes + kLengthBytes) + sizeof(Slot);
  const std::size_t share = job.budget / placers;
  const double room = static_cast<double>(share > write_buffer ? share - write_buffer : 0) / 2;
  map.first = sample.least;
  map.width = std::max<std::uint64_t>(static_cast<std::uint64_t>(room / per_number), 1);
  const std::uint64_t count = (sample.most - sample.least) / map.width + 3;
  // Each range is a descriptor open, and a named one is registered.
  std::uint64_t most = std::min<std::uint64_t>(kMostRanges, platform::OpenFilesLimit() / 2);
  if (job.place.named) most = std::min<std::uint64_t>(most, kMaxTempFiles - 16);
  if (count > most) return false;
  map.count = static_cast<std::size_t>(count);
  return true;
}

// Marks the sort given up, for every thread to stop at its next line.
void GiveUp(Ranges& ranges) { ranges.given_up.store(true, std::memory_order_relaxed); }

bool GivenUp(const Ranges& ranges) { return ranges.given_up.load(std::memory_order_relaxed); }

// Appends bytes to the range's file where the thread has taken room.
void WriteToRange(const SortJob& job, RangeFile& range, const char* data, std::size_t size) {
  const std::uint64_t at = range.size.fetch_add(size);
  if (int error = platform::WriteAllAt(range.file.fd, at, data, size)) {
    Fail("cannot write " + TempFileName(job.place, range.file), error);
  }
}

// The first pass, on one thread of several: each line of its part of the
// input to the file of its number's range, through a buffer of piece
// bytes for each range.
void SpreadPart(Ranges& ranges, unsigned part, std::size_t piece, std::vector<RangeCount>& counts) {
  SortJob& job = ranges.job;
  const std::size_t range_count = ranges.map.count;
  std::unique_ptr<char[]> buffers(new char[piece * range_count]);
  std::vector<std::size_t> held(range_count, 0);
  counts.assign(range_count, RangeCount{});
  const auto flush = [&](std::size_t range) {
    WriteToRange(job, ranges.files[range], buffers.get() + range * piece, held[range]);
    held[range] = 0;
  };
  const std::uint64_t start = ranges.starts[part];
  const std::uint64_t end =
      part + 1 < ranges.starts.size() ? ranges.starts[part + 1] : ~std::uint64_t{0};
  const bool teller = part == 0;
  text::LineReader reader;
  text::StartReadingAt(reader, job.input, start, job.rule);
  std::uint64_t uncounted = 0;
  std::string_view line;
  while (text::NextLineStart(reader) < end && !GivenUp(ranges)) {
    if (!NextLineOrFail(reader, job.path, line)) {
      // A part whose text ends early (at a Ctrl-Z): what follows it in the
      // ranges could not be told apart. The runs know how.
      if (part + 1 < ranges.starts.size()) GiveUp(ranges);
      break;
    }
    std::uint64_t number = 0;
    if (line.size() > kMostHeldBytes || !NumberOfLine(job.order, line, number)) {
      GiveUp(ranges);
      break;
    }
    uncounted += 2 * (line.size() + 1);
    if (uncounted >= 1024 * 1024) {
      CountSharedWork(ranges.work, uncounted, teller);
      uncounted = 0;
    }
    const std::size_t range = ranges.map.RangeOf(number);
    RangeCount& count = counts[range];
    ++count.lines;
    count.bytes += kLengthBytes + line.size();
    count.written += text::WrittenSize(job.rule, line);
    count.least = std::min(count.least, number);
    count.most = std::max(count.most, number);
    const auto length = static_cast<std::uint32_t>(line.size());
    char* const buffer = buffers.get() + range * piece;
    if (kLengthBytes + line.size() > piece - held[range]) {
      flush(range);
      if (kLengthBytes + line.size() > piece) {
        // Too long for the buffer: its length and bytes at one place.
        const std::uint64_t at = ranges.files[range].size.fetch_add(kLengthBytes + line.size());
        char length_bytes[kLengthBytes];
        std::memcpy(length_bytes, &length, kLengthBytes);
        const platform::Fd& fd = ranges.files[range].file.fd;
        int error = platform::WriteAllAt(fd, at, length_bytes, kLengthBytes);
        if (error == 0) error = platform::WriteAllAt(fd, at + kLengthBytes, line.data(), length);
        if (error != 0)
          Fail("cannot write " + TempFileName(job.place, ranges.files[range].file), error);
        continue;
      }
    }
    std::memcpy(buffer + held[range], &length, kLengthBytes);
    if (!line.empty()) std::memcpy(buffer + held[range] + kLengthBytes, line.data(), line.size());
    held[range] += kLengthBytes + line.size();
  }
  CountSharedWork(ranges.work, uncounted, teller);
  for (std::size_t range = 0; range < range_count; ++range) {
    if (held[range] > 0) flush(range);
  }
}

// Reads the whole range file into data.
void ReadRange(const SortJob& job, const RangeFile& range, char* data) {
  const std::uint64_t bytes = range.count.bytes;
  std::uint64_t at = 0;
  while (at < bytes) {
    std::size_t got = 0;
    const auto want = static_cast<std::size_t>(bytes - at);
    if (int error = platform::ReadAt(range.file.fd, at, data + at, want, got)) {
      Fail("cannot read " + TempFileName(job.place, range.file), error);
    }
    if (got == 0) Fail("cannot read " + TempFileName(job.place, range.file), EIO);
    at += got;
  }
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
// buffer behind the block's room. False for a number twice.
bool PlaceRange(Ranges& ranges, RangeFile& range, char* block, char* write_buffer,
                std::size_t write_size, bool teller) {
  SortJob& job = ranges.job;
  const RangeCount& count = range.count;
  if (count.lines == 0) return true;
  ReadRange(job, range, block);
  const auto bytes = static_cast<std::size_t>(count.bytes);
  const std::size_t slots_at = (bytes + alignof(Slot) - 1) / alignof(Slot) * alignof(Slot);
  Slot* const slots = reinterpret_cast<Slot*>(block + slots_at);
  const auto places = static_cast<std::size_t>(count.most - count.least + 1);
  std::memset(static_cast<void*>(slots), 0xFF, places * sizeof(Slot));
  for (std::size_t at = 0; at < bytes;) {
    std::uint32_t length = 0;
    std::memcpy(&length, block + at, kLengthBytes);
    at += kLengthBytes;
    std::uint64_t number = 0;
    NumberOfLine(job.order, std::string_view(block + at, length), number);
    Slot& slot = slots[number - count.least];
    if (slot.length != kEmptySlot) return false;
    slot = Slot{static_cast<std::uint32_t>(at), length};
    at += length;
  }
  text::LineWriter writer;
  text::StartWritingThrough(writer, job.output.fd, write_buffer, write_size, job.rule);
  // Written where the range starts, without moving the descriptor's offset.
  writer.at_offsets = true;
  writer.next_offset = range.result_offset;
  std::uint64_t done = 0;
  for (std::size_t place = 0; place < places; ++place) {
    const Slot slot = slots[place];
    if (slot.length == kEmptySlot) continue;
    if (int error = text::WriteLineTo(writer, std::string_view(block + slot.offset, slot.length))) {
      Fail("cannot write " + job.output_name, error);
    }
    done += 2 * (slot.length + 1);
  }
  if (int error = text::FlushWriter(writer)) Fail("cannot write " + job.output_name, error);
  CountSharedWork(ranges.work, done, teller);
  return true;
}

// The second pass, on one thread of several: the next range not taken yet
// placed, until none is left, through a block of block_size bytes and a
// buffer of write_size.
void PlaceRanges(Ranges& ranges, unsigned thread, std::size_t block_size, std::size_t write_size) {
  std::unique_ptr<char[]> block(new char[block_size + write_size]);
  for (;;) {
    const std::size_t index = ranges.next_range.fetch_add(1);
    if (index >= ranges.files.size() || GivenUp(ranges)) return;
    RangeFile& range = ranges.files[index];
    if (!PlaceRange(ranges, range, block.get(), block.get() + block_size, write_size,
                    thread == 0)) {
      GiveUp(ranges);
      return;
    }
    // Its disk space goes back before the next range is read.
    RemoveTempFile(range.file);
  }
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
  const std::size_t budget = std::min(job.budget, kMostHeldBytes);
  Sample sample;
  if (!SampleInput(job, sample)) return give_up();
  Ranges ranges{job};
  ranges.work.progress = &job.progress;
  const std::size_t write_size =
      std::clamp<std::size_t>(budget / 8 / job.threads, kLeastPlaceWrite, kMostPlaceWrite);
  if (!ChooseRanges(job, sample, job.threads, write_size, ranges.map)) return give_up();

  // The first pass: each line to its range's file, by parts on threads.
  ranges.files = std::vector<RangeFile>(ranges.map.count);
  for (RangeFile& range : ranges.files) {
    if (int error = CreateTempFile(job.place, range.file)) {
      Fail("cannot create " + TempFileName(job.place, range.file), error);
    }
  }
  const unsigned spreaders =
      ThreadsWorth(job.input_size, job.least_per_thread * kBytesPerLeastLine, job.threads);
  ranges.starts = PartStarts(job, spreaders);
  const std::size_t piece =
      std::clamp<std::size_t>(budget / 2 / (spreaders * ranges.map.count), kLeastPiece, kMostPiece);
  std::vector<std::vector<RangeCount>> counts(spreaders);
  RunShares(spreaders, [&](unsigned part) { SpreadPart(ranges, part, piece, counts[part]); });
  if (GivenUp(ranges)) return give_up();
  std::uint64_t lines = 0;
  std::uint64_t offset = 0;
  std::uint64_t largest = 0;
  for (std::size_t index = 0; index < ranges.files.size(); ++index) {
    RangeFile& range = ranges.files[index];
    for (const std::vector<RangeCount>& part : counts) range.count.Add(part[index]);
    range.result_offset = offset;
    offset += range.count.written;
    lines += range.count.lines;
    largest = std::max(largest, PlacingRoom(range.count));
  }
  // The threads placing ranges each hold the largest.
  if (largest + write_size > budget) return give_up();
  const auto placers = static_cast<unsigned>(
      std::min<std::uint64_t>({job.threads, budget / (largest + write_size), ranges.files.size()}));

  // The second pass: each range placed by number and written where it
  // starts in the result, ranges on threads.
  RunShares(placers, [&](unsigned thread) {
    PlaceRanges(ranges, thread, static_cast<std::size_t>(largest), write_size);
  });
  if (GivenUp(ranges)) {
    // A number twice: what was written of the result goes.
    if (int error = platform::SetFileSize(job.output.fd, 0)) {
      Fail("cannot write " + job.output_name, error);
    }
    return give_up();
  }
  job.counts.way = SortWay::kByNumberRanges;
  job.counts.lines = lines;
  return true;
}

}  // namespace zelmsort
