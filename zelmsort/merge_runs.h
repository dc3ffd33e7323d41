// Sorted runs in temporary files and their merge, at most kMergeWidth at a
// time. A run is a text file of its own, read back by the same line rules
// it was written with.
//
// Runs are merged as they accumulate: kMergeWidth runs of one level become
// one run of the next, so that however large the input, only a few dozen run
// files exist at once and every line is rewritten once per level.
//
// The merges after the last run is written are cut into parts by key, at
// lines sampled as the runs were written: each thread merges the lines of
// every run in its part and writes them where the part starts in the
// result, the bytes of the parts before it (a merge writes each line with
// the same line end it was read with, so the result's bytes add up). The
// parts are in order and equal lines are the same bytes, so any number of
// parts gives the bytes of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "text/line_reader.h"
#include "text/line_rule.h"
#include "text/line_writer.h"
#include "zelmsort/progress.h"
#include "zelmsort/run_samples.h"
#include "zelmsort/sort_lines.h"
#include "zelmsort/sort_order.h"
#include "zelmsort/temp_files.h"

namespace zelmsort {

// With threads, two blocks share the budget and a run holds half of it: 32
// runs take an input of ten million short lines (310 MB, 27 runs) in one
// merge on every thread, with none while runs are still being written,
// which would be one thread's. Each run read holds a 64 KiB buffer.
inline constexpr std::size_t kMergeWidth = 32;

// How much a merge holds read and not given back, at most: the space on
// disk of what it has read of its runs is given back a step at a time, so
// that the runs and their merge together stay near the size of the input.
// Every part of every run holds up to a step: a step of 8 MiB for each of
// 16 runs left some 100 MiB too many at the peak of a 10-million-line run,
// and 1 MiB for each of 27 runs in 8 parts 145 MiB. The step is this
// shared among the parts of all runs, but at least a reader's buffer; a
// call costs nothing beside the bytes it gives back.
inline constexpr std::uint64_t kMostUnreleased = 16 * 1024 * 1024;

// The most parts a merge is cut into: each holds a reader for every run and
// a writer, some 3 MiB, and the merge is bound by the disk long before.
inline constexpr unsigned kMostMergeParts = 16;

struct RunFile {
  TempFile file;            // kept open: an unnamed run exists only as long
  std::uint64_t bytes = 0;  // as written, line ends included
  std::uint64_t lines = 0;
  RunSamples samples;  // where a merge of it may be cut
};

// One run being read in a merge, from where its part starts; line.line is a
// view into the reader's buffer, line.folded one into folded.
struct MergeInput {
  text::LineReader reader;
  SortLine line;
  std::uint64_t prefix = 0;
  std::string folded;          // the key of the line folded, if it holds a high byte
  std::uint64_t end = 0;       // where its part of the run ends
  std::uint64_t released = 0;  // up to where the run's disk space is given back
};

struct MergeCounts {
  std::uint64_t runs_written = 0;  // from memory, before any merge
  std::uint64_t merges = 0;        // into a run or into the result
  std::size_t widest_merge = 0;
  unsigned most_parts = 0;         // that one merge was cut into
  std::uint64_t bytes_merged = 0;  // into runs, while runs are still written
  std::uint64_t runs_behind = 0;   // sorted and written while the next block filled
};

struct RunSet {
  Ordering order;
  text::LineRule rule = text::LineRule::kDos;   // of the runs, as of the input
  TempPlace* place = nullptr;                   // where the runs go
  std::vector<std::vector<RunFile>> levels;     // levels[n]: runs merged n times
  RunFile writing;                              // the run being written, if any
  text::LineWriter writer;                      // for runs and a merge's first part
  std::vector<std::vector<MergeInput>> inputs;  // kMergeWidth for each part, buffers kept
  std::vector<text::LineWriter> part_writers;   // for the parts after the first
  std::vector<RunSamples> part_samples;         // taken by each part of a merge into a run
  MergeCounts counts;
  Progress* progress = nullptr;  // counts every line merged
  unsigned threads = 1;          // that sort each block before it is written, and merge at the end
  std::size_t least_per_thread = kLeastPerThread;  // lines each of them sorts or merges at least
};

void PrepareRunSet(RunSet& runs, const Ordering& order, text::LineRule rule, TempPlace& place);

bool HasRuns(const RunSet& runs);

// Creates the next run file; write its lines through runs.writer.
void StartRun(RunSet& runs);
// Ends the run started last, which holds bytes bytes in lines lines, and
// merges a level that it fills. Those merges are one thread's: the block
// of lines still holds the budget.
void EndRun(RunSet& runs, std::uint64_t bytes, std::uint64_t lines);
// Writes the line to the run being written, which holds offset bytes
// before it, or ends the program.
void WriteRunLine(RunSet& runs, std::uint64_t offset, std::string_view line);

// Merges all runs into out, from its start, on up to runs.threads threads,
// and removes them; out_name names out for messages. Nothing else may hold
// the budget meanwhile.
void MergeRunSetInto(RunSet& runs, const platform::Fd& out, const std::string& out_name);

}  // namespace zelmsort
