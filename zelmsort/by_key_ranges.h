// The sort by text of an input larger than the budget through ranges of
// keys, with no merge: lines seen in windows spread over the input choose
// where the ranges are cut, each range about half of what a thread may
// hold in memory; threads put each line in the file of its range, then
// sort each range in memory and write it where it starts in the result.
//
// A merge of runs gives the space of its runs back a little after every
// read, in as many pieces as it reads; where the file system discards what
// is given back at once, each piece waits for the disk, and runs that are
// already written out (as they are when zelm's own passes have filled the
// page cache before the sort) cost seconds so. A range's file goes whole.
#pragma once

#include "zelmsort/sort_job.h"

namespace zelmsort {

// Sorts the job's input, larger than the budget, by text that way into its
// output. False, with nothing written to the output and no temporary file
// left, when the ranges would be too many for their buffers to pay, a range
// turns out too large for the budget, or the text ends (at a Ctrl-Z) before
// the last part of the input: then the runs must sort it.
bool SortByKeyRanges(SortJob& job);

}  // namespace zelmsort
