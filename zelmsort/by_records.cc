#include "zelmsort/by_records.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "text/line.h"
#include "text/line_reader.h"
#include "text/line_writer.h"
#include "zelmsort/budget.h"
#include "zelmsort/done.h"
#include "zelmsort/read_line.h"
#include "zelmsort/write_line.h"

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

// Goes through the input once from its start and hands each line to
// each(offset, line), until each returns false.
template <typename Each>
void ScanLinesOrFail(const platform::Fd& fd, const std::string& path, text::LineRule rule,
                     Each&& each) {
  if (int error = platform::SeekToStart(fd)) Fail("cannot read " + path, error);
  text::LineReader reader;
  text::StartReading(reader, fd, rule);
  std::string_view line;
  while (NextLineOrFail(reader, path, line)) {
    if (!each(reader.line_start, line)) return;
  }
}

// What putting one group of ties in order needs, kept from group to group.
struct TieScratch {
  std::string bytes;   // the group's lines
  std::string folded;  // their keys folded, those with a high byte
  std::string key_folded;
  std::vector<SortLine> lines;
  std::vector<std::uint32_t> ranks;
  std::vector<FileRecord> sorted;
};

// The lines of a group of ties read back, their keys folded where they
// need it. False if they do not fit in room bytes.
bool ReadTiesOrFail(const SortJob& job, const FileRecord* first, const FileRecord* last,
                    std::size_t room, TieScratch& ties) {
  std::size_t line_bytes = 0, folded_bytes = 0;
  for (const FileRecord* record = first; record != last; ++record) {
    line_bytes += record->length;
    if (record->flags & kHighByte) folded_bytes += FoldRoom(record->length);
    if (line_bytes + folded_bytes > room) return false;
  }
  const auto count = static_cast<std::size_t>(last - first);
  ties.bytes.resize(line_bytes);
  ties.folded.clear();
  // Room for all of them at once: views into it stay valid as it fills.
  ties.folded.reserve(folded_bytes);
  ties.lines.resize(count);
  std::size_t at = 0;
  for (std::size_t i = 0; i < count; ++i) {
    ReadExactlyOrFail(job.input, job.path, first[i].offset, ties.bytes.data() + at,
                      first[i].length);
    ties.lines[i] = SortLine{std::string_view(ties.bytes.data() + at, first[i].length)};
    at += first[i].length;
  }
  for (std::size_t i = 0; i < count; ++i) {
    if (!(first[i].flags & kHighByte)) continue;
    FoldKeyAhead(KeyOf(ties.lines[i].line, job.order), ties.key_folded);
    const std::size_t start = ties.folded.size();
    ties.folded.append(ties.key_folded);
    ties.lines[i].folded = std::string_view(ties.folded.data() + start, ties.key_folded.size());
  }
  return true;
}

// Of a group of records whose prefixes tie: reads their lines and puts the
// records in order. False if the lines do not fit in room bytes.
bool OrderTies(const SortJob& job, FileRecord* first, FileRecord* last, std::size_t room,
               TieScratch& ties) {
  if (!ReadTiesOrFail(job, first, last, room, ties)) return false;
  const auto count = static_cast<std::size_t>(last - first);
  ties.ranks.resize(count);
  for (std::size_t i = 0; i < count; ++i) ties.ranks[i] = static_cast<std::uint32_t>(i);
  // Equal prefixes: the tie comparison decides alone.
  std::sort(ties.ranks.begin(), ties.ranks.end(), [&](std::uint32_t a, std::uint32_t b) {
    return CompareTiedLines(job.order, ties.lines[a], ties.lines[b]) < 0;
  });
  ties.sorted.resize(count);
  for (std::size_t i = 0; i < count; ++i) ties.sorted[i] = first[ties.ranks[i]];
  std::copy(ties.sorted.begin(), ties.sorted.end(), first);
  return true;
}

// Writes the lines in the records' order, each read back from the input
// straight into the writer's buffer.
void WriteInOrderOrFail(SortJob& job, const std::vector<FileRecord>& records) {
  text::LineWriter writer;
  text::StartWriting(writer, job.output.fd, job.rule);
  const std::size_t line_end = LineEndBytes(job);
  for (const FileRecord& record : records) {
    AddWork(job.progress, record.length + line_end);
    std::uint64_t offset = record.offset;
    std::size_t left = record.length;
    char last = 0;
    while (left > 0) {
      char* at = nullptr;
      std::size_t room = 0;
      if (int error = text::RoomIn(writer, at, room))
        Fail("cannot write " + job.output_name, error);
      const std::size_t piece = std::min(left, room);
      ReadExactlyOrFail(job.input, job.path, offset, at, piece);
      text::Filled(writer, piece);
      last = at[piece - 1];
      offset += piece;
      left -= piece;
    }
    const std::string_view tail(&last, record.length > 0 ? 1 : 0);
    if (int error = text::WriteLineEnd(writer, tail))
      Fail("cannot write " + job.output_name, error);
  }
  FlushOrFail(writer, job.output_name);
}

// A record for each line of the input, in the file's order. False if they
// do not fit within the budget, or if the lines are too short on average
// for this way to pay.
bool RecordLines(SortJob& job, std::vector<FileRecord>& records) {
  const std::size_t most_records = MostFileRecords(job.budget, sizeof(FileRecord));
  // Reserved once: growing would hold the old records and the new at once.
  records.reserve(
      static_cast<std::size_t>(std::min<std::uint64_t>(most_records, job.input_size + 1)));
  std::string folded;
  const bool by_text = job.order == SortOrder::kByText;
  bool fits = true;
  const std::size_t line_end = LineEndBytes(job);
  ScanLinesOrFail(job.input, job.path, job.rule, [&](std::uint64_t offset, std::string_view line) {
    // A line this long is left to the runs, whose records have room for it.
    // Short lines too: reading each one back costs more than writing runs
    // of them (judged once there are enough to tell).
    if (records.size() == most_records || line.size() > kLongestRecordLine ||
        (offset >= kJudgedAfter && offset < records.size() * kShortestLineOnAverage)) {
      fits = false;
      return false;
    }
    AddWork(job.progress, line.size() + line_end);
    SortLine sort_line{line};
    const bool high = by_text && FoldKeyAhead(KeyOf(line, job.order), folded);
    if (high) sort_line.folded = folded;
    records.push_back(FileRecord{OrderPrefix(job.order, sort_line), offset,
                                 static_cast<std::uint32_t>(line.size()), high ? kHighByte : 0});
    return true;
  });
  return fits;
}

}  // namespace

bool SortByRecords(SortJob& job) {
  std::vector<FileRecord> records;
  if (!RecordLines(job, records)) return false;
  std::sort(records.begin(), records.end(),
            [](const FileRecord& a, const FileRecord& b) { return a.prefix < b.prefix; });
  // What the records leave of the budget holds the lines of one group of ties.
  const std::size_t room = job.budget - records.size() * sizeof(FileRecord);
  TieScratch ties;
  for (auto first = records.begin(); first != records.end();) {
    auto group_end = first + 1;
    while (group_end != records.end() && group_end->prefix == first->prefix) ++group_end;
    if (group_end - first > 1 &&
        !OrderTies(job, &*first, &*first + (group_end - first), room, ties)) {
      return false;
    }
    first = group_end;
  }
  job.counts.way = SortWay::kByRecords;
  job.counts.lines = records.size();
  WriteInOrderOrFail(job, records);
  return true;
}

}  // namespace zelmsort
