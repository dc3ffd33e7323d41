/*
 * Adds up the line counts of all ranks' pieces per input and derives at rank 0 what each result
 * kept.
 */
#include "cluster/stats.h"

namespace cluster {

void CountInputLinesAt0(const Job& job, const Inputs& inputs, const Share& share,
                        InputLines& lines) {
  // Read, then deleted, of every input: one sum over the ranks.
  const std::size_t files = inputs.files.size();
  // With 3 inputs, input 1 has its lines read in slot 1 and its deleted lines in slot 4.
  std::vector<std::uint64_t> counts(2 * files, 0);
  for (const Piece& piece : share.pieces) {
    counts[piece.file] += piece.lines;
    counts[files + piece.file] += piece.deleted_lines;
  }
  counts = SumAt(job, 0, counts);
  if (job.rank != 0) return;
  lines.read.assign(counts.begin(), counts.begin() + static_cast<std::ptrdiff_t>(files));
  lines.results.kept.resize(files);
  for (std::size_t i = 0; i < files; ++i) {
    lines.results.kept[i] = counts[i] - counts[files + i];
    lines.results.names += inputs.files[i].name;
    // The NUL marks where each name ends.
    lines.results.names += '\0';
  }
}

}  // namespace cluster
