#include "zelmsort/input_records.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "text/line.h"
#include "text/line_reader.h"
#include "text/line_writer.h"
#include "zelmsort/done.h"
#include "zelmsort/line_scan.h"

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

// Goes through the input once, 64 KiB at a time, and hands each line whole
// to each(offset, line), until each returns false; a line that reaches past
// a read is put together in a buffer of its own. Lines are handed over once their end is known: a CR
// at the end of a read waits for the next, which may start with its LF.
template <typename Each>
void ScanLines(const platform::Fd& fd, const std::string& path, Each&& each) {
  std::unique_ptr<char[]> chunk(new char[text::kFileBufferSize]);
  std::string pending;               // the start of a line that goes on
  std::uint64_t chunk_offset = 0;    // of chunk[0] in the file
  std::uint64_t line_offset = 0;     // of the line being found
  bool after_cr = false;             // pending ends where a CR was found
  bool done = false;
  while (!done) {
    std::size_t size = 0;
    if (int error = platform::ReadAt(fd, chunk_offset, chunk.get(), text::kFileBufferSize, size)) {
      Fail("cannot read " + path, error);
    }
    const std::size_t stop = TextSize(chunk.get(), size);
    done = size == 0 || stop < size;  // the end, or a Ctrl-Z: nothing after it counts
    std::size_t at = 0;
    if (after_cr) {
      // The line before waited for this byte.
      const bool crlf = stop > 0 && chunk[0] == text::kLineFeed;
      if (!each(line_offset, std::string_view(pending))) return;
      pending.clear();
      after_cr = false;
      at = crlf ? 1 : 0;
      line_offset = chunk_offset + at;
    }
    while (at < stop) {
      const void* cr = std::memchr(chunk.get() + at, text::kCarriageReturn, stop - at);
      if (cr == nullptr) {
        pending.append(chunk.get() + at, stop - at);
        break;
      }
      const auto end = static_cast<std::size_t>(static_cast<const char*>(cr) - chunk.get());
      if (end + 1 == size && !done) {
        pending.append(chunk.get() + at, end - at);
        after_cr = true;
        break;
      }
      std::string_view line(chunk.get() + at, end - at);
      if (!pending.empty()) {
        pending.append(line);
        line = pending;
      }
      const bool crlf = end + 1 < stop && chunk[end + 1] == text::kLineFeed;
      if (!each(line_offset, line)) return;
      pending.clear();
      at = end + (crlf ? 2 : 1);
      line_offset = chunk_offset + at;
    }
    chunk_offset += size;
  }
  // A last line without a line end counts if it is not empty.
  if (after_cr || !pending.empty()) each(line_offset, std::string_view(pending));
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

// Writes the lines in the records' order, each read back from the input.
void WriteInOrder(const platform::Fd& input, const std::string& path,
                  const std::vector<FileRecord>& records, const platform::Fd& output,
                  const std::string& output_name) {
  const std::size_t capacity = text::kWriteBufferSize;
  std::unique_ptr<char[]> buffer(new char[capacity]);
  std::size_t used = 0;
  auto flush = [&] {
    if (int error = platform::WriteAll(output, buffer.get(), used)) {
      Fail("cannot write " + output_name, error);
    }
    used = 0;
  };
  for (const FileRecord& record : records) {
    std::uint64_t offset = record.offset;
    std::size_t left = record.length;
    while (left > 0) {
      if (used == capacity) flush();
      const std::size_t piece = std::min(left, capacity - used);
      ReadExactly(input, path, offset, buffer.get() + used, piece);
      used += piece;
      offset += piece;
      left -= piece;
    }
    if (capacity - used < text::kLineEnd.size()) flush();
    std::memcpy(buffer.get() + used, text::kLineEnd.data(), text::kLineEnd.size());
    used += text::kLineEnd.size();
  }
  flush();
}

}  // namespace

bool SortByRecords(const platform::Fd& input, const std::string& path, SortOrder order,
                   std::size_t budget, const platform::Fd& output, const std::string& output_name,
                   std::uint64_t& lines) {
  const std::size_t most_records = budget / sizeof(FileRecord);
  std::vector<FileRecord> records;
  std::string folded;
  const bool by_text = order == SortOrder::kByText;
  bool fits = true;
  ScanLines(input, path, [&](std::uint64_t offset, std::string_view line) {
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
  WriteInOrder(input, path, records, output, output_name);
  return true;
}

}  // namespace zelmsort
