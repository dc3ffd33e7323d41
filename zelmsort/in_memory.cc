#include "zelmsort/in_memory.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <memory>

#include "text/line_rule.h"
#include "text/line_writer.h"
#include "zelmsort/budget.h"
#include "zelmsort/done.h"
#include "zelmsort/threads.h"

namespace zelmsort {

namespace {

// A master's lines take some 30 bytes or more: an input of least_per_thread
// lines a thread at that size is worth indexing, sorting and writing on
// several threads.
constexpr std::size_t kLineBytesGuess = 32;
// Buckets for each thread, so that each bucket is small enough to be
// sorted through a small spare, by the next thread free.
constexpr unsigned kBucketsPerThread = 8;
// A thread's spare records serve as its buffer for writing the result if
// they are at least this large; else it has a buffer of its own.
constexpr std::size_t kLeastWriteBuffer = 64 * 1024;
constexpr std::size_t kOwnWriteBuffer = 256 * 1024;

// Holds the input's text mapped, so that its bytes are neither copied nor
// put in fresh memory, and finds where the text ends, on parts threads:
// the first reads of a mapped file bring its pages in, and those of each
// part go on a thread of their own. False if the input has grown past its
// size, or cannot be mapped (the other ways read it).
bool HoldTextOrFail(const SortJob& job, WholeInput& input, unsigned parts) {
  const auto size = static_cast<std::size_t>(job.input_size);
  if (size > 0) {
    if (platform::MapFile(job.input, size, input.mapped) != 0) return false;
    input.text = input.mapped.data;
    input.text_size = size;
  }
  if (size > 0 && parts == 1) {
    input.text_size = text::TextPartOf(job.rule, input.text, size).size;
  } else if (size > 0 && job.rule == text::LineRule::kDos) {
    std::vector<std::size_t> ends(parts, size);
    RunShares(parts, [&](unsigned part) {
      const std::size_t first = size * part / parts;
      const text::TextPart text =
          text::TextPartOf(job.rule, input.text + first, size * (part + 1) / parts - first);
      if (text.ends) ends[part] = first + text.size;
    });
    input.text_size = *std::min_element(ends.begin(), ends.end());
  }
  // The input should end here: a byte more means it has grown.
  char probe;
  std::size_t got = 0;
  if (int error = platform::ReadAt(job.input, job.input_size, &probe, 1, got)) {
    Fail("cannot read " + job.path, error);
  }
  return got == 0;
}

// Maps the block the records, spare records and folded keys may need.
void MapBlockOrFail(const SortJob& job, WholeInput& input) {
  const std::size_t text = input.text_size;
  const std::size_t most =
      std::min(WholeInputBlockMost(text), std::min(job.budget - text, kMostHeldBytes));
  if (int error = platform::MapMemory(std::max<std::size_t>(most, 1), input.block)) {
    Fail("cannot sort " + job.path, error);
  }
  input.records = reinterpret_cast<LineRecord*>(input.block.data);
  input.folded.data = input.block.data;
  input.folded.top = input.block.size;
}

// Hands every line of text to each(offset, length, first_high), first_high
// where the first high byte of its key stands from the line's start (its
// length if none): by text only, where the high bytes count.
template <typename Each>
void ForEachLine(const SortJob& job, std::string_view text, const Each& each) {
  if (job.order == SortOrder::kByText) {
    text::ForEachWholeLine(job.rule, text, job.order.key_start, each);
  } else {
    text::ForEachWholeLine(job.rule, text, [&](std::size_t offset, std::size_t length) {
      return each(offset, length, length);
    });
  }
}

// The record of the line at offset of the text, first_high where its first
// high byte from its key's start on stands (its length if none).
LineRecord RecordOfLine(const HeldLines& held, std::string& scratch, std::size_t offset,
                        std::size_t length, std::size_t first_high) {
  return MadeRecord(held, scratch, static_cast<std::uint32_t>(offset),
                    static_cast<std::uint32_t>(length),
                    first_high - std::min(held.order.key_start, length));
}

// The room set aside for the record's fold.
std::size_t FoldRoomFor(const LineRecord& record) {
  return record.folded_length == kNotFoldedYet ? FoldRoom(record.length) : 0;
}

// The room of the block the budget leaves for records and folds.
std::size_t RoomOf(const SortJob& job, const WholeInput& input) {
  return std::min(job.budget - input.text_size, input.block.size);
}

// Indexes the lines in the file's order, as one bucket. False if they do
// not fit.
bool IndexInOrder(const SortJob& job, WholeInput& input) {
  const std::size_t room = RoomOf(job, input);
  const HeldLines held = WholeLines(input);
  std::size_t used = 0;
  bool fits = true;
  ForEachLine(job, std::string_view(input.text, input.text_size),
              [&](std::size_t offset, std::size_t length, std::size_t first_high) {
                const LineRecord record =
                    RecordOfLine(held, input.folded.scratch, offset, length, first_high);
                used += sizeof(LineRecord) + FoldRoomFor(record);
                if (used > room) {
                  fits = false;
                  return false;
                }
                input.records[input.count++] = record;
                return true;
              });
  if (!fits) return false;
  input.bucket_starts = {0, input.count};
  // Spare records, where the budget leaves room: the sort goes faster.
  if ((room - used) / sizeof(LineRecord) >= input.count) {
    input.spare = input.records + input.count;
    input.spare_each = input.count;
  }
  return true;
}

// The start of the first line that starts at or after at; the text's size
// if none does. Every line end byte ends a line, whatever stands before it.
std::size_t LineStartFrom(text::LineRule rule, std::string_view text, std::size_t at) {
  if (at == 0) return 0;
  const char end_byte =
      rule == text::LineRule::kDos ? text::scan::kCarriageReturn : text::scan::kLineFeed;
  // A CR LF that ends right before at starts two bytes before it.
  std::size_t from = at >= 2 ? at - 2 : 0;
  for (;;) {
    const std::size_t end = from + text::scan::Find(text.substr(from), end_byte);
    if (end == text.size()) return end;
    std::size_t start = end + 1;
    if (rule == text::LineRule::kDos && start < text.size() && text[start] == '\n') ++start;
    if (start >= at) return start;
    from = end + 1;
  }
}

// A part of the text, whole lines, that a thread indexes.
struct Part {
  std::size_t begin = 0;
  std::size_t end = 0;
  // For each bucket: first how many of its lines go there, then where the
  // next of them goes, and where its share ends.
  std::vector<std::size_t> places;
  std::vector<std::size_t> ends;
  std::vector<std::size_t> folds;  // for each bucket, the room its folds need
  std::string scratch;
  CutScratch cut;
};

// Hands the record of every line of part to each, in order.
template <typename Each>
void ForEachRecordOf(const SortJob& job, const WholeInput& input, Part& part, const Each& each) {
  const HeldLines held = WholeLines(input);
  ForEachLine(
      job, std::string_view(input.text + part.begin, part.end - part.begin),
      [&](std::size_t offset, std::size_t length, std::size_t first_high) {
        return each(RecordOfLine(held, part.scratch, part.begin + offset, length, first_high));
      });
}

// The cuts into buckets, chosen among lines sampled evenly over the text.
BucketCuts CutsFromSample(const SortJob& job, const WholeInput& input, unsigned buckets) {
  const std::string_view text(input.text, input.text_size);
  const std::size_t samples = buckets * kSamplesPerBucket;
  HeldLines held = WholeLines(input);
  std::vector<LineRecord> sample;
  std::string scratch;
  for (std::size_t i = 0; i < samples; ++i) {
    const std::size_t start = LineStartFrom(job.rule, text, text.size() * i / samples);
    if (start >= text.size()) continue;
    ForEachLine(job, text.substr(start),
                [&](std::size_t offset, std::size_t length, std::size_t first_high) {
                  sample.push_back(RecordOfLine(held, scratch, start + offset, length, first_high));
                  return false;
                });
  }
  held.records = sample;
  return ChooseCuts(held, buckets);
}

// Where part p of parts parts of the text starts: at a line start.
std::size_t PartStart(const SortJob& job, const WholeInput& input, unsigned parts, unsigned p) {
  const std::string_view text(input.text, input.text_size);
  return LineStartFrom(job.rule, text, text.size() * p / parts);
}

// The parts of the text that parts threads index, each with its counts for
// buckets buckets.
std::vector<Part> PartsOfText(const SortJob& job, const WholeInput& input, unsigned parts,
                              std::size_t buckets) {
  std::vector<Part> part_of(parts);
  for (unsigned p = 0; p < parts; ++p) {
    part_of[p].begin = PartStart(job, input, parts, p);
    part_of[p].end = PartStart(job, input, parts, p + 1);
    part_of[p].places.assign(buckets, 0);
    part_of[p].folds.assign(buckets, 0);
  }
  return part_of;
}

// Counts, in each part on a thread of its own, its lines of each bucket and
// the room their folds need.
void CountBuckets(const SortJob& job, const WholeInput& input, const BucketCuts& cuts,
                  std::vector<Part>& part_of) {
  const HeldLines held = WholeLines(input);
  RunShares(static_cast<unsigned>(part_of.size()), [&](unsigned p) {
    Part& part = part_of[p];
    ForEachRecordOf(job, input, part, [&](const LineRecord& record) {
      const std::size_t bucket = BucketOf(held, cuts, record, part.cut);
      ++part.places[bucket];
      part.folds[bucket] += FoldRoomFor(record);
      return true;
    });
  });
}

// Where the counted buckets lie among the records.
struct BucketLayout {
  std::vector<std::size_t> starts;      // of each bucket, and the end of the last
  std::vector<std::size_t> fold_rooms;  // what the folds of each bucket need
  std::size_t count = 0;                // records
  std::size_t folds = 0;                // what the folds of all need
  std::size_t largest = 0;              // records of the largest bucket
};

// The buckets in order, each part's lines of a bucket together: each part's
// places become where its next line of each bucket goes, its ends where its
// share of the bucket ends (where the next part's starts).
BucketLayout LayOutBuckets(std::vector<Part>& part_of, std::size_t buckets) {
  BucketLayout layout;
  layout.starts.assign(buckets + 1, 0);
  layout.fold_rooms.assign(buckets, 0);
  std::size_t& count = layout.count;
  for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
    layout.starts[bucket] = count;
    for (Part& part : part_of) {
      const std::size_t taken = part.places[bucket];
      part.places[bucket] = count;
      count += taken;
      layout.fold_rooms[bucket] += part.folds[bucket];
    }
    layout.largest = std::max(layout.largest, count - layout.starts[bucket]);
    layout.folds += layout.fold_rooms[bucket];
  }
  layout.starts[buckets] = count;
  for (std::size_t p = 0; p < part_of.size(); ++p) {
    part_of[p].ends = p + 1 < part_of.size() ? part_of[p + 1].places
                                             : std::vector<std::size_t>(layout.starts.begin() + 1,
                                                                        layout.starts.end());
  }
  return layout;
}

// Sets the records, their folds and the spare records of parts threads out
// in the block; false if the records and the room for their folds do not
// fit the budget.
bool ShareTheBlock(const SortJob& job, WholeInput& input, const BucketLayout& layout,
                   unsigned parts) {
  const std::size_t room = RoomOf(job, input);
  const std::size_t used = layout.count * sizeof(LineRecord) + layout.folds;
  if (used > room || layout.count > room / sizeof(LineRecord)) return false;
  // Spare records for each thread, for its buckets, where the budget leaves
  // room: enough for the largest, else for as many as there is room for.
  const std::size_t spare_each =
      std::min(layout.largest, (room - used) / parts / sizeof(LineRecord));
  if (spare_each > 0) {
    input.spare = input.records + layout.count;
    input.spare_each = spare_each;
  }
  // Each bucket folds into its share of the room set aside, from the top
  // down.
  const std::size_t buckets = layout.fold_rooms.size();
  input.bucket_folds.resize(buckets);
  std::size_t top = input.block.size;
  for (std::size_t bucket = 0; bucket < buckets; ++bucket) {
    input.bucket_folds[bucket].data = input.block.data;
    input.bucket_folds[bucket].top = top;
    top -= layout.fold_rooms[bucket];
  }
  return true;
}

// Puts, in each part on a thread of its own, the record of each of its
// lines straight into its bucket's place. False if the text changed since
// it was counted: no record goes outside its part's share meanwhile.
bool PutInBuckets(const SortJob& job, WholeInput& input, const BucketCuts& cuts,
                  std::vector<Part>& part_of) {
  const HeldLines held = WholeLines(input);
  std::atomic<bool> changed{false};
  RunShares(static_cast<unsigned>(part_of.size()), [&](unsigned p) {
    Part& part = part_of[p];
    ForEachRecordOf(job, input, part, [&](const LineRecord& record) {
      const std::size_t bucket = BucketOf(held, cuts, record, part.cut);
      if (part.places[bucket] == part.ends[bucket]) {
        changed = true;
        return false;
      }
      input.records[part.places[bucket]++] = record;
      return true;
    });
    if (part.places != part.ends) changed = true;
  });
  return !changed;
}

// Indexes the lines on parts threads, each part of the text on its own:
// once to count the lines of each bucket, then again to put each record
// straight into its bucket's place. False if they do not fit, or if the
// text changed between the two.
bool IndexInBuckets(const SortJob& job, WholeInput& input, unsigned parts) {
  const BucketCuts cuts = CutsFromSample(job, input, parts * kBucketsPerThread);
  const std::size_t buckets = cuts.cuts.size() + 1;
  std::vector<Part> part_of = PartsOfText(job, input, parts, buckets);
  CountBuckets(job, input, cuts, part_of);
  BucketLayout layout = LayOutBuckets(part_of, buckets);
  if (!ShareTheBlock(job, input, layout, parts) || !PutInBuckets(job, input, cuts, part_of)) {
    return false;
  }
  input.count = layout.count;
  input.bucket_starts = std::move(layout.starts);
  input.threads = parts;
  return true;
}

// The lines of a part by number: how many, their least and most number,
// and which numbers they take, a bit each from the least of all on.
struct NumberedPart {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::size_t count = 0;
  std::uint64_t least = ~std::uint64_t{0};
  std::uint64_t most = 0;
  bool numbered = true;  // every line starts with a number of the order's width
  std::vector<std::uint64_t> taken;
};

// Hands every line of part to each(offset, length, number), in order,
// until a line is not numbered or each returns false.
template <typename Each>
void ForEachNumberOf(const SortJob& job, const WholeInput& input, NumberedPart& part,
                     const Each& each) {
  text::ForEachWholeLine(
      job.rule, std::string_view(input.text + part.begin, part.end - part.begin),
      [&](std::size_t offset, std::size_t length) {
        std::uint64_t number = 0;
        if (!NumberOfLine(job.order, std::string_view(input.text + part.begin + offset, length),
                          number)) {
          part.numbered = false;
          return false;
        }
        return each(part.begin + offset, length, number);
      });
}

// The numbers of a master's lines, all parts of it together.
struct NumberSpread {
  std::size_t count = 0;
  std::uint64_t least = ~std::uint64_t{0};
  std::uint64_t most = 0;

  std::uint64_t Places() const { return most - least + 1; }
  std::size_t Words() const { return static_cast<std::size_t>(Places() / 64 + 1); }
};

// The parts of the text that parts threads place by number.
std::vector<NumberedPart> NumberedParts(const SortJob& job, const WholeInput& input,
                                        unsigned parts) {
  std::vector<NumberedPart> part_of(parts);
  for (unsigned p = 0; p < parts; ++p) {
    part_of[p].begin = PartStart(job, input, parts, p);
    part_of[p].end = PartStart(job, input, parts, p + 1);
  }
  return part_of;
}

// Counts the lines of each part and its least and most number, on a thread
// of its own, and of them all; false if a line is not numbered so, or
// there is none.
bool SpreadOfNumbers(const SortJob& job, const WholeInput& input,
                     std::vector<NumberedPart>& part_of, NumberSpread& spread) {
  RunShares(static_cast<unsigned>(part_of.size()), [&](unsigned p) {
    NumberedPart& part = part_of[p];
    ForEachNumberOf(job, input, part, [&](std::size_t, std::size_t, std::uint64_t number) {
      ++part.count;
      part.least = std::min(part.least, number);
      part.most = std::max(part.most, number);
      return true;
    });
  });
  for (const NumberedPart& part : part_of) {
    if (!part.numbered) return false;
    spread.count += part.count;
    spread.least = std::min(spread.least, part.least);
    spread.most = std::max(spread.most, part.most);
  }
  return spread.count > 0;
}

// Marks, in each part on a thread of its own, the places its numbers take;
// false for a number twice in a part, which is no master's.
bool MarkNumbers(const SortJob& job, const WholeInput& input, std::vector<NumberedPart>& part_of,
                 const NumberSpread& spread) {
  std::atomic<bool> twice{false};
  RunShares(static_cast<unsigned>(part_of.size()), [&](unsigned p) {
    NumberedPart& part = part_of[p];
    part.taken.assign(spread.Words(), 0);
    ForEachNumberOf(job, input, part, [&](std::size_t, std::size_t, std::uint64_t number) {
      const std::uint64_t place = number - spread.least;
      std::uint64_t& word = part.taken[static_cast<std::size_t>(place / 64)];
      const std::uint64_t bit = std::uint64_t{1} << (place % 64);
      if (word & bit) {
        twice = true;
        return false;
      }
      word |= bit;
      return true;
    });
  });
  return !twice;
}

// Of every 64 places, which are taken and how many are taken before them.
struct TakenPlaces {
  std::vector<std::uint64_t> taken;
  std::vector<std::size_t> before;
};

// The places all parts take; false for a number in two parts.
bool CombineMarks(const std::vector<NumberedPart>& part_of, const NumberSpread& spread,
                  TakenPlaces& places) {
  places.taken.assign(spread.Words(), 0);
  places.before.assign(spread.Words(), 0);
  std::size_t below = 0;
  for (std::size_t w = 0; w < places.taken.size(); ++w) {
    for (const NumberedPart& part : part_of) {
      if (places.taken[w] & part.taken[w]) return false;
      places.taken[w] |= part.taken[w];
    }
    places.before[w] = below;
    below += static_cast<std::size_t>(std::popcount(places.taken[w]));
  }
  return true;
}

// Puts, in each part on a thread of its own, the record of each of its
// lines in its place: the count of the numbers below its own. False if the
// text changed since the numbers were marked: each number the part marked
// is placed once, or no record may go astray.
bool PlaceRecords(const SortJob& job, WholeInput& input, std::vector<NumberedPart>& part_of,
                  const NumberSpread& spread, const TakenPlaces& places) {
  RunShares(static_cast<unsigned>(part_of.size()), [&](unsigned p) {
    NumberedPart& part = part_of[p];
    std::size_t placed = 0;
    ForEachNumberOf(
        job, input, part, [&](std::size_t offset, std::size_t length, std::uint64_t number) {
          const std::uint64_t place = number - spread.least;
          const std::uint64_t bit = std::uint64_t{1} << (place % 64);
          const auto w = static_cast<std::size_t>(place / 64);
          if (number < spread.least || number > spread.most || !(part.taken[w] & bit)) {
            part.numbered = false;
            return false;
          }
          part.taken[w] &= ~bit;
          ++placed;
          const std::uint64_t lower = places.taken[w] & (bit - 1);
          input.records[places.before[w] + static_cast<std::size_t>(std::popcount(lower))] =
              LineRecord{0, static_cast<std::uint32_t>(offset), static_cast<std::uint32_t>(length),
                         0, 0};
          return true;
        });
    if (placed != part.count) part.numbered = false;
  });
  return std::all_of(part_of.begin(), part_of.end(),
                     [](const NumberedPart& part) { return part.numbered; });
}

// By number, the lines of a master on parts threads, each straight into its
// place with no comparison: its place is the count of the numbers below its
// own, which are distinct and dense but for the lines the deletion took out.
// Three scans of each part: for the numbers' spread, for the numbers taken,
// and to put each record in its place. False, nothing sorted, for lines
// that are not numbered so, for a number twice, for numbers spread too
// thin, or if the records do not fit.
bool PlaceByNumber(const SortJob& job, WholeInput& input, unsigned parts) {
  std::vector<NumberedPart> part_of = NumberedParts(job, input, parts);
  NumberSpread spread;
  if (!SpreadOfNumbers(job, input, part_of, spread) ||
      spread.Places() / kMostPlacesPerLine > spread.count ||
      spread.count > RoomOf(job, input) / sizeof(LineRecord)) {
    return false;
  }
  TakenPlaces places;
  if (!MarkNumbers(job, input, part_of, spread) || !CombineMarks(part_of, spread, places) ||
      !PlaceRecords(job, input, part_of, spread, places)) {
    return false;
  }
  input.count = spread.count;
  input.bucket_starts = {0, spread.count};
  input.threads = parts;
  input.in_order = true;
  return true;
}

}  // namespace

bool ReadWholeInput(SortJob& job, WholeInput& input) {
  if (job.input_size > job.budget || job.input_size > kMostHeldBytes) return false;
  input.order = job.order;
  const unsigned parts =
      ThreadsWorth(job.input_size / kLineBytesGuess, job.least_per_thread, job.threads);
  if (!HoldTextOrFail(job, input, parts)) return false;
  MapBlockOrFail(job, input);
  if (parts == 1) {
    if (!IndexInOrder(job, input)) return false;
  } else if (!(job.order == SortOrder::kByNumber && PlaceByNumber(job, input, parts)) &&
             !IndexInBuckets(job, input, parts)) {
    return false;
  }
  AddWork(job.progress, job.input_size);
  return true;
}

void SortWholeInput(WholeInput& input) {
  if (input.in_order) return;
  const std::size_t buckets = input.bucket_starts.size() - 1;
  if (input.bucket_folds.empty()) {
    HeldLines held = WholeLines(input);
    held.space = &input.folded;
    SortLines(held);
    return;
  }
  const auto bucket_size = [&](std::size_t bucket) {
    return input.bucket_starts[bucket + 1] - input.bucket_starts[bucket];
  };
  // The largest first, each by the next thread free.
  std::vector<std::size_t> by_size(buckets);
  for (std::size_t bucket = 0; bucket < buckets; ++bucket) by_size[bucket] = bucket;
  std::sort(by_size.begin(), by_size.end(),
            [&](std::size_t a, std::size_t b) { return bucket_size(a) > bucket_size(b); });
  std::atomic<std::size_t> next{0};
  RunShares(input.threads, [&](unsigned thread) {
    LineRecord* const spare =
        input.spare != nullptr ? input.spare + thread * input.spare_each : nullptr;
    for (std::size_t taken = next++; taken < buckets; taken = next++) {
      const std::size_t bucket = by_size[taken];
      const std::size_t size = bucket_size(bucket);
      HeldLines held = WholeLines(input);
      held.records = std::span<LineRecord>(input.records + input.bucket_starts[bucket], size);
      held.space = &input.bucket_folds[bucket];
      held.spare = size <= input.spare_each ? spare : nullptr;
      SortLines(held);
    }
  });
}

namespace {

// Writes the sorted lines of one bucket to fd, through the spare records
// where they are large enough: they are free again.
int WriteOnOneThread(const WholeInput& input, text::LineRule rule, const platform::Fd& fd) {
  const HeldLines held = WholeLines(input);
  const std::size_t spare_bytes = input.spare_each * sizeof(LineRecord);
  if (input.spare != nullptr && spare_bytes >= kLeastWriteBuffer) {
    return WriteLines(held, rule, fd, reinterpret_cast<char*>(input.spare), spare_bytes);
  }
  text::LineWriter writer;
  text::StartWriting(writer, fd, rule);
  if (int error = WriteLines(held, writer)) return error;
  return text::FlushWriter(writer);
}

// Writes the sorted lines to fd on the input's threads, each a share of the
// records where it goes in the file, through its spare records where they
// are large enough, else a buffer of its own.
int WriteOnThreads(const WholeInput& input, text::LineRule rule, const platform::Fd& fd) {
  const HeldLines held = WholeLines(input);
  const unsigned parts = input.threads;
  const std::size_t count = input.count;
  const auto share = [&](unsigned part) {
    const std::size_t first = count * part / parts;
    HeldLines lines = held;
    lines.records = held.records.subspan(first, count * (part + 1) / parts - first);
    return lines;
  };
  std::vector<std::uint64_t> offsets(parts + 1, 0);
  RunShares(parts, [&](unsigned part) {
    std::uint64_t written = 0;
    for (const LineRecord& record : share(part).records) {
      written += text::WrittenSize(rule, LineOf(held, record));
    }
    offsets[part + 1] = written;
  });
  for (unsigned part = 0; part < parts; ++part) offsets[part + 1] += offsets[part];
  std::vector<int> errors(parts, 0);
  RunShares(parts, [&](unsigned part) {
    std::unique_ptr<char[]> own;
    char* buffer = reinterpret_cast<char*>(input.spare + part * input.spare_each);
    std::size_t capacity = input.spare_each * sizeof(LineRecord);
    if (input.spare == nullptr || capacity < kLeastWriteBuffer) {
      own = std::make_unique_for_overwrite<char[]>(kOwnWriteBuffer);
      buffer = own.get();
      capacity = kOwnWriteBuffer;
    }
    errors[part] = WriteLinesAt(share(part), rule, fd, offsets[part], buffer, capacity);
  });
  for (int error : errors) {
    if (error != 0) return error;
  }
  return 0;
}

}  // namespace

int WriteWholeInput(const WholeInput& input, text::LineRule rule, const platform::Fd& fd) {
  return input.threads == 1 ? WriteOnOneThread(input, rule, fd) : WriteOnThreads(input, rule, fd);
}

namespace {

// Writes the sorted lines to the job's output, or ends the program.
void WriteWholeInputOrFail(SortJob& job, const WholeInput& input) {
  if (int error = WriteWholeInput(input, job.rule, job.output.fd)) {
    Fail("cannot write " + job.output_name, error);
  }
}

}  // namespace

bool SortInMemory(SortJob& job) {
  WholeInput input;
  if (!ReadWholeInput(job, input)) return false;
  job.counts.way = SortWay::kInMemory;
  job.counts.lines = input.count;
  SortWholeInput(input);
  WriteWholeInputOrFail(job, input);
  AddWork(job.progress, job.input_size);
  return true;
}

}  // namespace zelmsort
