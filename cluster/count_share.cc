/*
 * Reads a rank's share once, piece by piece, to count its lines and their written bytes, note each
 * piece's line ends and sample its keys. Sampling goes by byte position over all inputs laid end
 * to end, and the next position due is carried from piece to piece. The first failure stops the
 * reading.
 */
#include "cluster/count_share.h"

#include <algorithm>
#include <new>

#include "cluster/packing.h"
#include "cluster/progress.h"
#include "cluster/splitters.h"
#include "text/unicode_fold.h"

namespace cluster {

namespace {

// How many lines each rank samples: enough for even shares of keys on any
// number of ranks, few enough for rank 0 to hold every rank's.
std::uint64_t SamplesPerRank(const Job& job) {
  constexpr std::uint64_t kMostSamples = std::uint64_t{1} << 18;
  const auto ranks = static_cast<std::uint64_t>(job.size);
  // 4 ranks take about 256 samples each; at 64 ranks both terms are 4096; at 128 the cap of 2048
  // wins over 8192, keeping the total near 262,144.
  return std::clamp<std::uint64_t>(64 * ranks, 64,
                                   std::max<std::uint64_t>(kMostSamples / ranks, 8));
}

void CountPiece(const Job& job, const Inputs& inputs, text::LineRule rule, Piece& piece,
                std::uint64_t sample_step, std::uint64_t& next_sample, std::string& samples,
                PassProgress& progress, Failure& failure) {
  PieceReader reader;
  if (!StartPiece(job, inputs, piece, rule, reader, failure)) return;
  WatchReading(progress, reader.reader);
  text::Line folded;
  std::string_view line;
  const std::uint64_t start = inputs.starts[piece.file];
  while (!failure.set) {
    // Taken before the read, which moves the reader past this line.
    const std::uint64_t at = start + text::NextLineStart(reader.reader);
    if (!NextLineOfPiece(reader, line, failure)) break;
    ++piece.lines;
    piece.written += text::WrittenSize(rule, line);
    if (at >= next_sample) {
      // Counted from this line, not from the position due: with a step of 100, lines at 0 and 130
      // are sampled, and the next is due at 230.
      next_sample = at + sample_step;
      try {
        text::FoldLineKey(line, folded);
        PackText(samples, SplitterOf(folded));
      } catch (const std::bad_alloc&) {
        FailOperation(failure, report::IoOperation::kRead, reader.input->path, ENOMEM);
      }
    }
  }
  piece.text_ends = reader.text_ended;
  if (reader.reader.text_has_cr) piece.line_ends |= kHasCr;
  if (reader.reader.text_has_lf) piece.line_ends |= kHasLf;
  EndPiece(progress, piece);
}

}  // namespace

void CountShare(const Job& job, const Inputs& inputs, text::LineRule rule, Share& share,
                Samples& samples, Failure& failure) {
  PassProgress progress;
  StartShareProgress(job, share, progress);
  // A share with fewer bytes than samples would give a step of 0; with 1, every line is sampled.
  const std::uint64_t step =
      std::max<std::uint64_t>((share.end - share.begin) / SamplesPerRank(job), 1);
  std::uint64_t next_sample = share.begin;
  for (std::size_t i = 0; i < share.pieces.size() && !failure.set; ++i) {
    CountPiece(job, inputs, rule, share.pieces[i], step, next_sample,
               i == 0 ? samples.first_piece : samples.others, progress, failure);
  }
  EndPassProgress(progress);
}

std::vector<unsigned char> LineEndsAtRank0(const Job& job, const Inputs& inputs,
                                           const Share& share) {
  std::vector<unsigned char> line_ends(inputs.files.size(), 0);
  for (const Piece& piece : share.pieces) {
    // Text after a Ctrl-Z must not count, so after_text has to be settled before this runs.
    if (!piece.after_text) line_ends[piece.file] |= piece.line_ends;
  }
  return EitherAt(job, 0, line_ends);
}

}  // namespace cluster
