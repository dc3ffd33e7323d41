// The third reading of a share: its lines that are not deleted, in their
// order, into the working files of their inputs' results; a piece that
// starts inside its file goes where the kept bytes of the ranks below end.
#pragma once

#include "cluster/deleted_marks.h"
#include "cluster/failure.h"
#include "cluster/inputs.h"
#include "cluster/job.h"
#include "cluster/shares.h"
#include "text/line_rule.h"

namespace cluster {

void WriteResults(const Job& job, const Inputs& inputs, text::LineRule rule, const Share& share,
                  DeletedMarks& marks, Failure& failure);

}  // namespace cluster
