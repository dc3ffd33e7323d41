// The deletion, decided where the lines were sorted: of every run of sorted
// lines with equal keys (exact bytes; with /i equal folded keys) all but the
// last are deleted, as zelm's deletion decides, empty lines only as empty
// says. No group is split between
// ranks, so each rank decides alone; the positions of the lines it deletes
// go back, in rounds of bounded pieces, to the ranks that read them.
#pragma once

#include <cstdint>
#include <string>

#include "cluster/deleted_marks.h"
#include "cluster/failure.h"
#include "cluster/inputs.h"
#include "cluster/job.h"
#include "cluster/progress.h"
#include "cluster/shares.h"
#include "master/delete_duplicates.h"
#include "text/line_rule.h"

namespace cluster {

// Both read the sorted lines once; progress counts through both readings.
//
// Decides this rank's sorted lines, marks in marks what other ranks decided
// of this rank's share (and counts the bytes deleted from each piece), and
// returns the bytes of the lines it deletes as zelm_del.dat holds them.
std::uint64_t DecideLines(const Job& job, const std::string& sorted_path, text::LineRule rule,
                          master::CaseMode mode, master::EmptyLines empty, std::size_t budget,
                          Share& share, DeletedMarks& marks, PassProgress& progress,
                          Failure& failure);

// Writes the lines this rank deletes, in their sorted order, into the
// working file of zelm_del.dat from offset on: after the parts of the ranks
// below.
// The sorted lines are numbered in form, the share's.
void WriteDeletedLines(const std::string& sorted_path, text::LineRule rule, master::CaseMode mode,
                       master::EmptyLines empty, const master::NumberForm& form,
                       const Inputs& inputs, std::uint64_t offset, PassProgress& progress,
                       Failure& failure);

}  // namespace cluster
