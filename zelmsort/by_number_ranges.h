// The sort by number of an input larger than the budget whose numbers are
// distinct and not spread too thin, as a master's are before the deletion
// and after it: no comparison at all. The span of the numbers is seen in
// windows of the input, and ranges of numbers chosen to fit a thread's
// share of the budget. Threads each take a part of the input and put its
// lines in the temporary files of their ranges; then threads each take the
// next range, read it in, put every line at its number's place and write
// the range where it starts in the result, the bytes of the ranges before
// it.
#pragma once

#include "zelmsort/sort_job.h"

namespace zelmsort {

// Sorts the job's input, larger than the budget, by number that way into
// its output. False, with nothing left in the output and no temporary file
// left, when the lines are not all numbered alike, their numbers spread
// too thin, one number twice, a range does not fit the budget after all, or
// the text ends (at a Ctrl-Z) before the last part of the input: then
// another way must sort it.
bool SortByNumberRanges(SortJob& job);

}  // namespace zelmsort
