/*
 * Finds the deleted lines in a rank's sorted file and uses them twice. DecideLines turns each
 * one's number into a position and sends it, in rounds all ranks take part in, to the rank whose
 * share holds that line, which marks it. WriteDeletedLines walks the same file again and writes
 * the lines' text. Both rely on WalkSorted, so they pick the same lines only if given the same
 * rule, mode, empty-line setting and number width.
 */
#include "cluster/decide.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "cluster/progress.h"
#include "cluster/rounds.h"
#include "cluster/storage.h"
#include "master/master_format.h"
#include "report/error_report.h"
#include "text/line.h"
#include "text/line_reader.h"
#include "text/line_writer.h"
#include "text/unicode_fold.h"
#include "zelmsort/sort_program.h"

namespace cluster {

using report::IoOperation;

namespace {

// A sorted line held across the next read, with its key folded once a
// comparison needs it.
struct HeldLine {
  text::Line line;
  text::Line folded;
  // Says whether folded belongs to the present line; it must be cleared whenever line is replaced,
  // or a comparison would use the key of an earlier line.
  bool folded_now = false;
};

// The lines' numbers have width digits.
std::string_view FoldedKeyOf(HeldLine& held, std::size_t width) {
  if (!held.folded_now) {
    text::FoldLineKey(zelmsort::KeyOf(held.line, width), held.folded);
    held.folded_now = true;
  }
  return held.folded;
}

// Whether the two lines' keys are the same in mode. Ignoring case, equal
// bytes need no fold, and most lines that differ already do before their
// first high byte.
bool SameKeys(HeldLine& previous, HeldLine& current, master::CaseMode mode, std::size_t width) {
  const std::string_view a = zelmsort::KeyOf(previous.line, width);
  const std::string_view b = zelmsort::KeyOf(current.line, width);
  if (a == b) {
    // Equal bytes fold alike, so the fold moves on to the line that is compared next. A long run
    // of identical lines is thus folded at most once.
    if (previous.folded_now) {
      std::swap(previous.folded, current.folded);
      current.folded_now = true;
      previous.folded_now = false;
    }
    return true;
  }
  if (mode != master::CaseMode::kInsensitive || text::FoldsDifferBeforeHighBytes(a, b)) {
    return false;
  }
  return FoldedKeyOf(previous, width) == FoldedKeyOf(current, width);
}

// Reads the sorted lines at path, numbered in width digits, and hands each
// deleted one to deleted: of every run with equal keys, all but the last,
// each that may be a duplicate at all.
template <typename Deleted>
void WalkSorted(const std::string& path, text::LineRule rule, master::CaseMode mode,
                master::EmptyLines empty, std::size_t width, PassProgress& progress,
                Failure& failure, const Deleted& deleted) {
  // A line is judged only when its successor is known: for the keys a, a, a, b the first two are
  // handed over, the third survives because b differs, and b survives because nothing follows it.
  platform::Fd fd;
  if (int error = platform::OpenForReading(path, fd)) {
    FailOperation(failure, IoOperation::kOpen, path, error);
    return;
  }
  std::uint64_t size = 0;
  if (int error = platform::SizeOf(fd, size)) {
    FailOperation(failure, IoOperation::kOpen, path, error);
    return;
  }
  text::LineReader reader;
  HeldLine previous, current;
  bool holding = false;
  // The calls to deleted are inside this block too, so memory that runs out there is also reported
  // as a failed read of path.
  try {
    text::StartReading(reader, fd, rule);
    WatchReading(progress, reader);
    while (!failure.set) {
      bool at_end = false;
      if (int error = text::ReaderAtEnd(reader, at_end)) {
        FailOperation(failure, IoOperation::kEndTest, path, error);
        break;
      }
      if (at_end) break;
      std::string_view line;
      if (int error = text::ReadNextLine(reader, line)) {
        FailOperation(failure, IoOperation::kRead, path, error);
        break;
      }
      // Copied, because the view is into the reader and the line must outlast the next read.
      current.line.assign(line);
      current.folded_now = false;
      if (holding && SameKeys(previous, current, mode, width) &&
          master::MayBeDuplicate(zelmsort::KeyOf(previous.line, width), empty)) {
        deleted(std::string_view(previous.line));
      }
      // Swapping keeps both lines' buffers for reuse; the next read overwrites the older line.
      std::swap(previous, current);
      holding = true;
    }
  } catch (const std::bad_alloc&) {
    FailOperation(failure, IoOperation::kRead, path, ENOMEM);
  }
  EndReading(progress, size);
}

// A deleted line's position and the bytes it takes written.
struct DeletedRecord {
  // Records travel between ranks as raw bytes, two 64-bit values or 16 bytes each, so all ranks
  // need the same layout.
  std::uint64_t position;
  std::uint64_t written;
};

// Each rank has one region in out and one in in, with counts in bytes. any_failed is never cleared
// once set, while all_finished is worked out anew in each round.
struct PositionExchange {
  Regions out, in;
  bool finished = false;
  bool all_finished = false;
  bool any_failed = false;
};

void TakeMarks(const Job& job, PositionExchange& x, Share& share, DeletedMarks& marks,
               Failure& failure) {
  for (std::size_t r = 0; r < static_cast<std::size_t>(job.size); ++r) {
    const char* data = x.in.bytes.data() + r * x.in.region;
    for (std::size_t at = 0; at + sizeof(DeletedRecord) <= x.in.counts[r];
         at += sizeof(DeletedRecord)) {
      DeletedRecord record;
      std::memcpy(&record, data + at, sizeof record);
      // A position before the share wraps round to a huge value, which the test against
      // share.lines below then catches.
      const std::uint64_t line = record.position - share.first_position;
      const auto after = std::upper_bound(
          share.pieces.begin(), share.pieces.end(), line,
          [](std::uint64_t n, const Piece& piece) { return n < piece.first_line; });
      if (after == share.pieces.begin() || line >= share.lines) {
        FailNumbered(
            failure, report::kUndefinedError,
            "It was told of a line it does not hold, at " + std::to_string(record.position) + ".");
        continue;
      }
      (after - 1)->deleted_lines += 1;
      (after - 1)->deleted_written += record.written;
      MarkDeleted(marks, line, failure);
    }
  }
}

void Round(const Job& job, PositionExchange& x, Share& share, DeletedMarks& marks,
           Failure& failure) {
  // Every rank must make the same number of rounds. One that has sent everything keeps joining
  // with empty regions, and since all hear the same flags, all stop after the same round.
  const auto ranks = static_cast<std::size_t>(job.size);
  // Fixed before TakeMarks runs, so a failure found there is told to the others only in a
  // following round.
  const std::uint64_t flags = (x.finished ? 0 : kMoreToCome) | (failure.set ? kFailed : 0);
  std::vector<std::uint64_t> told(2 * ranks);
  for (std::size_t r = 0; r < ranks; ++r) {
    told[2 * r] = x.out.counts[r];
    told[2 * r + 1] = flags;
  }
  const std::vector<std::uint64_t> heard = ExchangeValues(job, told, 2);
  x.all_finished = true;
  for (std::size_t r = 0; r < ranks; ++r) {
    x.in.counts[r] = heard[2 * r];
    if (heard[2 * r + 1] & kMoreToCome) x.all_finished = false;
    if (heard[2 * r + 1] & kFailed) x.any_failed = true;
  }
  // Done even after a failure, since the other ranks are exchanging too and count on this one.
  ExchangeRegions(job, x.out, x.in);
  if (!failure.set) TakeMarks(job, x, share, marks, failure);
  std::fill(x.out.counts.begin(), x.out.counts.end(), 0);
}

}  // namespace

std::uint64_t DecideLines(const Job& job, const std::string& sorted_path, text::LineRule rule,
                          master::CaseMode mode, master::EmptyLines empty, std::size_t budget,
                          Share& share, DeletedMarks& marks, PassProgress& progress,
                          Failure& failure) {
  PositionExchange x;
  // Whole records a piece.
  const std::size_t region =
      std::max(RoundBytes(job, budget) / sizeof(DeletedRecord), std::size_t{1}) *
      sizeof(DeletedRecord);
  // The region is a whole number of records, so none is split: 1000 bytes a round become 62
  // records, or 992 bytes. At least one record always fits, which the flush below depends on.
  PrepareRegions(job, region, x.out);
  PrepareRegions(job, region, x.in);
  std::uint64_t deleted_bytes = 0;
  const master::NumberForm& form = share.form;
  WalkSorted(
      sorted_path, rule, mode, empty, form.width, progress, failure, [&](std::string_view line) {
        // Once a failure has been heard, the other ranks make no more rounds, so this one must not
        // start another, though its walk may go on.
        if (x.any_failed) return;
        std::uint64_t number = 0;
        if (!zelmsort::NumberOf(line, form.width, number) || number < form.first) {
          FailNumbered(failure, report::kUndefinedError, "Its sorted lines are not its lines.");
          return;
        }
        // With form.first at 100, the line numbered 103 has position 3; the check above keeps the
        // subtraction from wrapping.
        const std::uint64_t position = number - form.first;
        const DeletedRecord record{position,
                                   text::WrittenSize(rule, zelmsort::KeyOf(line, form.width))};
        deleted_bytes += record.written;
        const auto owner = static_cast<std::size_t>(OwnerOf(share, position));
        // One full region sends the regions for all ranks and empties them, so the record fits
        // afterwards.
        if (x.out.counts[owner] + sizeof record > x.out.region) {
          Round(job, x, share, marks, failure);
          if (x.any_failed) return;
        }
        std::memcpy(x.out.bytes.data() + owner * x.out.region + x.out.counts[owner], &record,
                    sizeof record);
        x.out.counts[owner] += sizeof record;
      });
  // Until every rank has sent all: a failure seen in a round ends the
  // rounds for every rank after that same round.
  x.finished = true;
  while (!x.all_finished && !x.any_failed) Round(job, x, share, marks, failure);
  return deleted_bytes;
}

void WriteDeletedLines(const std::string& sorted_path, text::LineRule rule, master::CaseMode mode,
                       master::EmptyLines empty, const master::NumberForm& form,
                       const Inputs& inputs, std::uint64_t offset, PassProgress& progress,
                       Failure& failure) {
  const std::string name = DeletedWorkingName();
  platform::Fd fd;
  if (!OpenWorkingFile(name, inputs.deleted_id, fd, failure)) return;
  text::LineWriter writer;
  // Parts join without gap or overlap only if offset is the sum of the bytes written by the ranks
  // before: parts of 300, 120 and 50 bytes start at 0, 300 and 420.
  text::StartWritingAt(writer, fd, offset, rule);
  WalkSorted(sorted_path, rule, mode, empty, form.width, progress, failure,
             [&](std::string_view line) {
               if (failure.set) return;
               // Only the key is written; the number in front served the sort and the position.
               if (int error = text::WriteLineTo(writer, zelmsort::KeyOf(line, form.width))) {
                 FailOperation(failure, IoOperation::kWrite, name, error);
               }
             });
  if (failure.set) return;
  FinishWorkingFile(writer, fd, name, failure);
}

}  // namespace cluster
