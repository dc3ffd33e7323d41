// How far rank 0 is through its share in a pass that reads it, shown as
// zelm shows a long phase (only rank 0, only on a terminal): the shares are
// of about equal bytes, so rank 0's is the job's.
#pragma once

#include <cstdint>

#include "cluster/job.h"
#include "cluster/shares.h"
#include "master/progress.h"
#include "text/line_reader.h"

namespace cluster {

struct ShareProgress {
  master::Progress progress;
  std::uint64_t before = 0;  // bytes of the pieces done
};

void StartShareProgress(const Job& job, const Share& share, ShareProgress& progress);
// Watches the reading of a piece that starts now.
void WatchPiece(ShareProgress& progress, text::LineReader& reader);
void EndPiece(ShareProgress& progress, const Piece& piece);
void EndShareProgress(ShareProgress& progress);

}  // namespace cluster
