// Lines held in memory, sorted through compact records that say where each
// line and its folded key lie. The whole input mapped and a block of lines
// copied for a run are sorted by the same code.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "text/line.h"
#include "text/line_writer.h"
#include "text/unicode_fold.h"
#include "zelmsort/sort_order.h"
#include "zelmsort/threads.h"

namespace zelmsort {

// Offsets are 32 bits: lines held together span less than 4 GiB, and so do
// their folded keys.
inline constexpr std::size_t kMostHeldBytes = 0xFFFFFFFF;

struct LineRecord {
  std::uint64_t prefix;  // for the sort; used up by it
  std::uint32_t offset;  // of the line among the held lines
  std::uint32_t length;
  std::uint32_t folded_offset;  // of its folded key among the folded keys
  std::uint32_t folded_length;  // 0 for a pure ASCII key, folded on the fly
};

// A folded_length saying the key has a high byte but is not folded yet: no
// comparison has looked that far. folded_offset then holds where its first
// high byte stands, and room for its fold is set aside.
inline constexpr std::uint32_t kNotFoldedYet = 0xFFFFFFFF;
// folded_lengths saying the key has a high byte and folds on the fly, by
// KeyFold::kUtf8 or KeyFold::kByTable; folded_offset holds where its first
// high byte stands.
inline constexpr std::uint32_t kFoldsAsUtf8 = 0xFFFFFFFE;
inline constexpr std::uint32_t kFoldsByTable = 0xFFFFFFFD;

// The room a key with a high byte may need folded: as much as its whole
// line's fold may take.
inline std::size_t FoldRoom(std::size_t line_length) { return text::MostFoldedSize(line_length); }

// Where keys are folded when the sort first needs them: each goes right
// below the one before, from data + top down, into room set aside for every
// key not folded yet at FoldRoom of its line. Offsets count from data.
struct FoldSpace {
  char* data = nullptr;
  std::size_t top = 0;
  std::string scratch;
};

// Lines held in memory, as every sort of them and every comparison of two
// of their records sees them: the order, where the lines and their folded
// keys lie (the two may be one block), the records, where the keys not
// folded yet are folded, and room for as many records again. A way of
// sorting describes what it holds by one such value; a part of it (a
// bucket, a thread's share) is the same value with fewer records.
struct HeldLines {
  Ordering order;
  const char* lines = nullptr;
  const char* folded = nullptr;
  // Bytes readable from lines on, where they are known (else 0): a prefix
  // from bytes that lie eight before their end is loaded at once.
  std::size_t lines_size = 0;
  std::span<LineRecord> records = {};
  // Where the keys not folded yet are folded (its data is folded); null
  // where no key waits to be folded.
  FoldSpace* space = nullptr;
  // Room for as many records as records holds, or null.
  LineRecord* spare = nullptr;
};

inline std::string_view LineOf(const HeldLines& held, const LineRecord& record) {
  return std::string_view(held.lines + record.offset, record.length);
}

// The line as the orders see it; its key must not be waiting to be folded.
inline SortLine SortLineOf(const HeldLines& held, const LineRecord& record) {
  if (record.folded_length == kFoldsAsUtf8) {
    return SortLine{LineOf(held, record), {}, KeyFold::kUtf8};
  }
  if (record.folded_length == kFoldsByTable) {
    return SortLine{LineOf(held, record), {}, KeyFold::kByTable};
  }
  return SortLine{LineOf(held, record),
                  std::string_view(held.folded + record.folded_offset, record.folded_length)};
}

// The record of the line at offset with its prefix set, first_high where
// the first byte of 0x80 or above of its key stands (the key's size if
// none). A key with a high byte is marked kNotFoldedYet, and the caller
// sets aside room for its fold at FoldRoom of its line; SortLines tells how
// it folds only if a comparison gets that far (most never do), and then
// folds it on the fly where it can (most can), else into the fold space.
// scratch holds the first word's fold where that word reaches a high byte.
// Inline for the common case, a first word of ASCII: it runs once a line.
LineRecord MadeRecordWithHighByte(const HeldLines& held, std::string& scratch, std::uint32_t offset,
                                  std::uint32_t length, std::size_t first_high);
inline LineRecord MadeRecord(const HeldLines& held, std::string& scratch, std::uint32_t offset,
                             std::uint32_t length, std::size_t first_high) {
  // By number the prefix is the line's, and first_high means nothing.
  const bool by_text = held.order == SortOrder::kByText;
  const std::size_t key_start = by_text ? std::min<std::size_t>(held.order.key_start, length) : 0;
  const std::size_t key_size = length - key_start;
  if (by_text && first_high < std::min(kWordBytes, key_size)) {
    return MadeRecordWithHighByte(held, scratch, offset, length, first_high);
  }
  LineRecord record{0, offset, length, 0, 0};
  const std::size_t count = std::min(kWordBytes, key_size);
  const std::size_t from = offset + key_start;
  const auto* const at = reinterpret_cast<const unsigned char*>(held.lines + from);
  std::uint64_t word;
  if (from + kWordBytes <= held.lines_size) {
    // Eight bytes at once, those past the key's first count cleared.
    word = LoadWord(at, kWordBytes);
    if (count < kWordBytes) word = count == 0 ? 0 : word & ~(~std::uint64_t{0} >> (8 * count));
  } else {
    word = LoadWord(at, count);
  }
  if (!by_text) {
    record.prefix = word;
    return record;
  }
  record.prefix = text::RaiseAsciiWord(word);
  if (first_high < key_size) {
    record.folded_offset = static_cast<std::uint32_t>(first_high);
    record.folded_length = kNotFoldedYet;
  }
  return record;
}

// Numbers spread over more than this many places per line are sorted by
// comparisons: the table of the numbers taken grows with the spread.
inline constexpr std::uint64_t kMostPlacesPerLine = 2;

// Below some 65,000 lines a thread, starting and feeding threads costs
// about what it saves: a typical run's master of 55,000 lines sorts on one
// (measured: 3.6 to 3.9 ms on one thread, 3.4 ms on eight); a run's block
// of 762,000 lines takes 81 ms on one thread, 36 ms in five buckets, 22 ms
// in eight.
inline constexpr std::size_t kLeastPerThread = std::size_t{1} << 16;

// Sorts the held records in order, keys not folded yet folded into the
// fold space as a comparison needs them. With spare room the records are
// first sorted without comparisons, and on up to threads threads when
// there are enough records to pay: cut by key into a bucket a thread, at
// records chosen from a sample of them, each thread placing its share of
// the records in spare by bucket, then each bucket sorted on a thread of
// its own with its share of the fold space. The buckets are in order:
// nothing is merged. Without spare only one thread sorts, and so does each
// thread's share of fewer than least_per_thread records.
// The order is the same for any number of threads: it is total on distinct
// lines, and equal lines are the same bytes (and share a bucket).
void SortLines(const HeldLines& held, unsigned threads = 1,
               std::size_t least_per_thread = kLeastPerThread);

// Where the cuts into buckets fold the keys that are not folded yet, apart
// from the fold space, which is the buckets' own.
struct CutScratch {
  std::string first;
  std::string second;
};

// The order of two held records as they are made: their prefixes are the
// first words the order looks at.
int CompareRecords(const HeldLines& held, const LineRecord& a, const LineRecord& b,
                   CutScratch& scratch);

// Records looked at for each bucket to choose where the buckets are cut:
// enough that they come out near equal.
inline constexpr std::size_t kSamplesPerBucket = 64;

// The records at which the others are cut into buckets, in order and
// distinct, and their prefixes apart for the search.
struct BucketCuts {
  std::vector<LineRecord> cuts;
  std::vector<std::uint64_t> prefixes;
};

// The cuts into at most buckets buckets, chosen among the held records,
// spread evenly over them.
BucketCuts ChooseCuts(const HeldLines& held, unsigned buckets);

// The bucket of a record: how many cuts do not come after it. Equal lines
// share a bucket.
std::size_t BucketOf(const HeldLines& held, const BucketCuts& cuts, const LineRecord& record,
                     CutScratch& scratch);

// Writes the held lines in the records' order, each with the writer's line
// end. Returns 0 or an errno value.
int WriteLines(const HeldLines& held, text::LineWriter& writer);
// The same to fd by rule through buffer, capacity bytes (at least a line
// end's).
int WriteLines(const HeldLines& held, text::LineRule rule, const platform::Fd& fd, char* buffer,
               std::size_t capacity);
// The same from offset on, without moving fd's offset, so that threads
// write apart parts of one file; a line longer than capacity goes out
// straight from where it lies.
int WriteLinesAt(const HeldLines& held, text::LineRule rule, const platform::Fd& fd,
                 std::uint64_t offset, char* buffer, std::size_t capacity);

}  // namespace zelmsort
