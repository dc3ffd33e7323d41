// How far rank 0 is through a pass that reads files, shown as zelm shows a
// long phase (only rank 0, only on a terminal): its share, or its sorted
// lines. The shares are of about equal bytes, so rank 0's tells the job's.
#pragma once

#include <cstdint>

#include "cluster/job.h"
#include "cluster/shares.h"
#include "master/progress.h"
#include "text/line_reader.h"

namespace cluster {

struct PassProgress {
  master::Progress progress;
  std::uint64_t before = 0;  // bytes of the files read before the one in hand
};

// A pass through total bytes.
void StartPassProgress(const Job& job, std::uint64_t total, PassProgress& progress);
// Watches the reading of a file (or a piece of one) that starts now.
void WatchReading(PassProgress& progress, text::LineReader& reader);
// The reading of bytes bytes is done.
void EndReading(PassProgress& progress, std::uint64_t bytes);
void EndPassProgress(PassProgress& progress);

// The same for the reading of a share, piece by piece.
inline void StartShareProgress(const Job& job, const Share& share, PassProgress& progress) {
  StartPassProgress(job, share.end - share.begin, progress);
}
inline void EndPiece(PassProgress& progress, const Piece& piece) {
  EndReading(progress, piece.end - piece.begin);
}

}  // namespace cluster
