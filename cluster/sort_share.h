// Each rank sorts the lines it was sent by the sort program's own code,
// linked in: by text, within the budget, through temporary files in the
// scratch directory beside them when they do not fit.
#pragma once

#include <cstddef>
#include <string>

#include "cluster/job.h"
#include "text/line_rule.h"

namespace cluster {

// A failure of the sort ends the job at the checkpoint that follows it.
// threads share it: 0 for the processors this rank may use, shared with
// the ranks on its host. On rank 0's terminal a sort that lasts shows how
// far it is, as zelm shows its sort program's progress.
void SortReceivedLines(const Job& job, const std::string& lines_path, text::LineRule rule,
                       std::size_t budget, unsigned threads);

}  // namespace cluster
