#include "zelmsort/held_lines.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <vector>

#include "text/line.h"
#include "text/unicode_fold.h"

namespace zelmsort {

namespace {

// How many 8-byte words of the folded key the sort by key looks at before
// it compares whole lines. Groups still tied that deep are mostly exact
// twins, whose lines the word passes have just brought into the cache.
constexpr std::size_t kKeyWordLevels = 8;
// A group this small is done sooner by comparing its lines right away: a
// few comparisons cost less than another pass and sort per word.
constexpr std::ptrdiff_t kSmallGroup = 6;

constexpr std::size_t kWord = 8;
// How many records ahead a pass over records asks for their lines: they lie
// all over the memory, and the waits for them overlap.
constexpr std::ptrdiff_t kAhead = 8;

bool NotFoldedYet(const LineRecord& record) { return record.folded_length == kNotFoldedYet; }

// Settles how a key not folded yet folds: on the fly where its fold keeps
// every byte in its place, else folded into space now.
void FoldNow(const HeldLines& held, LineRecord& record) {
  const std::string_view key = KeyOf(LineOf(held, record), held.order);
  const text::FoldShape shape = text::FoldShapeOf(key, record.folded_offset);
  if (shape == text::FoldShape::kUtf8InPlace) {
    record.folded_length = kFoldsAsUtf8;
    return;
  }
  if (shape == text::FoldShape::kByTable) {
    record.folded_length = kFoldsByTable;
    return;
  }
  FoldSpace& space = *held.space;
  text::FoldLineKey(key, space.scratch);
  // Room for it was set aside when the record was made.
  space.top -= space.scratch.size();
  std::memcpy(space.data + space.top, space.scratch.data(), space.scratch.size());
  record.folded_offset = static_cast<std::uint32_t>(space.top);
  record.folded_length = static_cast<std::uint32_t>(space.scratch.size());
}

// The folded bytes from..from+7 of the record's key as a prefix word,
// folding the key first only if those bytes reach its first high byte:
// before it, both folds only raise a to z.
std::uint64_t WordOf(const HeldLines& held, LineRecord& record, std::size_t from) {
  if (NotFoldedYet(record)) {
    if (from + kWord <= record.folded_offset) {
      return FoldedKeyWord(held.order, SortLine{LineOf(held, record)}, from);
    }
    FoldNow(held, record);
  }
  return FoldedKeyWord(held.order, SortLineOf(held, record), from);
}

// Whether every record of the group has the same key, byte for byte: then
// their folds are the same too, and only what stands before the key tells
// them apart.
bool SameKeys(const HeldLines& held, const LineRecord* first, const LineRecord* last) {
  const std::string_view key = KeyOf(LineOf(held, *first), held.order);
  for (const LineRecord* record = first + 1; record != last; ++record) {
    if (record + kAhead < last) __builtin_prefetch(held.lines + record[kAhead].offset);
    if (KeyOf(LineOf(held, *record), held.order) != key) return false;
  }
  return true;
}

// Below this many records a bucket is sorted by comparisons.
constexpr std::ptrdiff_t kRadixCutoff = 64;

// A type of its own, not a function pointer: the sorts inline it.
constexpr auto kPrefixBefore = [](const LineRecord& a, const LineRecord& b) {
  return a.prefix < b.prefix;
};

// Sorts records by their prefixes, a byte at a time from the most
// significant one (an American flag sort: in place, no memory besides two
// tables of counts), and small buckets by comparison. Prefixes of text
// spread over few byte values, so each pass leaves far fewer comparisons.
void SortByPrefix(LineRecord* first, LineRecord* last, int shift = 56) {
  const std::ptrdiff_t count = last - first;
  if (count < kRadixCutoff || shift < 0) {
    std::sort(first, last, kPrefixBefore);
    return;
  }
  auto digit = [shift](const LineRecord& record) {
    return static_cast<std::size_t>(record.prefix >> shift) & 0xFF;
  };
  std::size_t end[256] = {};
  for (const LineRecord* record = first; record != last; ++record) ++end[digit(*record)];
  std::size_t next[256];
  std::size_t at = 0;
  for (std::size_t bucket = 0; bucket < 256; ++bucket) {
    next[bucket] = at;
    at += end[bucket];
    end[bucket] = at;
  }
  for (std::size_t bucket = 0; bucket < 256; ++bucket) {
    while (next[bucket] < end[bucket]) {
      LineRecord moving = first[next[bucket]];
      for (std::size_t d = digit(moving); d != bucket; d = digit(moving)) {
        std::swap(moving, first[next[d]++]);
      }
      first[next[bucket]++] = moving;
    }
  }
  std::size_t begin = 0;
  for (std::size_t bucket = 0; bucket < 256; ++bucket) {
    if (end[bucket] - begin > 1) {
      SortByPrefix(first + begin, first + end[bucket], shift - 8);
    }
    begin = end[bucket];
  }
}

// Sorts records by their prefixes eleven bits at a time from the least
// significant ones, moving them between records and spare (room for as
// many): six passes and no comparisons at all; a pass where every prefix
// has the same digit is skipped. The whole set goes this way; the groups of
// ties after it are small.
void SortByPrefixWithSpare(std::span<LineRecord> records, LineRecord* spare) {
  constexpr int kDigitBits = 11;
  constexpr int kDigits = (64 + kDigitBits - 1) / kDigitBits;
  constexpr std::size_t kValues = std::size_t{1} << kDigitBits;
  const std::size_t count = records.size();
  auto digit = [](std::uint64_t prefix, int which) {
    return static_cast<std::size_t>(prefix >> (kDigitBits * which)) & (kValues - 1);
  };
  // 48 KiB of counts, kept off the stack; each thread has its own.
  thread_local std::uint32_t starts[kDigits][kValues];
  static_assert(sizeof starts == 48 * 1024);
  std::memset(starts, 0, sizeof starts);
  for (const LineRecord& record : records) {
    for (int which = 0; which < kDigits; ++which) ++starts[which][digit(record.prefix, which)];
  }
  LineRecord* from = records.data();
  LineRecord* to = spare;
  for (int which = 0; which < kDigits; ++which) {
    std::uint32_t* start = starts[which];
    if (std::find(start, start + kValues, count) != start + kValues) continue;
    std::uint32_t at = 0;
    for (std::size_t value = 0; value < kValues; ++value) {
      const std::uint32_t in_bucket = start[value];
      start[value] = at;
      at += in_bucket;
    }
    for (const LineRecord* record = from; record != from + count; ++record) {
      to[start[digit(record->prefix, which)]++] = *record;
    }
    std::swap(from, to);
  }
  if (from != records.data()) std::copy(from, from + count, records.data());
}

void SortByKey(const HeldLines& held, LineRecord* first, LineRecord* last, std::size_t level,
               LineRecord* spare = nullptr);

// Below this many records the passes with spare cost more than they save:
// clearing and scanning their tables of counts alone takes about 90,000
// instructions (measured: 800 lines by text 1.11 M by them, 0.90 M in
// place; 2,000 lines 2.18 M against 2.04 M; 4,000 lines 4.25 M against
// 4.81 M).
constexpr std::ptrdiff_t kLeastForSpare = 2048;

// Sorts records by their prefixes, the way their number pays for.
void SortRecordsByPrefix(LineRecord* first, LineRecord* last, LineRecord* spare) {
  if (spare != nullptr && last - first >= kLeastForSpare) {
    SortByPrefixWithSpare(std::span<LineRecord>(first, last), spare);
  } else {
    SortByPrefix(first, last);
  }
}

// Sorts held records whose folded keys agree in their first level words.
void SortTiedByKey(const HeldLines& held, LineRecord* first, LineRecord* last, std::size_t level) {
  if (SameKeys(held, first, last)) {
    // With equal keys the order of whole lines is the order of what stands
    // before the keys.
    std::sort(first, last, [&held](const LineRecord& a, const LineRecord& b) {
      return LineOf(held, a) < LineOf(held, b);
    });
    return;
  }
  const std::size_t from = level * kWord;
  bool keys_go_on = false;
  if (level < kKeyWordLevels && last - first > kSmallGroup) {
    for (LineRecord* record = first; record != last; ++record) {
      if (record + kAhead < last) __builtin_prefetch(held.lines + record[kAhead].offset + from);
      // A key not folded yet goes on past from: it has a high byte beyond.
      keys_go_on |=
          NotFoldedYet(*record) || FoldedKeySize(held.order, SortLineOf(held, *record)) > from;
      record->prefix = WordOf(held, *record, from);
    }
  }
  if (keys_go_on) {
    SortByKey(held, first, last, level);
    return;
  }
  // The comparisons go all the way: every key folded first.
  for (LineRecord* record = first; record != last; ++record) {
    if (NotFoldedYet(*record)) FoldNow(held, *record);
  }
  std::sort(first, last, [&held](const LineRecord& a, const LineRecord& b) {
    return CompareTiedLines(held.order, SortLineOf(held, a), SortLineOf(held, b)) < 0;
  });
}

// 64 places of the numbers' spread: which are taken, and how many are
// taken before them.
struct TakenWord {
  std::uint64_t taken = 0;
  std::uint64_t before = 0;
};

// Gives the records back the prefixes the numbers' shortcut used.
void RestorePrefixes(const HeldLines& held, LineRecord* first, LineRecord* last) {
  for (LineRecord* record = first; record != last; ++record) {
    record->prefix = OrderPrefix(held.order, SortLine{LineOf(held, *record)});
  }
}

// A master's numbers are distinct, and dense but for the lines the
// deletion took out: the record of number n goes straight to its place,
// the count of numbers below n, by way of spare, with no comparison. False,
// the records as they were, for lines that are not numbered so, for a
// number twice, or for numbers spread too thin; then their whole lines are
// compared. Distinct numbers of one width order their lines as the bytes do.
bool ScatterByNumber(const HeldLines& held) {
  const std::span<LineRecord> records = held.records;
  LineRecord* const first = records.data();
  LineRecord* const last = first + records.size();
  std::uint64_t least = ~std::uint64_t{0}, most = 0;
  // Each prefix holds its line's number meanwhile: every line is parsed once.
  for (LineRecord* record = first; record != last; ++record) {
    std::uint64_t number = 0;
    if (!NumberOfLine(held.order, LineOf(held, *record), number)) {
      RestorePrefixes(held, first, record);
      return false;
    }
    record->prefix = number;
    least = std::min(least, number);
    most = std::max(most, number);
  }
  if (records.empty()) return true;
  const std::uint64_t places = most - least + 1;
  if (places / kMostPlacesPerLine > records.size()) {
    RestorePrefixes(held, first, last);
    return false;
  }
  std::vector<TakenWord> words(static_cast<std::size_t>(places / 64 + 1));
  for (const LineRecord* record = first; record != last; ++record) {
    const std::uint64_t place = record->prefix - least;
    TakenWord& word = words[static_cast<std::size_t>(place / 64)];
    const std::uint64_t bit = std::uint64_t{1} << (place % 64);
    if (word.taken & bit) {
      RestorePrefixes(held, first, last);
      return false;
    }
    word.taken |= bit;
  }
  std::uint64_t before = 0;
  for (TakenWord& word : words) {
    word.before = before;
    before += static_cast<std::uint64_t>(std::popcount(word.taken));
  }
  for (const LineRecord* record = first; record != last; ++record) {
    const std::uint64_t place = record->prefix - least;
    const TakenWord& word = words[static_cast<std::size_t>(place / 64)];
    const std::uint64_t below = word.taken & ((std::uint64_t{1} << (place % 64)) - 1);
    held.spare[word.before + static_cast<std::uint64_t>(std::popcount(below))] = *record;
  }
  std::copy(held.spare, held.spare + records.size(), first);
  return true;
}

void SortByKey(const HeldLines& held, LineRecord* first, LineRecord* last, std::size_t level,
               LineRecord* spare) {
  SortRecordsByPrefix(first, last, spare);
  while (first != last) {
    LineRecord* group_end = first + 1;
    while (group_end != last && group_end->prefix == first->prefix) ++group_end;
    if (group_end - first > 1) SortTiedByKey(held, first, group_end, level + 1);
    first = group_end;
  }
}

}  // namespace

LineRecord MadeRecordWithHighByte(const HeldLines& held, std::string& scratch, std::uint32_t offset,
                                  std::uint32_t length, std::size_t first_high) {
  LineRecord record{0, offset, length, static_cast<std::uint32_t>(first_high), kNotFoldedYet};
  const std::string_view line = LineOf(held, record);
  const std::string_view key = KeyOf(line, held.order);
  // Its first word reaches the high byte: folded as far as it goes.
  const text::FoldShape shape = text::FoldShapeOf(key, first_high);
  if (shape == text::FoldShape::kUtf8) {
    text::FoldLineKey(key, scratch);
    record.prefix = FoldedKeyWord(held.order, SortLine{line, scratch}, 0);
    return record;
  }
  record.folded_length = shape == text::FoldShape::kUtf8InPlace ? kFoldsAsUtf8 : kFoldsByTable;
  record.prefix = FoldedKeyWord(held.order, SortLineOf(held, record), 0);
  return record;
}

namespace {

// Sorts the held records by comparisons alone, the numbers' shortcut left
// out.
void SortByComparisons(const HeldLines& held) {
  LineRecord* first = held.records.data();
  LineRecord* const last = first + held.records.size();
  if (held.order == SortOrder::kByText) {
    SortByKey(held, first, last, 0, held.spare);
    return;
  }
  // Numbers are unique: the prefix alone nearly always decides.
  SortRecordsByPrefix(first, last, held.spare);
  while (first != last) {
    LineRecord* group_end = first + 1;
    while (group_end != last && group_end->prefix == first->prefix) ++group_end;
    std::sort(first, group_end, [&](const LineRecord& a, const LineRecord& b) {
      return CompareTiedLines(held.order, SortLine{LineOf(held, a)}, SortLine{LineOf(held, b)}) < 0;
    });
    first = group_end;
  }
}

// The room set aside in the fold space for the keys of these records that
// are not folded yet.
std::size_t FoldRoomOf(std::span<const LineRecord> records) {
  std::size_t room = 0;
  for (const LineRecord& record : records) {
    if (NotFoldedYet(record)) room += FoldRoom(record.length);
  }
  return room;
}

SortLine CutLineOf(const HeldLines& held, const LineRecord& record, std::string& scratch) {
  if (!NotFoldedYet(record)) return SortLineOf(held, record);
  FoldKeyAhead(KeyOf(LineOf(held, record), held.order), scratch);
  return SortLine{LineOf(held, record), scratch};
}

}  // namespace

int CompareRecords(const HeldLines& held, const LineRecord& a, const LineRecord& b,
                   CutScratch& scratch) {
  if (a.prefix != b.prefix) return a.prefix < b.prefix ? -1 : 1;
  return CompareTiedLines(held.order, CutLineOf(held, a, scratch.first),
                          CutLineOf(held, b, scratch.second));
}

BucketCuts ChooseCuts(const HeldLines& held, unsigned buckets) {
  const std::span<const LineRecord> records = held.records;
  const std::size_t count = std::min(records.size(), buckets * kSamplesPerBucket);
  std::vector<LineRecord> sample(count);
  for (std::size_t i = 0; i < count; ++i) sample[i] = records[records.size() * i / count];
  CutScratch scratch;
  std::sort(sample.begin(), sample.end(), [&](const LineRecord& a, const LineRecord& b) {
    return CompareRecords(held, a, b, scratch) < 0;
  });
  BucketCuts cuts;
  for (unsigned bucket = 1; bucket < buckets; ++bucket) {
    const LineRecord& cut = sample[count * bucket / buckets];
    if (!cuts.cuts.empty() && CompareRecords(held, cuts.cuts.back(), cut, scratch) == 0) {
      continue;
    }
    cuts.cuts.push_back(cut);
  }
  // The prefixes, padded to one less than a power of two with ones that no
  // prefix is below.
  cuts.prefixes.assign(std::bit_ceil(cuts.cuts.size() + 1) - 1, ~std::uint64_t{0});
  for (std::size_t i = 0; i < cuts.cuts.size(); ++i) cuts.prefixes[i] = cuts.cuts[i].prefix;
  return cuts;
}

std::size_t BucketOf(const HeldLines& held, const BucketCuts& cuts, const LineRecord& record,
                     CutScratch& scratch) {
  // How many cuts have a prefix below the record's, with no branch to
  // guess wrong: the prefixes decide nearly always.
  const std::uint64_t* const prefixes = cuts.prefixes.data();
  std::size_t below = 0;
  for (std::size_t step = (cuts.prefixes.size() + 1) / 2; step != 0; step /= 2) {
    below += prefixes[below + step - 1] < record.prefix ? step : 0;
  }
  // Of the cuts with the record's prefix, those that do not come after it.
  std::size_t bucket = below;
  while (bucket < cuts.cuts.size() && cuts.cuts[bucket].prefix == record.prefix &&
         CompareRecords(held, cuts.cuts[bucket], record, scratch) <= 0) {
    ++bucket;
  }
  return bucket;
}

namespace {

static_assert(kMostThreads <= 256, "a bucket's number is a byte");

// Where the held records' share of thread of threads threads starts.
std::size_t ShareStart(const HeldLines& held, unsigned threads, unsigned thread) {
  return held.records.size() * thread / threads;
}

// Puts the held records into spare by bucket, each of threads threads
// placing its share: first each counts where its records go, then each
// puts them there. Returns where each bucket starts, and the end of the
// last.
std::vector<std::size_t> PlaceInBuckets(const HeldLines& held, const BucketCuts& cuts,
                                        unsigned threads) {
  const std::size_t buckets = cuts.cuts.size() + 1;
  std::vector<std::uint8_t> bucket_of(held.records.size());
  // places[thread * buckets + bucket]: first how many of the thread's share
  // go to the bucket, then where the next of them goes in spare.
  std::vector<std::size_t> places(threads * buckets, 0);
  RunShares(threads, [&](unsigned thread) {
    CutScratch scratch;
    std::size_t counted[kMostThreads] = {};
    const std::size_t last = ShareStart(held, threads, thread + 1);
    for (std::size_t i = ShareStart(held, threads, thread); i < last; ++i) {
      bucket_of[i] = static_cast<std::uint8_t>(BucketOf(held, cuts, held.records[i], scratch));
      ++counted[bucket_of[i]];
    }
    std::copy(counted, counted + buckets, places.data() + thread * buckets);
  });
  std::vector<std::size_t> bucket_start(buckets + 1, 0);
  std::size_t next = 0;
  for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
    bucket_start[bucket] = next;
    for (unsigned thread = 0; thread < threads; ++thread) {
      const std::size_t taken = places[thread * buckets + bucket];
      places[thread * buckets + bucket] = next;
      next += taken;
    }
  }
  bucket_start[buckets] = held.records.size();
  RunShares(threads, [&](unsigned thread) {
    std::size_t* const place = places.data() + thread * buckets;
    const std::size_t last = ShareStart(held, threads, thread + 1);
    for (std::size_t i = ShareStart(held, threads, thread); i < last; ++i) {
      held.spare[place[bucket_of[i]]++] = held.records[i];
    }
  });
  return bucket_start;
}

// Sorts each bucket the records were placed in (in spare) on a thread of
// its own, with the records' own place as its spare and a share of the fold
// space: each bucket folds into its share of the room set aside, from the
// top down.
void SortEachBucket(const HeldLines& held, const std::vector<std::size_t>& bucket_start) {
  const std::size_t buckets = bucket_start.size() - 1;
  const auto bucket_span = [&](LineRecord* at, std::size_t bucket) {
    return std::span<LineRecord>(at + bucket_start[bucket],
                                 bucket_start[bucket + 1] - bucket_start[bucket]);
  };
  FoldSpace spaces[kMostThreads];
  if (held.space != nullptr) {
    for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
      spaces[bucket].data = held.space->data;
      spaces[bucket].top = held.space->top;
      held.space->top -= FoldRoomOf(bucket_span(held.spare, bucket));
    }
  }
  RunShares(static_cast<unsigned>(buckets), [&](unsigned bucket) {
    HeldLines part = held;
    part.records = bucket_span(held.spare, bucket);
    part.space = held.space != nullptr ? &spaces[bucket] : nullptr;
    part.spare = held.records.data() + bucket_start[bucket];
    SortByComparisons(part);
  });
}

// Sorts the held records on threads threads: cut by key into a bucket for
// each, placed in spare by bucket, each bucket sorted apart, and copied
// back. The buckets are in order, so their concatenation is the result:
// nothing is merged.
void SortInBuckets(const HeldLines& held, unsigned threads) {
  const std::vector<std::size_t> bucket_start =
      PlaceInBuckets(held, ChooseCuts(held, threads), threads);
  SortEachBucket(held, bucket_start);
  RunShares(threads, [&](unsigned thread) {
    std::copy(held.spare + ShareStart(held, threads, thread),
              held.spare + ShareStart(held, threads, thread + 1),
              held.records.data() + ShareStart(held, threads, thread));
  });
}

}  // namespace

void SortLines(const HeldLines& held, unsigned threads, std::size_t least_per_thread) {
  if (held.spare == nullptr) threads = 1;
  const unsigned parts =
      ThreadsWorth(held.records.size(), least_per_thread, std::min(threads, kMostThreads));
  if (held.order == SortOrder::kByNumber && held.spare != nullptr && ScatterByNumber(held)) return;
  if (parts == 1) {
    SortByComparisons(held);
  } else {
    SortInBuckets(held, parts);
  }
}

int WriteLines(const HeldLines& held, text::LineRule rule, const platform::Fd& fd, char* buffer,
               std::size_t capacity) {
  text::LineWriter writer;
  text::StartWritingThrough(writer, fd, buffer, capacity, rule);
  if (int error = WriteLines(held, writer)) return error;
  return text::FlushWriter(writer);
}

namespace {

// Puts the records' lines from next on into room bytes at out, as many as
// fit whole, by a rule known at compile time; returns the bytes put and
// leaves next at the first line left.
template <text::LineRule kRule>
std::size_t PutLines(const HeldLines& held, std::size_t& next, char* out, std::size_t room) {
  const std::span<const LineRecord> records = held.records;
  const auto ahead = static_cast<std::size_t>(kAhead);
  std::size_t put = 0;
  std::size_t i = next;
  for (; i < records.size(); ++i) {
    if (i + ahead < records.size()) __builtin_prefetch(held.lines + records[i + ahead].offset);
    const std::string_view line = LineOf(held, records[i]);
    if (text::WrittenSize(kRule, line) > room - put) break;
    put += text::PutLine(kRule, line, out + put);
  }
  next = i;
  return put;
}

}  // namespace

int WriteLinesAt(const HeldLines& held, text::LineRule rule, const platform::Fd& fd,
                 std::uint64_t offset, char* buffer, std::size_t capacity) {
  text::LineWriter writer;
  text::StartWritingThrough(writer, fd, buffer, capacity, rule);
  writer.at_offsets = true;
  writer.next_offset = offset;
  if (int error = WriteLines(held, writer)) return error;
  return text::FlushWriter(writer);
}

int WriteLines(const HeldLines& held, text::LineWriter& writer) {
  const std::span<const LineRecord> records = held.records;
  // The buffer is filled here, line after line, with the rule and the room
  // held apart from the writer: one check a line.
  std::size_t next = 0;
  while (next < records.size()) {
    char* at = nullptr;
    std::size_t room = 0;
    if (int error = text::RoomIn(writer, at, room)) return error;
    text::Filled(writer, writer.rule == text::LineRule::kDos
                             ? PutLines<text::LineRule::kDos>(held, next, at, room)
                             : PutLines<text::LineRule::kLinux>(held, next, at, room));
    // A line that did not fit the room left goes the writer's own way.
    if (next < records.size()) {
      if (int error = text::WriteLineTo(writer, LineOf(held, records[next]))) return error;
      ++next;
    }
  }
  return 0;
}

}  // namespace zelmsort
