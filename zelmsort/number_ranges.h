// The sort by number of an input larger than the budget whose numbers are
// dense and distinct, as a master's are: no comparison at all. Each line
// goes to the temporary file of its range of numbers, ranges sized to fit
// the budget; then each range in turn is read in, every line put at its
// number's place, and written out.
#pragma once

#include "zelmsort/sort_job.h"

namespace zelmsort {

// Sorts the job's input, larger than the budget, by number that way into
// its output. False, with
// nothing written to the output and no temporary file left, when the lines
// are not all numbered alike, their numbers not dense and distinct, or a
// range does not fit the budget after all: then another way must sort it.
bool SortByNumberRanges(SortJob& job);

}  // namespace zelmsort
