#include "zelmsort/whole_input.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "text/line_rule.h"
#include "zelmsort/budget.h"
#include "zelmsort/done.h"

namespace zelmsort {

namespace {

// Holds the input's text mapped, so that its bytes are neither copied nor
// put in fresh memory. False if the input has grown past its size, or
// cannot be mapped (the other ways read it).
bool HoldText(const SortJob& job, WholeInput& input) {
  const auto size = static_cast<std::size_t>(job.input_size);
  if (size > 0) {
    if (platform::MapFile(job.input, size, input.mapped) != 0) return false;
    input.text = input.mapped.data;
    input.text_size = text::TextPartOf(job.rule, input.text, size).size;
  }
  // The input should end here: a byte more means it has grown.
  char probe;
  std::size_t got = 0;
  if (int error = platform::ReadAt(job.input, job.input_size, &probe, 1, got)) {
    Fail("cannot read " + job.path, error);
  }
  return got == 0;
}

// Maps the block the records and folded keys may need.
void MapBlock(const SortJob& job, WholeInput& input) {
  const std::size_t text = input.text_size;
  const std::size_t most = std::min(WholeInputHolds(0, text + 1, FoldRoom(text)),
                                    std::min(job.budget - text, kMostHeldBytes));
  if (int error = platform::MapMemory(std::max<std::size_t>(most, 1), input.block)) {
    Fail("cannot sort " + job.path, error);
  }
  input.records = reinterpret_cast<LineRecord*>(input.block.data);
  input.folded.data = input.block.data;
  input.folded.top = input.block.size;
}

// Indexes the lines of the text, each with the first high byte of its key
// found by the same scan. False if they do not fit.
bool IndexLines(const SortJob& job, WholeInput& input) {
  const bool by_text = job.order == SortOrder::kByText;
  const std::size_t key_start = job.order.key_start;
  // Records, spare records and the room set aside for folds share the
  // block, within the budget.
  const std::size_t room = std::min(job.budget - input.text_size, input.block.size);
  const HeldBytes bytes = WholeBytes(input);
  std::size_t used = 0;
  bool fits = true;
  text::ForEachWholeLine(
      job.rule, std::string_view(input.text, input.text_size),
      by_text ? key_start : std::numeric_limits<std::size_t>::max(),
      [&](std::size_t offset, std::size_t length, std::size_t first_high) {
        const bool high = by_text && first_high < length;
        used += 2 * sizeof(LineRecord) + (high ? FoldRoom(length) : 0);
        if (used > room) {
          fits = false;
          return false;
        }
        input.records[input.count++] = MadeRecord(
            job.order, bytes, input.folded.scratch, static_cast<std::uint32_t>(offset),
            static_cast<std::uint32_t>(length), first_high - std::min(key_start, length));
        return true;
      });
  return fits;
}

}  // namespace

bool ReadWholeInput(SortJob& job, WholeInput& input) {
  if (job.input_size > job.budget || job.input_size > kMostHeldBytes) return false;
  if (!HoldText(job, input)) return false;
  MapBlock(job, input);
  if (!IndexLines(job, input)) return false;
  AddWork(job.progress, job.input_size);
  input.spare = input.records + input.count;
  return true;
}

int WriteWholeInput(const WholeInput& input, text::LineRule rule, const platform::Fd& fd) {
  // The spare records are free again: the result goes out through them.
  return WriteLines(WholeBytes(input), WholeRecords(input), rule, fd,
                    reinterpret_cast<char*>(input.spare), input.count * sizeof(LineRecord));
}

}  // namespace zelmsort
