#include "zelmsort/whole_input.h"

#include <algorithm>
#include <cstring>

#include "text/line_reader.h"
#include "zelmsort/done.h"
#include "zelmsort/line_scan.h"

namespace zelmsort {

namespace {

std::size_t RoundUp(std::size_t size, std::size_t unit) { return (size + unit - 1) / unit * unit; }

}  // namespace

bool ReadWholeInput(const platform::Fd& fd, std::uint64_t size, const std::string& path,
                    SortOrder order, std::size_t budget, WholeInput& input) {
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
  // are still in the cache. A line is taken once its end is known: a CR at
  // the end of what is read so far waits for the next read, which may bring
  // its LF.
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
  std::size_t filled = 0;   // bytes read
  std::size_t next = 0;     // where the next line starts
  bool at_end = false;
  while (fits && !at_end) {
    // Reads of the reader's size: larger ones are slower from the page cache.
    const std::size_t want = std::min(text::kFileBufferSize, input_size - filled);
    std::size_t got = 0;
    if (want == 0) {
      // The input should end here: a byte more means it has grown.
      char probe;
      if (int error = platform::ReadSome(fd, &probe, 1, got)) Fail("cannot read " + path, error);
      if (got > 0) return false;
      at_end = true;
    } else {
      if (int error = platform::ReadSome(fd, base + filled, want, got)) {
        Fail("cannot read " + path, error);
      }
      at_end = got == 0;
      // Nothing after the first Ctrl-Z counts.
      const std::size_t text_end = filled + TextSize(base + filled, got);
      if (text_end < filled + got) at_end = true;
      filled = text_end;
    }
    while (fits && next < filled) {
      const void* cr = std::memchr(base + next, text::kCarriageReturn, filled - next);
      if (cr == nullptr) break;
      const auto stop = static_cast<std::size_t>(static_cast<const char*>(cr) - base);
      if (stop + 1 == filled && !at_end) break;
      take(next, stop - next);
      next = stop + 1;
      if (next < filled && base[next] == text::kLineFeed) ++next;
    }
  }
  if (fits && next < filled) take(next, filled - next);
  if (!fits) return false;
  input.spare = input.records + input.count;
  return true;
}

int WriteWholeInput(const WholeInput& input, const platform::Fd& fd) {
  // The spare records are free again: the result goes out through them.
  return WriteLines(WholeBytes(input), WholeRecords(input), fd,
                    reinterpret_cast<char*>(input.spare), input.count * sizeof(LineRecord));
}

}  // namespace zelmsort
