// The second reading of a share: every line goes to the rank of its folded
// key, numbered by its position in the sort program's form of the share's
// numbers (ten digits, or nineteen), in
// rounds of bounded pieces; each rank writes what it gets from all ranks
// into its file of lines to sort, and that file holds every line of its
// range of keys, each once.
#pragma once

#include <cstddef>
#include <string>

#include "cluster/failure.h"
#include "cluster/inputs.h"
#include "cluster/job.h"
#include "cluster/shares.h"
#include "cluster/splitters.h"
#include "text/line_rule.h"

namespace cluster {

void SendLines(const Job& job, const Inputs& inputs, text::LineRule rule, const Share& share,
               const Splitters& splitters, std::size_t budget, const std::string& lines_path,
               Failure& failure);

}  // namespace cluster
