#include "zelmsort/sort_runs.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "zelmsort/done.h"

namespace zelmsort {

namespace {

LineRecord* RecordsEnd(const RunBlock& block) {
  return reinterpret_cast<LineRecord*>(block.memory.get() + block.capacity);
}

LineRecord* RecordsBegin(const RunBlock& block) {
  return RecordsEnd(block) - block.record_count;
}

std::string_view LineAt(const char* data, const LineRecord& record) {
  return std::string_view(data + record.offset, record.length);
}

std::string_view LineOf(const RunBlock& block, const LineRecord& record) {
  return LineAt(block.memory.get(), record);
}

// How many 8-byte words of the folded key the sort by key looks at before
// it compares whole lines. Groups still tied that deep are mostly exact
// twins, whose lines the word passes have just brought into the cache.
constexpr std::size_t kKeyWordLevels = 8;
// A group this small is done sooner by comparing its lines right away: a
// few comparisons cost less than another pass and sort per word.
constexpr std::ptrdiff_t kSmallGroup = 6;

void SortByKey(const char* data, LineRecord* first, LineRecord* last, std::size_t level);

// Sorts records whose folded keys agree in their first level words.
void SortTiedByKey(const char* data, LineRecord* first, LineRecord* last, std::size_t level) {
  const std::size_t from = level * 8;
  bool keys_go_on = false;
  if (level < kKeyWordLevels && last - first > kSmallGroup) {
    for (LineRecord* record = first; record != last; ++record) {
      const std::string_view key = text::KeyOf(LineAt(data, *record));
      keys_go_on |= key.size() > from;
      record->prefix = FoldedKeyWord(key, from);
    }
  }
  if (keys_go_on) {
    SortByKey(data, first, last, level);
    return;
  }
  std::sort(first, last, [data](const LineRecord& a, const LineRecord& b) {
    return CompareTiedLines(text::SortOrder::kByText, LineAt(data, a), LineAt(data, b)) < 0;
  });
}

// Sorts records by their prefixes, which hold word number level of their
// folded keys, and then each group of equal ones by what follows. Words in
// the records keep most comparisons off the line data, which lies all over
// the block.
void SortByKey(const char* data, LineRecord* first, LineRecord* last, std::size_t level) {
  std::sort(first, last, [](const LineRecord& a, const LineRecord& b) { return a.prefix < b.prefix; });
  while (first != last) {
    LineRecord* group_end = first + 1;
    while (group_end != last && group_end->prefix == first->prefix) ++group_end;
    if (group_end - first > 1) SortTiedByKey(data, first, group_end, level + 1);
    first = group_end;
  }
}

void WriteBlockAsRun(RunBlock& block, RunSet& runs) {
  SortBlock(block, runs.order);
  StartRun(runs);
  for (const LineRecord& record : BlockRecords(block)) WriteRunLine(runs, LineOf(block, record));
  const std::uint64_t bytes = block.line_bytes + block.record_count * text::kLineEnd.size();
  ClearBlock(block);
  EndRun(runs, bytes);
}

void WriteLineAsRun(std::string_view line, RunSet& runs) {
  StartRun(runs);
  WriteRunLine(runs, line);
  EndRun(runs, line.size() + text::kLineEnd.size());
}

}  // namespace

std::size_t BlockSizeFor(std::uint64_t input_size, std::size_t budget) {
  if (input_size >= budget) return budget;
  // Below the budget, so far below overflow.
  const std::uint64_t most = input_size + (input_size + 1) * sizeof(LineRecord) + alignof(LineRecord);
  return most < budget ? static_cast<std::size_t>(most) : budget;
}

void PrepareBlock(RunBlock& block, std::size_t size) {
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

bool AddLineToBlock(RunBlock& block, text::SortOrder order, std::string_view line) {
  const std::size_t used = block.line_bytes + (block.record_count + 1) * sizeof(LineRecord);
  if (used > block.capacity || line.size() > block.capacity - used) return false;
  if (!line.empty()) std::memcpy(block.memory.get() + block.line_bytes, line.data(), line.size());
  ++block.record_count;
  new (RecordsBegin(block)) LineRecord{OrderPrefix(order, line), block.line_bytes, line.size()};
  block.line_bytes += line.size();
  return true;
}

void SortBlock(RunBlock& block, text::SortOrder order) {
  if (order == text::SortOrder::kByText) {
    SortByKey(block.memory.get(), RecordsBegin(block), RecordsEnd(block), 0);
    return;
  }
  // Numbers are unique: the prefix alone nearly always decides.
  const char* data = block.memory.get();
  std::sort(RecordsBegin(block), RecordsEnd(block),
            [data](const LineRecord& a, const LineRecord& b) {
              if (a.prefix != b.prefix) return a.prefix < b.prefix;
              return CompareTiedLines(text::SortOrder::kByNumber, LineAt(data, a), LineAt(data, b)) <
                     0;
            });
}

std::span<LineRecord> BlockRecords(const RunBlock& block) {
  return std::span<LineRecord>(RecordsBegin(block), block.record_count);
}

std::string_view RecordLine(const RunBlock& block, const LineRecord& record) {
  return LineOf(block, record);
}

int WriteBlock(const RunBlock& block, text::LineWriter& writer) {
  for (const LineRecord* record = RecordsBegin(block); record != RecordsEnd(block); ++record) {
    if (int error = text::WriteLineTo(writer, LineOf(block, *record))) return error;
  }
  return 0;
}

std::uint64_t ReadIntoRuns(text::LineReader& input, const std::string& input_path,
                           RunBlock& block, RunSet& runs) {
  std::uint64_t lines = 0;
  for (;;) {
    bool at_end = false;
    if (int error = text::ReaderAtEnd(input, at_end)) Fail("cannot read " + input_path, error);
    if (at_end) break;
    std::string_view line;
    if (int error = text::ReadNextLine(input, line)) Fail("cannot read " + input_path, error);
    ++lines;
    if (AddLineToBlock(block, runs.order, line)) continue;
    if (block.record_count > 0) {
      WriteBlockAsRun(block, runs);
      if (AddLineToBlock(block, runs.order, line)) continue;
    }
    WriteLineAsRun(line, runs);
  }
  if (HasRuns(runs) && block.record_count > 0) WriteBlockAsRun(block, runs);
  return lines;
}

}  // namespace zelmsort
