/*
 * Reads each piece of the share again and writes its surviving lines into the working file of its
 * input. Before that the ranks exchange in FirstPieceOffset what they keep, so every rank must
 * call WriteResults, even one without pieces. From then on each rank writes its own stretch of a
 * shared file without waiting for the others. One writer and one progress record serve all pieces
 * in turn, and the first failure stops the loop.
 */
#include "cluster/write_results.h"

#include <new>
#include <vector>

#include "cluster/progress.h"
#include "cluster/storage.h"
#include "report/error_report.h"
#include "text/line_writer.h"

namespace cluster {

using report::IoOperation;

namespace {

std::uint64_t Kept(const Piece& piece) { return piece.written - piece.deleted_written; }

// Where the first piece's lines go in its result: after the kept bytes of
// the ranks below in the same file.
std::uint64_t FirstPieceOffset(const Job& job, const Share& share) {
  const bool has = !share.pieces.empty();
  // Four numbers per rank: whether it has pieces, the file of its first piece, the file of its
  // last, and the bytes kept of that last one.
  const std::vector<std::uint64_t> all =
      AllGather(job, {has ? 1u : 0u, has ? share.pieces.front().file : 0,
                      has ? share.pieces.back().file : 0, has ? Kept(share.pieces.back()) : 0});
  const auto at = [&](int rank, int field) {
    return all[static_cast<std::size_t>(rank) * 4 + static_cast<std::size_t>(field)];
  };
  // This return must stay below the AllGather, which every rank has to join.
  if (!has || share.pieces.front().begin == 0) return 0;
  const std::uint64_t file = share.pieces.front().file;
  std::uint64_t offset = 0;
  // Suppose rank 2 starts inside file 3, rank 1 holds only a part of file 3 and keeps 250 bytes,
  // and rank 0 ends in file 3 with 100 kept. The walk adds 250, goes on because rank 1 also began
  // in file 3, and adds 100: the offset is 350.
  for (int below = job.rank - 1; below >= 0; --below) {
    if (at(below, 0) == 0) continue;
    if (at(below, 2) != file) break;
    offset += at(below, 3);
    // This rank began in an earlier file, so it holds the start of ours and no lower rank has any
    // of it.
    if (at(below, 1) != file) break;
  }
  return offset;
}

void WritePiece(const Job& job, const Inputs& inputs, text::LineRule rule, const Piece& piece,
                std::uint64_t offset, DeletedMarks& marks, text::LineWriter& writer,
                PassProgress& progress, Failure& failure) {
  PieceReader reader;
  if (!StartPiece(job, inputs, piece, rule, reader, failure)) return;
  WatchReading(progress, reader.reader);
  const std::string name = ResultWorkingName(piece.file);
  platform::Fd fd;
  if (!OpenWorkingFile(name, inputs.files[piece.file].result_id, fd, failure)) return;
  try {
    text::StartWritingAt(writer, fd, offset, rule);
  } catch (const std::bad_alloc&) {
    FailOperation(failure, IoOperation::kWrite, name, ENOMEM);
    return;
  }
  std::string_view line;
  for (std::uint64_t n = 0; n < piece.lines && !failure.set; ++n) {
    if (!NextLineOfPiece(reader, line, failure)) break;
    if (IsDeleted(marks, piece.first_line + n, failure)) continue;
    if (int error = text::WriteLineTo(writer, line)) {
      FailOperation(failure, IoOperation::kWrite, name, error);
    }
  }
  if (failure.set) return;
  FinishWorkingFile(writer, fd, name, failure);
  if (!failure.set) EndPiece(progress, piece);
}

}  // namespace

void WriteResults(const Job& job, const Inputs& inputs, text::LineRule rule, const Share& share,
                  DeletedMarks& marks, Failure& failure) {
  const std::uint64_t first_offset = FirstPieceOffset(job, share);
  PassProgress progress;
  StartShareProgress(job, share, progress);
  text::LineWriter writer;
  for (std::size_t i = 0; i < share.pieces.size() && !failure.set; ++i) {
    const Piece& piece = share.pieces[i];
    // Nothing to write: the result's working file already exists, and only the progress has to
    // move on.
    if (piece.lines == 0) {
      EndPiece(progress, piece);
      continue;
    }
    // Only a share's first piece can start inside its file; later ones start at byte 0.
    WritePiece(job, inputs, rule, piece, i == 0 ? first_offset : 0, marks, writer, progress,
               failure);
  }
  EndPassProgress(progress);
}

}  // namespace cluster
