#include "cluster/shares.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "report/error_report.h"

namespace cluster {

using report::IoOperation;

namespace {

// Where rank's share would start were lines no matter: the bytes cut
// evenly, computed without overflow for any total.
std::uint64_t EvenCut(std::uint64_t total, int rank, int size) {
  const auto r = static_cast<std::uint64_t>(rank);
  const auto n = static_cast<std::uint64_t>(size);
  return total / n * r + total % n * r / n;
}

// The file that holds byte at, of all inputs' bytes one after the other.
std::size_t FileAt(const Inputs& inputs, std::uint64_t at) {
  const auto after = std::upper_bound(inputs.starts.begin(), inputs.starts.end(), at);
  return static_cast<std::size_t>(after - inputs.starts.begin()) - 1;
}

// Where the first line that starts at or after byte at starts. Read from
// two bytes before it, so that a line end right before it (CR LF, a lone
// CR, LF) is seen whole; the lines read from there end where the file's do,
// and a Ctrl-Z met on the way ends the file's text (the next line then
// starts with the next file).
std::uint64_t LineStartAtOrAfter(const Job& job, const Inputs& inputs, text::LineRule rule,
                                 std::uint64_t at, Failure& failure) {
  if (at >= inputs.total) return inputs.total;
  const std::size_t file = FileAt(inputs, at);
  const std::uint64_t start = inputs.starts[file];
  if (start == at) return at;
  const std::uint64_t offset = at - start;
  Piece piece;
  piece.file = file;
  piece.begin = offset >= 2 ? offset - 2 : 0;
  piece.end = inputs.files[file].size;
  PieceReader reader;
  if (!StartPiece(job, inputs, piece, rule, reader, failure)) return at;
  std::string_view line;
  while (NextLineOfPiece(reader, line, failure)) {
    const std::uint64_t next = text::NextLineStart(reader.reader);
    if (next >= offset) return start + next;
  }
  return failure.set ? at : start + inputs.files[file].size;
}

void FailChanged(const Input& input, Failure& failure) {
  if (failure.set) return;
  failure.set = true;
  failure.numbered = false;
  failure.number = report::DosErrorNumber(IoOperation::kRead, ESTALE, false);
  failure.sentence = "Cannot read " + input.path + ": it changed since rank 0 found it.";
  failure.runtime_line = report::RuntimeErrorLine(failure.number, IoOperation::kRead, ESTALE);
}

}  // namespace

void FindShare(const Job& job, const Inputs& inputs, text::LineRule rule, Share& share,
               Failure& failure) {
  const std::uint64_t begin =
      job.rank == 0 ? 0
                    : LineStartAtOrAfter(job, inputs, rule,
                                         EvenCut(inputs.total, job.rank, job.size), failure);
  // Every rank's start, as that rank found it: one reading of each cut.
  const std::vector<std::uint64_t> begins = AllGather(job, {begin});
  share.begin = begin;
  share.end =
      job.rank + 1 < job.size ? begins[static_cast<std::size_t>(job.rank) + 1] : inputs.total;
  share.pieces.clear();
  if (share.end <= share.begin) return;
  for (std::size_t file = FileAt(inputs, share.begin); file < inputs.files.size(); ++file) {
    const std::uint64_t start = inputs.starts[file];
    const std::uint64_t stop = start + inputs.files[file].size;
    if (start >= share.end) break;
    if (stop <= share.begin) continue;
    Piece piece;
    piece.file = file;
    piece.begin = std::max(share.begin, start) - start;
    piece.end = std::min(share.end, stop) - start;
    share.pieces.push_back(piece);
  }
}

void SettleShares(const Job& job, Share& share) {
  const bool has = !share.pieces.empty();
  const std::vector<std::uint64_t> all = AllGather(
      job, {has ? 1u : 0u, has ? share.pieces.front().file : 0, has ? share.pieces.back().file : 0,
            has && share.pieces.back().text_ends ? 1u : 0u});
  const auto at = [&](int rank, int field) {
    return all[static_cast<std::size_t>(rank) * 4 + static_cast<std::size_t>(field)];
  };
  // A first piece that starts inside its file follows the pieces of the
  // ranks below in that file: a Ctrl-Z in any of them ends its text.
  if (has && share.pieces.front().begin > 0) {
    const std::uint64_t file = share.pieces.front().file;
    for (int below = job.rank - 1; below >= 0; --below) {
      if (at(below, 0) == 0) continue;
      if (at(below, 2) != file) break;
      if (at(below, 3) != 0) {
        Piece& first = share.pieces.front();
        first.after_text = true;
        first.lines = 0;
        first.written = 0;
        break;
      }
      if (at(below, 1) != file) break;
    }
  }
  share.lines = 0;
  for (Piece& piece : share.pieces) {
    piece.first_line = share.lines;
    share.lines += piece.lines;
  }
  const std::vector<std::uint64_t> lines = AllGather(job, {share.lines});
  share.first_positions.assign(1, 0);
  for (std::uint64_t count : lines)
    share.first_positions.push_back(share.first_positions.back() + count);
  share.first_position = share.first_positions[static_cast<std::size_t>(job.rank)];
}

int OwnerOf(const Share& share, std::uint64_t position) {
  // Ranks without lines share their start with the next one that has some.
  const auto after =
      std::upper_bound(share.first_positions.begin(), share.first_positions.end() - 1, position);
  return static_cast<int>(after - share.first_positions.begin()) - 1;
}

bool OpenInputChecked(const Input& input, const Job& job, const Inputs& inputs, platform::Fd& fd,
                      Failure& failure) {
  if (int error = platform::OpenInput(input.path, fd)) {
    FailOperation(failure, IoOperation::kOpen, input.path, error);
    return false;
  }
  platform::FileStatus status;
  std::uint64_t size = 0;
  if (int error = platform::StatusOf(fd, status)) {
    FailOperation(failure, IoOperation::kOpen, input.path, error);
    return false;
  }
  if (int error = platform::SizeOf(fd, size)) {
    FailOperation(failure, IoOperation::kOpen, input.path, error);
    return false;
  }
  // A network file system numbers its devices per host.
  const bool same_device = job.host != inputs.host || status.id.device == input.id.device;
  if (!status.is_regular || status.id.inode != input.id.inode || !same_device ||
      size != input.size) {
    FailChanged(input, failure);
    return false;
  }
  return true;
}

bool StartPiece(const Job& job, const Inputs& inputs, const Piece& piece, text::LineRule rule,
                PieceReader& reader, Failure& failure) {
  reader.input = &inputs.files[piece.file];
  reader.end = piece.end;
  reader.text_ended = false;
  if (!OpenInputChecked(*reader.input, job, inputs, reader.fd, failure)) return false;
  try {
    text::StartReadingAt(reader.reader, reader.fd, piece.begin, rule);
  } catch (const std::bad_alloc&) {
    FailOperation(failure, IoOperation::kRead, reader.input->path, ENOMEM);
    return false;
  }
  return true;
}

bool NextLineOfPiece(PieceReader& reader, std::string_view& line, Failure& failure) {
  if (text::NextLineStart(reader.reader) >= reader.end) return false;
  bool at_end = false;
  if (int error = text::ReaderAtEnd(reader.reader, at_end)) {
    FailOperation(failure, IoOperation::kEndTest, reader.input->path, error);
    return false;
  }
  if (at_end) {
    reader.text_ended = true;
    return false;
  }
  int error = 0;
  try {
    error = text::ReadNextLine(reader.reader, line);
  } catch (const std::bad_alloc&) {
    // The line grows in memory as it is read: this read needed more.
    error = ENOMEM;
  }
  if (error != 0) {
    FailOperation(failure, IoOperation::kRead, reader.input->path, error);
    return false;
  }
  return true;
}

}  // namespace cluster
