// Sorted runs in temporary files and their merge, at most kMergeWidth at a
// time. A run is a text file of its own, read back by the same line rules
// it was written with.
//
// Runs are merged as they accumulate: sixteen runs of one level become one
// run of the next, so that however large the input, only a few dozen run
// files exist at once and every line is rewritten once per level.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/line_reader.h"
#include "text/line_rule.h"
#include "text/line_writer.h"
#include "zelmsort/progress.h"
#include "zelmsort/sort_lines.h"
#include "zelmsort/sort_order.h"
#include "zelmsort/temp_files.h"

namespace zelmsort {

inline constexpr std::size_t kMergeWidth = 16;

// How much of a run is read before its space on disk is given back: a
// merge writes as much as it reads, so that the runs and their merge
// together stay near the size of the input. Every run of a merge holds up
// to a step it has read and not given back, so a step of 8 MiB left some
// 100 MiB too many at the peak of a 10-million-line run; a call a MiB
// costs nothing beside the MiB it reads.
inline constexpr std::uint64_t kReleaseStep = 1024 * 1024;

struct RunFile {
  TempFile file;            // kept open: an unnamed run exists only as long
  std::uint64_t bytes = 0;  // as written, line ends included
};

// One run being read in a merge; line.line is a view into the reader's
// buffer, line.folded one into folded.
struct MergeInput {
  text::LineReader reader;
  SortLine line;
  std::uint64_t prefix = 0;
  std::string folded;          // the key of the line folded, if it holds a high byte
  std::uint64_t released = 0;  // bytes of the run whose disk space is given back
};

struct MergeCounts {
  std::uint64_t runs_written = 0;  // from memory, before any merge
  std::uint64_t merges = 0;        // into a run or into the result
  std::size_t widest_merge = 0;
};

struct RunSet {
  Ordering order;
  text::LineRule rule = text::LineRule::kDos;  // of the runs, as of the input
  TempPlace* place = nullptr;                  // where the runs go
  std::vector<std::vector<RunFile>> levels;    // levels[n]: runs merged n times
  RunFile writing;                             // the run being written, if any
  text::LineWriter writer;                     // for runs; its buffer is kept
  std::vector<MergeInput> inputs;              // kMergeWidth of them, buffers kept
  MergeCounts counts;
  Progress* progress = nullptr;                    // counts every line merged
  unsigned threads = 1;                            // that sort each block before it is written
  std::size_t least_per_thread = kLeastPerThread;  // lines each of them sorts at least
};

void PrepareRunSet(RunSet& runs, const Ordering& order, text::LineRule rule, TempPlace& place);

bool HasRuns(const RunSet& runs);

// Creates the next run file; write its lines through runs.writer.
void StartRun(RunSet& runs);
// Ends the run started last, which holds bytes bytes, and merges a level
// that it fills.
void EndRun(RunSet& runs, std::uint64_t bytes);
// Writes runs.writer's line to the run being written, or ends the program.
void WriteRunLine(RunSet& runs, std::string_view line);

// Merges all runs into out, which writes to the file out_name names for
// messages, and removes them.
void MergeRunSetInto(RunSet& runs, text::LineWriter& out, const std::string& out_name);

}  // namespace zelmsort
