/*
 * Sends each line of this rank's share to the rank that owns its key and writes what arrives into
 * one local file. SendLines walks the pieces, SendPiece their lines; Put fills one region per
 * receiving rank, and Round exchanges the regions when one has no room. A round needs every rank,
 * so a rank that is done or has failed still joins in until a round reports that all have finished
 * or one has failed.
 */
#include "cluster/send_lines.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "cluster/progress.h"
#include "cluster/rounds.h"
#include "master/master_format.h"
#include "report/error_report.h"
#include "text/unicode_fold.h"
#include "zelmsort/sort_program.h"

namespace cluster {

using report::IoOperation;

namespace {

// Where the bytes from one rank go: a line cut at the end of a round has
// its room set aside, and what comes next from that rank fills it first.
struct FromRank {
  std::uint64_t reserved_at = 0;
  std::uint64_t reserved_left = 0;
};

struct Exchange {
  Regions out, in;
  std::vector<std::uint64_t> cut_left;  // per rank: bytes of its last line still to come
  std::vector<FromRank> from;
  platform::Fd file;
  std::string path;
  // Counts room set aside too, so it can lie past the last byte written.
  std::uint64_t file_end = 0;
  bool finished = false;      // this rank has sent all its lines
  bool all_finished = false;  // every rank has
  bool any_failed = false;
};

void Write(Exchange& x, std::uint64_t at, const char* data, std::size_t size, Failure& failure) {
  if (failure.set || size == 0) return;
  if (int error = platform::WriteAllAt(x.file, at, data, size)) {
    FailOperation(failure, IoOperation::kWrite, x.path, error);
  }
}

// Lines of several ranks reach the file in turns, so a cut line needs its whole room at once to
// stay in one stretch. With regions of 256 bytes and the end at 1000, a line of 600 writes 256
// there, reserves 1256 to 1600 and moves the end to 1600; the next rounds fill in 256 and 88.
void Take(Exchange& x, std::size_t rank, std::uint64_t cut_left, Failure& failure) {
  const char* data = x.in.bytes.data() + rank * x.in.region;
  std::size_t count = x.in.counts[rank];
  FromRank& from = x.from[rank];
  if (from.reserved_left > 0) {
    const std::size_t part =
        static_cast<std::size_t>(std::min<std::uint64_t>(count, from.reserved_left));
    Write(x, from.reserved_at, data, part, failure);
    from.reserved_at += part;
    from.reserved_left -= part;
    data += part;
    count -= part;
  }
  Write(x, x.file_end, data, count, failure);
  x.file_end += count;
  // While a reservation is still open, cut_left speaks of that same line; reserving again would
  // leave a gap.
  if (from.reserved_left == 0 && cut_left > 0) {
    from.reserved_at = x.file_end;
    from.reserved_left = cut_left;
    x.file_end += cut_left;
  }
}

// Each rank tells all ranks the same flags, so they agree on the round after which to stop. The
// flags are set before the exchange: a write that fails in Take is not among them.
void Round(const Job& job, Exchange& x, Failure& failure) {
  const auto ranks = static_cast<std::size_t>(job.size);
  const std::uint64_t flags = (x.finished ? 0 : kMoreToCome) | (failure.set ? kFailed : 0);
  std::vector<std::uint64_t> told(3 * ranks);
  for (std::size_t r = 0; r < ranks; ++r) {
    told[3 * r] = x.out.counts[r];
    told[3 * r + 1] = x.cut_left[r];
    told[3 * r + 2] = flags;
  }
  const std::vector<std::uint64_t> heard = ExchangeValues(job, told, 3);
  for (std::size_t r = 0; r < ranks; ++r) x.in.counts[r] = heard[3 * r];
  ExchangeRegions(job, x.out, x.in);
  x.all_finished = true;
  for (std::size_t r = 0; r < ranks; ++r) {
    if (heard[3 * r + 2] & kMoreToCome) x.all_finished = false;
    if (heard[3 * r + 2] & kFailed) x.any_failed = true;
    Take(x, r, heard[3 * r + 1], failure);
  }
  std::fill(x.out.counts.begin(), x.out.counts.end(), 0);
}

// Copies bytes from..from+size of the numbered line (number prefix, line,
// line end) to out.
void CopyNumbered(std::string_view prefix, std::string_view line, std::string_view end,
                  std::size_t from, std::size_t size, char* out) {
  // With a prefix of 10 bytes, a line of 20 and an end of 2, from 25 and size 7 skip the prefix,
  // copy the line's last 5 bytes, then both of the end.
  const std::string_view parts[] = {prefix, line, end};
  for (std::string_view part : parts) {
    if (size == 0) return;
    if (from >= part.size()) {
      from -= part.size();
      continue;
    }
    const std::size_t take = std::min(size, part.size() - from);
    std::memcpy(out, part.data() + from, take);
    out += take;
    size -= take;
    from = 0;
  }
}

// Puts the numbered line in the piece for rank, rounds first where it does
// not fit; a line longer than a piece goes in several rounds.
void Put(const Job& job, Exchange& x, std::size_t rank, std::string_view prefix,
         std::string_view line, text::LineRule rule, Failure& failure) {
  const std::string_view end = text::LineEndFor(rule, line);
  const std::size_t size = prefix.size() + line.size() + end.size();
  const std::size_t region = x.out.region;
  // A line that fits an empty region is never cut: with 200 of 256 bytes used, one of 80 waits for
  // a round. An empty region needs none, however long the line.
  if (size > region - x.out.counts[rank] && x.out.counts[rank] > 0) {
    Round(job, x, failure);
    if (x.any_failed) return;
  }
  for (std::size_t sent = 0; sent < size;) {
    // The part before filled the region, and only a round empties it.
    if (sent > 0) {
      Round(job, x, failure);
      if (x.any_failed) return;
    }
    const std::size_t part = std::min(region - x.out.counts[rank], size - sent);
    CopyNumbered(prefix, line, end, sent, part,
                 x.out.bytes.data() + rank * region + x.out.counts[rank]);
    x.out.counts[rank] += part;
    sent += part;
    // Set before the next round tells it to the receiver; the last part brings it back to 0.
    x.cut_left[rank] = size - sent;
  }
}

void SendPiece(const Job& job, const Inputs& inputs, text::LineRule rule, const Piece& piece,
               const master::NumberForm& form, std::uint64_t position, const Splitters& splitters,
               Exchange& x, PassProgress& progress, Failure& failure) {
  PieceReader reader;
  if (!StartPiece(job, inputs, piece, rule, reader, failure)) return;
  WatchReading(progress, reader.reader);
  char digits[zelmsort::kWidestKeyStart];
  zelmsort::FormatNumberPrefix(form.first + position, form.width, digits);
  // A view of digits, so it shows each new number that CountUp writes in place.
  const std::string_view prefix(digits, zelmsort::KeyStartOf(form.width));
  text::Line folded;
  std::string_view line;
  for (std::uint64_t n = 0; n < piece.lines && !failure.set && !x.any_failed; ++n) {
    if (!NextLineOfPiece(reader, line, failure)) break;
    // An exception that left here would skip the rounds other ranks wait in, so it becomes a
    // failure that a round can tell.
    try {
      text::FoldLineKey(line, folded);
    } catch (const std::bad_alloc&) {
      FailOperation(failure, IoOperation::kRead, reader.input->path, ENOMEM);
      break;
    }
    Put(job, x, static_cast<std::size_t>(RankOfKey(splitters, folded)), prefix, line, rule,
        failure);
    // Not after the last line, so the digits never pass the number of the piece's last line.
    if (n + 1 < piece.lines) zelmsort::CountUp(digits, form.width);
  }
  EndPiece(progress, piece);
}

}  // namespace

void SendLines(const Job& job, const Inputs& inputs, text::LineRule rule, const Share& share,
               const Splitters& splitters, std::size_t budget, const std::string& lines_path,
               Failure& failure) {
  Exchange x;
  const std::size_t region = RoundBytes(job, budget);
  PrepareRegions(job, region, x.out);
  PrepareRegions(job, region, x.in);
  x.cut_left.assign(static_cast<std::size_t>(job.size), 0);
  x.from.assign(static_cast<std::size_t>(job.size), FromRank{});
  x.path = lines_path;
  // A rank that comes in with a failure makes no file but goes on to the rounds below, where the
  // others learn of it.
  if (!failure.set) {
    if (int error = platform::CreateNew(lines_path, master::kPrivateMode, x.file)) {
      FailOperation(failure, IoOperation::kCreate, lines_path, error);
    }
  }
  PassProgress progress;
  StartShareProgress(job, share, progress);
  std::uint64_t position = share.first_position;
  for (const Piece& piece : share.pieces) {
    if (failure.set || x.any_failed) break;
    // Such a piece is not opened, but its bytes still count as progress.
    if (piece.lines == 0) {
      EndPiece(progress, piece);
      continue;
    }
    SendPiece(job, inputs, rule, piece, share.form, position, splitters, x, progress, failure);
    position += piece.lines;
  }
  EndPassProgress(progress);
  // Until every rank has sent all: a failure seen in a round ends the
  // rounds for every rank after that same round.
  x.finished = true;
  while (!x.all_finished && !x.any_failed) Round(job, x, failure);
  // An error of an earlier write may show only at the close, so its result counts too.
  if (!failure.set) {
    if (int error = platform::CloseFile(x.file)) {
      FailOperation(failure, IoOperation::kClose, lines_path, error);
    }
  }
}

}  // namespace cluster
