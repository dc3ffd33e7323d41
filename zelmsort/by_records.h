// The way of an input above the budget whose records still fit: a record
// per line of where it lies in the file, sorted by the order's prefix;
// lines whose prefixes tie are read back and put in order in memory, and
// the result is written by reading every line back from the input. The
// lines are never copied to a temporary file.
#pragma once

#include "zelmsort/sort_job.h"

namespace zelmsort {

// Sorts the job's input into its output and returns true, the counts set;
// returns false, having written nothing, if the records, or the lines of
// one group of ties, do not fit within the budget.
bool SortByRecords(SortJob& job);

}  // namespace zelmsort
