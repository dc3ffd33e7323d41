// How the work is shared out: by bytes, not by files. All inputs' bytes
// one after the other are cut into as many equal shares as there are
// ranks, each cut moved forward to where the next line starts by the line
// rule, so that a share may start and end inside a file and one large file
// is shared as well as many small ones. A share is read in pieces, one per
// file it touches; every line has its place in the run, its position: the
// lines of the ranks below first, then the share's own lines in order.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "cluster/failure.h"
#include "cluster/inputs.h"
#include "cluster/job.h"
#include "master/master_format.h"
#include "platform/file.h"
#include "text/line_reader.h"
#include "text/line_rule.h"

namespace cluster {

struct Piece {
  std::size_t file = 0;
  std::uint64_t begin = 0;       // where its first line starts in the file
  std::uint64_t end = 0;         // where the next share's first line starts, or the file's end
  std::uint64_t first_line = 0;  // its first line's place among the share's lines
  std::uint64_t lines = 0;
  std::uint64_t written = 0;          // bytes its lines take as the results write them
  std::uint64_t deleted_lines = 0;    // of its lines, those deleted
  std::uint64_t deleted_written = 0;  // the bytes they take written
  // By the DOS rule the first Ctrl-Z ends a file: one within the piece ends
  // its lines there; one before the piece (on a rank below) leaves it none.
  bool text_ends = false;
  bool after_text = false;
  unsigned char line_ends = 0;  // kHasCr, kHasLf: what its text holds
};

inline constexpr unsigned char kHasCr = 1;
inline constexpr unsigned char kHasLf = 2;

struct Share {
  std::uint64_t begin = 0;  // in all inputs' bytes
  std::uint64_t end = 0;
  std::vector<Piece> pieces;
  std::uint64_t lines = 0;
  std::uint64_t first_position = 0;
  std::vector<std::uint64_t> first_positions;  // of every rank's share, then the run's lines
  // The numbers the lines carry to the sort, from form.first on: ten
  // digits, nineteen for more lines than ten can number.
  master::NumberForm form = master::kTenDigits;
};

// Finds this rank's share: where it and the next one start, as every rank
// computes them, and its pieces.
void FindShare(const Job& job, const Inputs& inputs, text::LineRule rule, Share& share,
               Failure& failure);

// Once the pieces are counted: which first pieces lie beyond a Ctrl-Z of a
// rank below, and where every share's lines stand in the run.
void SettleShares(const Job& job, Share& share);

// The rank whose share holds the line at position.
int OwnerOf(const Share& share, std::uint64_t position);

// An input opened for reading, checked to be the file rank 0 found, of the
// size it found: one changed since could not be shared out as it was.
bool OpenInputChecked(const Input& input, const Job& job, const Inputs& inputs, platform::Fd& fd,
                      Failure& failure);

// Reads the lines of one piece.
struct PieceReader {
  platform::Fd fd;
  text::LineReader reader;
  const Input* input = nullptr;
  std::uint64_t end = 0;
  bool text_ended = false;  // the file's text ended before the piece did
};

bool StartPiece(const Job& job, const Inputs& inputs, const Piece& piece, text::LineRule rule,
                PieceReader& reader, Failure& failure);
// The next line of the piece; false at its end, or the text's.
bool NextLineOfPiece(PieceReader& reader, std::string_view& line, Failure& failure);

}  // namespace cluster
