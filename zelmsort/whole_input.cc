#include "zelmsort/whole_input.h"

#include <algorithm>
#include <cstring>

#include "text/line_reader.h"
#include "text/line_rule.h"
#include "zelmsort/budget.h"
#include "zelmsort/done.h"

namespace zelmsort {

namespace {

std::size_t RoundUp(std::size_t size, std::size_t unit) { return (size + unit - 1) / unit * unit; }

// How far the reading has come: what is read and what of it is indexed.
struct WholeRead {
  std::size_t text_room = 0;    // the block's part for the text, the records behind it
  std::size_t folded_most = 0;  // set aside for keys not folded yet
  std::size_t filled = 0;       // text read
  std::size_t next = 0;         // where the next line starts
  std::size_t sure = 0;         // bytes from next on that are surely its line's
  bool ends = false;            // no text follows what is read
  bool roomy = false;           // every line of what is read fits, folds and all
};

// Maps the block the input may need: its text, then the records.
void MapBlock(const SortJob& job, WholeInput& input, WholeRead& read) {
  const auto text = static_cast<std::size_t>(job.input_size);
  read.text_room = RoundUp(text + 1, alignof(LineRecord));
  const std::size_t most = WholeInputMost(read.text_room, std::min(job.budget, kMostHeldBytes));
  if (int error = platform::MapMemory(std::max(most, read.text_room), input.block)) {
    Fail("cannot sort " + job.path, error);
  }
  input.records = reinterpret_cast<LineRecord*>(input.block.data + read.text_room);
  input.folded.data = input.block.data;
  input.folded.top = input.block.size;
}

// Indexes the line of length bytes at offset; false if it does not fit.
bool TakeLine(const SortJob& job, WholeInput& input, WholeRead& read, std::size_t offset,
              std::size_t length) {
  const std::size_t count = input.count + 1;
  if (WholeInputHolds(read.text_room, count, 0) > input.block.size) return false;
  LineRecord& made = input.records[input.count];
  made = RecordOf(job.order, WholeBytes(input), static_cast<std::uint32_t>(offset),
                  static_cast<std::uint32_t>(length));
  if (made.folded_length == kNotFoldedYet) read.folded_most += FoldRoom(length);
  const auto text = static_cast<std::size_t>(job.input_size);
  if (WholeInputHolds(text, count, read.folded_most) > job.budget ||
      WholeInputHolds(read.text_room, count, read.folded_most) > input.block.size) {
    return false;
  }
  SetPrefix(job.order, WholeBytes(input), input.folded, made);
  input.count = count;
  return true;
}

// Whether the lines still to be taken from what is read fit however they
// fall: as many as bytes and one more, each with a high byte. Then none of
// them needs the checks of TakeLine, which would all pass.
bool AllTheRestFit(const SortJob& job, const WholeInput& input, const WholeRead& read) {
  const std::size_t rest = read.filled - read.next;
  const std::size_t lines = input.count + rest + 1;
  const std::size_t folds = read.folded_most + FoldRoom(rest);
  return WholeInputHolds(static_cast<std::size_t>(job.input_size), lines, folds) <= job.budget &&
         WholeInputHolds(read.text_room, lines, folds) <= input.block.size;
}

// Reads on, as much as the reader reads at once: larger reads are slower
// from the page cache. False if the input has grown past its size.
bool ReadMore(SortJob& job, WholeInput& input, WholeRead& read) {
  const auto text = static_cast<std::size_t>(job.input_size);
  const std::size_t want = std::min(text::kFileBufferSize, text - read.filled);
  std::size_t got = 0;
  if (want == 0) {
    // The input should end here: a byte more means it has grown.
    char probe;
    if (int error = platform::ReadSome(job.input, &probe, 1, got)) {
      Fail("cannot read " + job.path, error);
    }
    read.ends = true;
    return got == 0;
  }
  char* const at = input.block.data + read.filled;
  if (int error = platform::ReadSome(job.input, at, want, got)) {
    Fail("cannot read " + job.path, error);
  }
  AddWork(job.progress, got);
  const text::TextPart part = text::TextPartOf(job.rule, at, got);
  read.filled += part.size;
  read.ends = got == 0 || part.ends;
  read.roomy = AllTheRestFit(job, input, read);
  return true;
}

// Takes the lines of what is read whose end is known, and gives the scan
// of the one after them: kMore or kNone. False if a line does not fit.
bool TakeKnownLines(const SortJob& job, WholeInput& input, WholeRead& read, text::LineScan& scan) {
  const char* const text = input.block.data;
  const text::LineRule rule = job.rule;
  const std::size_t filled = read.filled;
  const bool ends = read.ends;
  std::size_t next = read.next;
  std::size_t sure = read.sure;
  for (;;) {
    scan = text::ScanLine(rule, std::string_view(text + next + sure, filled - next - sure), ends);
    if (scan.what != text::Scanned::kLine) break;
    const std::size_t length = sure + scan.length;
    if (read.roomy) {
      // Checked once for the whole read.
      LineRecord& made = input.records[input.count++];
      made = MadeRecord(job.order, WholeBytes(input), input.folded,
                        static_cast<std::uint32_t>(next), static_cast<std::uint32_t>(length));
      // A key with a high byte, folded now or not yet, has its room set aside.
      if (made.folded_length != 0) read.folded_most += FoldRoom(length);
    } else if (!TakeLine(job, input, read, next, length)) {
      return false;
    }
    next += sure + scan.consumed;
    sure = 0;
  }
  read.next = next;
  read.sure = sure;
  return true;
}

}  // namespace

bool ReadWholeInput(SortJob& job, WholeInput& input) {
  if (job.input_size > job.budget || job.input_size > kMostHeldBytes) return false;
  WholeRead read;
  MapBlock(job, input, read);
  // The lines are indexed as the reads bring them in, while their bytes
  // are still in the cache. A line is taken once its end is known.
  for (;;) {
    text::LineScan scan;
    if (!TakeKnownLines(job, input, read, scan)) return false;
    if (scan.what == text::Scanned::kNone) break;
    read.sure += scan.consumed;
    if (!ReadMore(job, input, read)) return false;
  }
  // A last line without a line end.
  if (read.sure > 0 && !TakeLine(job, input, read, read.next, read.sure)) return false;
  input.spare = input.records + input.count;
  return true;
}

int WriteWholeInput(const WholeInput& input, text::LineRule rule, const platform::Fd& fd) {
  // The spare records are free again: the result goes out through them.
  return WriteLines(WholeBytes(input), WholeRecords(input), rule, fd,
                    reinterpret_cast<char*>(input.spare), input.count * sizeof(LineRecord));
}

}  // namespace zelmsort
