// Lines held in memory, sorted through compact records that say where each
// line and its folded key lie. The whole input read in and a block of
// lines copied for a run are sorted by the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/file.h"
#include "text/line_writer.h"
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

// Where keys are folded when the sort first needs them: each goes right
// below the one before, from data + top down, into room set aside for every
// key not folded yet at one and a half times its size. Offsets count from
// data.
struct FoldSpace {
  char* data = nullptr;
  std::size_t top = 0;
  std::string scratch;
};

// Where the records' lines and folded keys lie (the two may be one block).
struct HeldBytes {
  const char* lines = nullptr;
  const char* folded = nullptr;
};

inline std::string_view LineOf(const HeldBytes& bytes, const LineRecord& record) {
  return std::string_view(bytes.lines + record.offset, record.length);
}

// The line as the orders see it; its key must not be waiting to be folded.
inline SortLine SortLineOf(const HeldBytes& bytes, const LineRecord& record) {
  if (record.folded_length == kFoldsAsUtf8)
    return SortLine{LineOf(bytes, record), {}, KeyFold::kUtf8};
  if (record.folded_length == kFoldsByTable) {
    return SortLine{LineOf(bytes, record), {}, KeyFold::kByTable};
  }
  return SortLine{LineOf(bytes, record),
                  std::string_view(bytes.folded + record.folded_offset, record.folded_length)};
}

// The record of the line at offset with its prefix set, first_high where
// the first byte of 0x80 or above of its key stands (the key's size if
// none). A key with a high byte is marked kNotFoldedYet, and the caller
// sets aside room for its fold at FoldRoom of its line; SortLines tells how
// it folds only if a comparison gets that far (most never do), and then
// folds it on the fly where it can (most can), else into the fold space.
// scratch holds the first word's fold where that word reaches a high byte.
LineRecord MadeRecord(const Ordering& order, const HeldBytes& bytes, std::string& scratch,
                      std::uint32_t offset, std::uint32_t length, std::size_t first_high);

// Sorts the records in order; space, which holds bytes.folded, is where
// keys not folded yet are folded (none if it is null). With spare room for
// as many records again, the records are first sorted without comparisons.
void SortLines(const Ordering& order, const HeldBytes& bytes, std::span<LineRecord> records,
               FoldSpace* space = nullptr, LineRecord* spare = nullptr);

// Sorts as SortLines does, on up to threads threads when there are enough
// records to pay: cut by key into a bucket a thread, at records chosen
// from a sample of them, each thread placing its share of the records in
// spare by bucket, then each bucket sorted on a thread of its own with its
// share of space. The buckets are in order: nothing is merged. Without
// spare only one thread sorts, and so does each thread's share of fewer
// than least_per_thread records.
// The order is the same for any number of threads: it is total on distinct
// lines, and equal lines are the same bytes (and share a bucket).
// Below some 65,000 lines a thread, starting and feeding threads costs
// about what it saves: a typical run's master of 55,000 lines sorts on one
// (measured: 3.6 to 3.9 ms on one thread, 3.4 ms on eight); a run's block
// of 762,000 lines takes 81 ms on one thread, 36 ms in five buckets, 22 ms
// in eight.
inline constexpr std::size_t kLeastPerThread = std::size_t{1} << 16;
void SortLines(const Ordering& order, const HeldBytes& bytes, std::span<LineRecord> records,
               FoldSpace* space, LineRecord* spare, unsigned threads,
               std::size_t least_per_thread = kLeastPerThread);

// Writes the lines in the records' order, each with the writer's line end.
// Returns 0 or an errno value.
int WriteLines(const HeldBytes& bytes, std::span<const LineRecord> records,
               text::LineWriter& writer);
// The same to fd by rule through buffer, capacity bytes (at least a line
// end's).
int WriteLines(const HeldBytes& bytes, std::span<const LineRecord> records, text::LineRule rule,
               const platform::Fd& fd, char* buffer, std::size_t capacity);

}  // namespace zelmsort
