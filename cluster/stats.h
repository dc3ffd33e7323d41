// What --stats tells of each input: the lines it gave and those its result
// kept, summed over the pieces every rank read of it.
#pragma once

#include <cstdint>
#include <vector>

#include "cluster/inputs.h"
#include "cluster/job.h"
#include "cluster/shares.h"
#include "master/deassimilate.h"

namespace cluster {

struct InputLines {
  std::vector<std::uint64_t> read;  // each input's lines, by the run's line rule
  master::ResultLines results;      // those kept, and the inputs' bare names
};

// Collective, once the deletion is decided; lines is filled at rank 0 only.
void CountInputLinesAt0(const Job& job, const Inputs& inputs, const Share& share,
                        InputLines& lines);

}  // namespace cluster
