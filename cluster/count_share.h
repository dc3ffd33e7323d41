// The first reading of a share: its lines counted piece by piece (and the
// bytes they take as written), where a Ctrl-Z ends a file's text, what line
// ends each file's text holds, and a sample of the share's folded keys for
// the splitters.
#pragma once

#include <string>
#include <vector>

#include "cluster/failure.h"
#include "cluster/inputs.h"
#include "cluster/job.h"
#include "cluster/shares.h"
#include "text/line_rule.h"

namespace cluster {

struct Samples {
  std::string first_piece;  // packed folded keys, truncated, of the first piece
  std::string others;       // of the rest of the share
};

void CountShare(const Job& job, const Inputs& inputs, text::LineRule rule, Share& share,
                Samples& samples, Failure& failure);

// Once the shares are settled, what line ends each file's text holds
// (kHasCr, kHasLf), over all ranks: at rank 0 only.
std::vector<unsigned char> LineEndsAtRank0(const Job& job, const Inputs& inputs,
                                           const Share& share);

}  // namespace cluster
