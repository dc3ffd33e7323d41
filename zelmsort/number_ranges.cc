#include "zelmsort/number_ranges.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "text/line_reader.h"
#include "text/line_writer.h"
#include "zelmsort/done.h"
#include "zelmsort/read_line.h"
#include "zelmsort/sort_lines.h"
#include "zelmsort/temp_files.h"

namespace zelmsort {

namespace {

// Each range is a temporary file open at once; well within the registry of
// named ones, and few enough descriptors.
constexpr std::size_t kMostRanges = 128;
// A line in a range's file: its length in four bytes, then its bytes, so
// that reading it back needs no line rule.
constexpr std::size_t kLengthBytes = 4;
// Where a line of the range being placed lies in the block.
struct Slot {
  std::uint32_t offset;
  std::uint32_t length;
};

// The numbers the input's lines start with.
struct NumberSpan {
  std::uint64_t least = ~std::uint64_t{0};
  std::uint64_t most = 0;
  std::uint64_t lines = 0;
};

struct RangeFile {
  TempFile file;
  std::uint64_t bytes = 0;  // written, lengths included
  std::uint64_t lines = 0;
  char* buffer = nullptr;  // its share of the buffers
  std::size_t held = 0;    // bytes in buffer not written yet
};

// Goes through the input from its start and hands each line to each(line)
// until it returns false; false then.
template <typename Each>
bool EachLine(SortJob& job, Each&& each) {
  if (int error = platform::SeekToStart(job.input)) Fail("cannot read " + job.path, error);
  text::LineReader reader;
  text::StartReading(reader, job.input, job.rule);
  std::string_view line;
  while (NextLineOrFail(reader, job.path, line)) {
    AddWork(job.progress, line.size() + 1);
    if (!each(line)) return false;
  }
  return true;
}

// The first pass: whether every line is numbered, and the span of the numbers.
bool SpanOfNumbers(SortJob& job, NumberSpan& span) {
  return EachLine(job, [&](std::string_view line) {
    std::uint64_t number = 0;
    if (line.size() > kMostHeldBytes || !NumberOfLine(job.order, line, number)) return false;
    span.least = std::min(span.least, number);
    span.most = std::max(span.most, number);
    ++span.lines;
    return true;
  });
}

void Flush(const SortJob& job, RangeFile& range) {
  if (int error = platform::WriteAll(range.file.fd, range.buffer, range.held)) {
    Fail("cannot write " + TempFileName(job.place, range.file), error);
  }
  range.held = 0;
}

void Append(const SortJob& job, RangeFile& range, std::size_t piece, const char* data,
            std::size_t size) {
  if (range.held + size > piece) Flush(job, range);
  if (size > piece) {
    if (int error = platform::WriteAll(range.file.fd, data, size)) {
      Fail("cannot write " + TempFileName(job.place, range.file), error);
    }
    return;
  }
  std::memcpy(range.buffer + range.held, data, size);
  range.held += size;
}

// Reads the whole range file into data, bytes long.
void ReadRange(const SortJob& job, const RangeFile& range, char* data) {
  std::uint64_t at = 0;
  while (at < range.bytes) {
    std::size_t got = 0;
    const auto want = static_cast<std::size_t>(range.bytes - at);
    if (int error = platform::ReadAt(range.file.fd, at, data + at, want, got)) {
      Fail("cannot read " + TempFileName(job.place, range.file), error);
    }
    if (got == 0) Fail("cannot read " + TempFileName(job.place, range.file), EIO);
    at += got;
  }
}

}  // namespace

bool SortByNumberRanges(SortJob& job) {
  // Below the budget the records of every line fit: that way reads it once.
  if (job.input_size <= job.budget) return false;
  // Read three times, written twice.
  ExpectWork(job.progress, job.progress.done + 5 * job.input_size);
  // The way that follows reads the input again and writes it once.
  auto give_up = [&job] {
    ExpectWork(job.progress, job.progress.done + 2 * job.input_size);
    return false;
  };
  NumberSpan span;
  if (!SpanOfNumbers(job, span) || span.lines == 0) return give_up();
  // Dense: as many numbers as lines; distinct is seen as they are spread.
  if (span.most - span.least + 1 != span.lines) return give_up();

  // Ranges of a size that fits the budget twice over on average, so that
  // uneven lines still fit.
  const std::size_t budget = std::min(job.budget, kMostHeldBytes);
  const std::uint64_t each_line = job.input_size / span.lines + 1 + kLengthBytes + sizeof(Slot);
  const std::uint64_t per_range = std::max<std::uint64_t>(budget / (2 * each_line), 1);
  const std::uint64_t range_count = (span.lines + per_range - 1) / per_range;
  const std::uint64_t seen_words = (span.lines + 63) / 64;
  if (range_count > kMostRanges || seen_words * 8 > budget / 4) return give_up();

  // The second pass: each line to its range's file, each number seen once.
  std::vector<RangeFile> ranges(static_cast<std::size_t>(range_count));
  for (RangeFile& range : ranges) {
    if (int error = CreateTempFile(job.place, range.file)) {
      Fail("cannot create " + TempFileName(job.place, range.file), error);
    }
  }
  {
    const std::size_t piece =
        std::clamp<std::size_t>((budget - static_cast<std::size_t>(seen_words) * 8) / ranges.size(),
                                256, text::kFileBufferSize);
    std::unique_ptr<char[]> buffers(new char[piece * ranges.size()]);
    for (std::size_t i = 0; i < ranges.size(); ++i) ranges[i].buffer = buffers.get() + i * piece;
    std::vector<std::uint64_t> seen(static_cast<std::size_t>(seen_words), 0);
    const bool distinct = EachLine(job, [&](std::string_view line) {
      std::uint64_t number = 0;
      // The input may have changed since the first pass.
      if (!NumberOfLine(job.order, line, number) || number < span.least || number > span.most) {
        return false;
      }
      const std::uint64_t place = number - span.least;
      std::uint64_t& word = seen[static_cast<std::size_t>(place / 64)];
      const std::uint64_t bit = std::uint64_t{1} << (place % 64);
      if (word & bit) return false;
      word |= bit;
      RangeFile& range = ranges[static_cast<std::size_t>(place / per_range)];
      const auto length = static_cast<std::uint32_t>(line.size());
      char length_bytes[kLengthBytes];
      std::memcpy(length_bytes, &length, kLengthBytes);
      Append(job, range, piece, length_bytes, kLengthBytes);
      Append(job, range, piece, line.data(), line.size());
      range.bytes += kLengthBytes + line.size();
      ++range.lines;
      AddWork(job.progress, line.size() + 1);
      return true;
    });
    if (!distinct) return give_up();
    for (RangeFile& range : ranges) {
      Flush(job, range);
      range.buffer = nullptr;
    }
  }
  // Every number once, so each range holds exactly its numbers; it must fit.
  std::uint64_t largest = 0;
  for (const RangeFile& range : ranges) {
    largest = std::max(largest, range.bytes + alignof(Slot) + range.lines * sizeof(Slot));
  }
  if (largest > budget) return give_up();

  // The third pass: each range placed by number and written out.
  job.counts.way = SortWay::kByNumberRanges;
  job.counts.lines = span.lines;
  std::unique_ptr<char[]> block(new char[static_cast<std::size_t>(largest)]);
  text::LineWriter writer;
  text::StartWriting(writer, job.output.fd, job.rule);
  std::uint64_t first = span.least;
  for (RangeFile& range : ranges) {
    const auto bytes = static_cast<std::size_t>(range.bytes);
    ReadRange(job, range, block.get());
    // Slots behind the lines, aligned.
    const std::size_t slots_at = (bytes + alignof(Slot) - 1) / alignof(Slot) * alignof(Slot);
    Slot* slots = reinterpret_cast<Slot*>(block.get() + slots_at);
    for (std::size_t at = 0; at < bytes;) {
      std::uint32_t length = 0;
      std::memcpy(&length, block.get() + at, kLengthBytes);
      at += kLengthBytes;
      std::uint64_t number = 0;
      NumberOfLine(job.order, std::string_view(block.get() + at, length), number);
      slots[number - first] = Slot{static_cast<std::uint32_t>(at), length};
      at += length;
    }
    for (std::uint64_t i = 0; i < range.lines; ++i) {
      const Slot slot = slots[i];
      if (int error =
              text::WriteLineTo(writer, std::string_view(block.get() + slot.offset, slot.length))) {
        Fail("cannot write " + job.output_name, error);
      }
      AddWork(job.progress, slot.length + 1);
    }
    first += range.lines;
    // Its disk space goes back before the next range is read.
    RemoveTempFile(range.file);
  }
  if (int error = text::FlushWriter(writer)) Fail("cannot write " + job.output_name, error);
  return true;
}

}  // namespace zelmsort
