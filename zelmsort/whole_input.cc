#include "zelmsort/whole_input.h"

#include <algorithm>
#include <cstring>

#include "text/line_reader.h"
#include "text/line_rule.h"
#include "zelmsort/done.h"

namespace zelmsort {

namespace {

std::size_t RoundUp(std::size_t size, std::size_t unit) { return (size + unit - 1) / unit * unit; }

}  // namespace

bool ReadWholeInput(const platform::Fd& fd, std::uint64_t size, const std::string& path,
                    SortOrder order, text::LineRule rule, std::size_t budget,
                    WholeInput& input) {
  if (size > budget || size > kMostHeldBytes) return false;
  // The most the block could need: no more lines than bytes (each takes at
  // least its line end), folded keys at most one and a half times the text.
  // Only what is used is ever touched.
  const auto input_size = static_cast<std::size_t>(size);
  const std::size_t text_room = RoundUp(input_size + 1, alignof(LineRecord));
  const std::size_t most =
      std::min(text_room + 2 * (input_size + 1) * sizeof(LineRecord) + input_size + input_size / 2,
               std::min(budget, kMostHeldBytes));
  if (int error = platform::MapMemory(std::max(most, text_room), input.block)) {
    Fail("cannot sort " + path, error);
  }
  char* const base = input.block.data;
  input.records = reinterpret_cast<LineRecord*>(base + text_room);
  input.folded.data = base;
  input.folded.top = input.block.size;
  const HeldBytes bytes = WholeBytes(input);

  // The lines are indexed as the reads bring them in, while their bytes
  // are still in the cache. A line is taken once its end is known.
  std::size_t folded_most = 0;  // set aside for keys not folded yet
  bool fits = true;
  auto take = [&](std::size_t offset, std::size_t length) {
    const std::size_t count = input.count + 1;
    LineRecord& made = input.records[input.count];
    if (text_room + 2 * count * sizeof(LineRecord) > input.block.size) {
      fits = false;
      return;
    }
    made = RecordOf(order, bytes, static_cast<std::uint32_t>(offset),
                    static_cast<std::uint32_t>(length));
    if (made.folded_length == kNotFoldedYet) folded_most += length + length / 2;
    // The text, the records with their spare room, and every fold to come.
    const std::size_t held = input_size + 2 * count * sizeof(LineRecord) + folded_most;
    if (held > budget || text_room + 2 * count * sizeof(LineRecord) + folded_most > input.block.size) {
      fits = false;
      return;
    }
    SetPrefix(order, bytes, input.folded, made);
    input.count = count;
  };
  std::size_t filled = 0;  // text read
  std::size_t next = 0;    // where the next line starts
  std::size_t sure = 0;    // bytes from next on that are surely its line's
  bool ends = false;       // no text follows what is read
  while (fits) {
    const text::LineScan scan = text::ScanLine(
        rule, std::string_view(base + next + sure, filled - next - sure), ends);
    if (scan.what == text::Scanned::kNone) {
      // A last line without a line end.
      if (sure > 0) take(next, sure);
      break;
    }
    if (scan.what == text::Scanned::kLine) {
      take(next, sure + scan.length);
      next += sure + scan.consumed;
      sure = 0;
      continue;
    }
    sure += scan.consumed;
    // Reads of the reader's size: larger ones are slower from the page cache.
    const std::size_t want = std::min(text::kFileBufferSize, input_size - filled);
    std::size_t got = 0;
    if (want == 0) {
      // The input should end here: a byte more means it has grown.
      char probe;
      if (int error = platform::ReadSome(fd, &probe, 1, got)) Fail("cannot read " + path, error);
      if (got > 0) return false;
      ends = true;
      continue;
    }
    if (int error = platform::ReadSome(fd, base + filled, want, got)) {
      Fail("cannot read " + path, error);
    }
    const text::TextPart part = text::TextPartOf(rule, base + filled, got);
    filled += part.size;
    ends = got == 0 || part.ends;
  }
  if (!fits) return false;
  input.spare = input.records + input.count;
  return true;
}

int WriteWholeInput(const WholeInput& input, text::LineRule rule, const platform::Fd& fd) {
  // The spare records are free again: the result goes out through them.
  return WriteLines(WholeBytes(input), WholeRecords(input), rule, fd,
                    reinterpret_cast<char*>(input.spare), input.count * sizeof(LineRecord));
}

}  // namespace zelmsort
