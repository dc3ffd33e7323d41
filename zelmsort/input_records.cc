#include "zelmsort/input_records.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "text/line.h"
#include "text/line_reader.h"
#include "text/line_writer.h"
#include "zelmsort/done.h"

namespace zelmsort {

namespace {

// The longest line a record can say.
constexpr std::size_t kLongestRecordLine = 0xFFFFFFFF;

// Where a line lies in the input.
struct FileRecord {
  std::uint64_t prefix;
  std::uint64_t offset;
  std::uint32_t length;
  std::uint32_t flags;
};

// Its key holds a byte of 0x80 or above (by text only).
constexpr std::uint32_t kHighByte = 1;

// Below this many bytes a line, on average, reading every line back (a call
// each) costs more than copying them into runs and merging those: measured
// here, lines of 2 KiB go faster this way and lines of 512 bytes the other.
constexpr std::uint64_t kShortestLineOnAverage = 1024;
// How much of the input is read before the average is trusted; a smaller
// input goes this way whatever its lines.
constexpr std::uint64_t kJudgedAfter = 4 * 1024 * 1024;

// Reads exactly length bytes from offset, or ends the program.
void ReadExactly(const platform::Fd& fd, const std::string& path, std::uint64_t offset, char* data,
                 std::size_t length) {
  while (length > 0) {
    std::size_t got = 0;
    if (int error = platform::ReadAt(fd, offset, data, length, got)) Fail("cannot read " + path, error);
    // The input shrank under the sort.
    if (got == 0) Fail("cannot read " + path, EIO);
    data += got;
    offset += got;
    length -= got;
  }
}

// Goes through the input once from its start and hands each line to
// each(offset, line), until each returns false.
template <typename Each>
void ScanLines(const platform::Fd& fd, const std::string& path, text::LineRule rule, Each&& each) {
  if (int error = platform::SeekToStart(fd)) Fail("cannot read " + path, error);
  text::LineReader reader;
  text::StartReading(reader, fd, rule);
  for (;;) {
    bool at_end = false;
    if (int error = text::ReaderAtEnd(reader, at_end)) Fail("cannot read " + path, error);
    if (at_end) return;
    std::string_view line;
    if (int error = text::ReadNextLine(reader, line)) Fail("cannot read " + path, error);
    if (!each(reader.line_start, line)) return;
  }
}

// Of a group of records whose prefixes tie: reads their lines and puts the
// records in order. False if the lines do not fit in room bytes.
bool OrderTies(const platform::Fd& fd, const std::string& path, SortOrder order,
               FileRecord* first, FileRecord* last, std::size_t room, std::string& bytes,
               std::string& folded, std::vector<SortLine>& lines,
               std::vector<std::uint32_t>& ranks, std::vector<FileRecord>& sorted) {
  // A folded key is at most one and a half times its line.
  std::size_t line_bytes = 0, folded_bytes = 0;
  for (const FileRecord* record = first; record != last; ++record) {
    line_bytes += record->length;
    if (record->flags & kHighByte) folded_bytes += record->length + record->length / 2;
    if (line_bytes + folded_bytes > room) return false;
  }
  const auto count = static_cast<std::size_t>(last - first);
  bytes.resize(line_bytes);
  folded.clear();
  // Room for all of them at once: views into it stay valid as it fills.
  folded.reserve(folded_bytes);
  std::size_t at = 0;
  lines.resize(count);
  std::string key_folded;
  for (std::size_t i = 0; i < count; ++i) {
    const FileRecord& record = first[i];
    ReadExactly(fd, path, record.offset, bytes.data() + at, record.length);
    lines[i] = SortLine{std::string_view(bytes.data() + at, record.length)};
    at += record.length;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!(first[i].flags & kHighByte)) continue;
    FoldKeyAhead(KeyOf(lines[i].line), key_folded);
    const std::size_t start = folded.size();
    folded.append(key_folded);
    lines[i].folded = std::string_view(folded.data() + start, key_folded.size());
  }
  ranks.resize(count);
  for (std::size_t i = 0; i < count; ++i) ranks[i] = static_cast<std::uint32_t>(i);
  // Equal prefixes: the tie comparison decides alone.
  std::sort(ranks.begin(), ranks.end(), [&](std::uint32_t a, std::uint32_t b) {
    return CompareTiedLines(order, lines[a], lines[b]) < 0;
  });
  sorted.resize(count);
  for (std::size_t i = 0; i < count; ++i) sorted[i] = first[ranks[i]];
  std::copy(sorted.begin(), sorted.end(), first);
  return true;
}

// Writes the lines in the records' order, each read back from the input
// straight into the writer's buffer.
void WriteInOrder(const platform::Fd& input, const std::string& path, text::LineRule rule,
                  const std::vector<FileRecord>& records, const platform::Fd& output,
                  const std::string& output_name) {
  text::LineWriter writer;
  text::StartWriting(writer, output, rule);
  for (const FileRecord& record : records) {
    std::uint64_t offset = record.offset;
    std::size_t left = record.length;
    char last = 0;
    while (left > 0) {
      char* at = nullptr;
      std::size_t room = 0;
      if (int error = text::RoomIn(writer, at, room)) Fail("cannot write " + output_name, error);
      const std::size_t piece = std::min(left, room);
      ReadExactly(input, path, offset, at, piece);
      text::Filled(writer, piece);
      last = at[piece - 1];
      offset += piece;
      left -= piece;
    }
    const std::string_view tail(&last, record.length > 0 ? 1 : 0);
    if (int error = text::WriteLineEnd(writer, tail)) Fail("cannot write " + output_name, error);
  }
  if (int error = text::FlushWriter(writer)) Fail("cannot write " + output_name, error);
}

}  // namespace

bool SortByRecords(const platform::Fd& input, const std::string& path, SortOrder order,
                   text::LineRule rule, std::size_t budget, const platform::Fd& output, const std::string& output_name,
                   std::uint64_t& lines) {
  const std::size_t most_records = budget / sizeof(FileRecord);
  std::vector<FileRecord> records;
  std::string folded;
  const bool by_text = order == SortOrder::kByText;
  bool fits = true;
  ScanLines(input, path, rule, [&](std::uint64_t offset, std::string_view line) {
    // A line this long is left to the runs, whose records have room for it.
    // Short lines too: reading each one back costs more than writing runs
    // of them (judged once there are enough to tell).
    if (records.size() == most_records || line.size() > kLongestRecordLine ||
        (offset >= kJudgedAfter && offset < records.size() * kShortestLineOnAverage)) {
      fits = false;
      return false;
    }
    SortLine sort_line{line};
    const bool high = by_text && FoldKeyAhead(KeyOf(line), folded);
    if (high) sort_line.folded = folded;
    records.push_back(FileRecord{OrderPrefix(order, sort_line), offset,
                                 static_cast<std::uint32_t>(line.size()),
                                 high ? kHighByte : 0});
    return true;
  });
  if (!fits) return false;
  lines = records.size();

  std::sort(records.begin(), records.end(),
            [](const FileRecord& a, const FileRecord& b) { return a.prefix < b.prefix; });
  const std::size_t room = budget - records.size() * sizeof(FileRecord);
  std::string bytes, tie_folded;
  std::vector<SortLine> tied;
  std::vector<std::uint32_t> ranks;
  std::vector<FileRecord> sorted;
  for (auto first = records.begin(); first != records.end();) {
    auto group_end = first + 1;
    while (group_end != records.end() && group_end->prefix == first->prefix) ++group_end;
    if (group_end - first > 1 &&
        !OrderTies(input, path, order, &*first, &*first + (group_end - first), room, bytes,
                   tie_folded, tied, ranks, sorted)) {
      return false;
    }
    first = group_end;
  }
  WriteInOrder(input, path, rule, records, output, output_name);
  return true;
}

}  // namespace zelmsort
