// Sorted runs in temporary files and their merge. A run is a text file of
// its own, read back by the same line rules it was written with.
//
// Each thread that writes runs keeps them on a shelf of its own, in levels:
// only when its level of unmerged runs reaches the level width (a share of
// the widest merge the memory and the descriptors allow, never below
// kMergeWidth) does it merge them into one run of the next level, through
// the block it has just emptied. An input that fits the widest merge is
// thus merged once, at the end, every line rewritten once; a larger one
// once per level.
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
#include "zelmsort/held_lines.h"
#include "zelmsort/progress.h"
#include "zelmsort/run_samples.h"
#include "zelmsort/sort_job.h"
#include "zelmsort/sort_order.h"
#include "zelmsort/temp_files.h"

namespace zelmsort {

// The narrowest merge of runs into a run: a thread that holds this many
// runs on a level of its shelf merges them when no wider merge fits.
inline constexpr std::size_t kMergeWidth = 32;
// The widest merge, however much memory there is: each run read is a
// descriptor open, and the heap of the merge grows with it.
inline constexpr std::size_t kMostMergeWidth = 1024;

// What a run read in a merge holds of it at once, at least and at most:
// a merge of hundreds of runs in several parts reads each through a buffer
// of a few KiB, what its share of the memory and of what may stay not
// given back allows; a read of more than 64 KiB gives nothing back.
inline constexpr std::size_t kLeastMergeBuffer = 4 * 1024;
inline constexpr std::size_t kMostMergeBuffer = 64 * 1024;
// What each part of a merge writes at once, and each thread's runs.
inline constexpr std::size_t kMergeWriteBuffer = 256 * 1024;
inline constexpr std::size_t kRunWriteBuffer = 128 * 1024;

// How much all merges hold read and not given back, at least: the space on
// disk of what a merge has read of its runs is given back after each read
// of a run, so that the runs and their merge together stay near the size
// of the input, and what is not given back is about what the buffers
// hold. Each part of each of 27 runs holding up to a MiB so left 145 MiB
// beyond the input at the peak of a 10-million-line run (199 MB).
inline constexpr std::uint64_t kMostUnreleased = 16 * 1024 * 1024;

// The most parts a merge is cut into: the merge is bound by the memory
// long before.
inline constexpr unsigned kMostMergeParts = 16;

struct RunFile {
  TempFile file;            // kept open: an unnamed run exists only as long
  std::uint64_t bytes = 0;  // as written, line ends included
  std::uint64_t lines = 0;
  RunSamples samples;  // where a merge of it may be cut
};

// One run being read in a merge, through a buffer of the merge's from
// where its part starts up to where it ends, by the run's line rule;
// line.line is a view into that buffer, line.folded one into folded.
struct MergeInput {
  text::LineReader reader;
  std::string name;  // the run's, for a failed read
  SortLine line;
  std::uint64_t prefix = 0;
  std::string folded;          // the key of the line folded, if it holds a high byte
  std::uint64_t released = 0;  // up to where the run's disk space is given back
};

// The runs of one thread, and what it writes them through.
struct RunShelf {
  std::vector<std::vector<RunFile>> levels;  // levels[n]: runs merged n times
  RunFile writing;                           // the run being written, if any
  text::LineWriter writer;                   // for runs and the merges of the shelf
  std::vector<char> write_buffer;
  SortCounts counts;    // of its runs and merges, until they are the job's
  bool teller = false;  // on the thread that tells the progress
};

// The runs of a job: its order and rule are theirs, they go where its
// temporary files go, its threads merge them at the end through its
// budget's buffers, and their counts are its counts.
struct RunSet {
  SortJob& job;
  std::vector<RunShelf> shelves = {};     // one for each thread that writes runs
  std::size_t level_width = kMergeWidth;  // runs a shelf merges at once
  std::size_t merge_width = kMergeWidth;  // runs the merges at the end take at once
  std::uint64_t most_unreleased = kMostUnreleased;
  SharedWork work = {};
};

// The widest merge that memory bytes of buffers can read in parts parts,
// each run of it at least kLeastMergeBuffer, within the descriptors this
// process may open (open_files) and most_unreleased: at least kMergeWidth.
std::size_t MergeWidthFor(std::size_t memory, unsigned parts, std::uint64_t open_files,
                          std::uint64_t most_unreleased, bool named);

// Prepares a shelf for each of shelves threads that write runs, and the
// widths of their merges.
void PrepareRunSet(RunSet& runs, unsigned shelves);

bool HasRuns(const RunSet& runs);

// Creates the shelf's next run file; write its lines through WriteRunLineOrFail.
void StartRunOrFail(RunSet& runs, RunShelf& shelf);
// Writes the line to the run being written, which holds offset bytes
// before it, or ends the program.
void WriteRunLineOrFail(RunSet& runs, RunShelf& shelf, std::uint64_t offset, std::string_view line);
// Ends the run started last, which holds bytes bytes in lines lines, and
// merges each level of the shelf that it fills, reading through memory
// (size bytes, free meanwhile).
void EndRun(RunSet& runs, RunShelf& shelf, std::uint64_t bytes, std::uint64_t lines, char* memory,
            std::size_t size);

// Merges all runs of every shelf into out, from its start, on up to
// runs.threads threads, through runs.memory bytes of buffers, and removes
// them; out_name names out for messages. Nothing else may hold the budget
// meanwhile. The counts of every merge are in runs.counts afterwards.
void MergeRunSetInto(RunSet& runs, const platform::Fd& out, const std::string& out_name);

}  // namespace zelmsort
