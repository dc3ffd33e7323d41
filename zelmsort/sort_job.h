// One sort's job: what is sorted, how, within what budget, and where the
// result goes. Each way of sorting is a function of the job it is given,
// and so are its parts: the runs and their merges, the ranges, take the
// job's settings from it and count into its counts.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/file.h"
#include "text/line_rule.h"
#include "zelmsort/held_lines.h"
#include "zelmsort/progress.h"
#include "zelmsort/sort_order.h"
#include "zelmsort/temp_files.h"

namespace zelmsort {

// How a sort went about it, from the cheapest way to the one that always
// works:
enum class SortWay {
  kInMemory,        // the whole input mapped, its lines sorted where they lie
  kByRecords,       // a record per line sorted, the lines read back from the input
  kByRuns,          // lines copied into sorted runs in temporary files, then merged
  kByNumberRanges,  // by number: lines put in files by range, each range placed
  kByKeyRanges,     // by text: lines put in files by range of keys, each range sorted
};

struct SortCounts {
  SortWay way = SortWay::kInMemory;
  std::uint64_t lines = 0;
  std::uint64_t runs_written = 0;
  std::uint64_t merges = 0;
  std::size_t widest_merge = 0;
  unsigned most_merge_parts = 0;  // that threads merged apart in one merge
  unsigned fillers = 0;           // threads that read parts of the input into runs apart

  // Adds the runs and merges a thread counted apart.
  void Add(const SortCounts& other) {
    runs_written += other.runs_written;
    merges += other.merges;
    widest_merge = std::max(widest_merge, other.widest_merge);
    most_merge_parts = std::max(most_merge_parts, other.most_merge_parts);
  }
};

struct SortJob {
  std::string path;  // the file as named, for messages
  Ordering order;    // the key starting after the width its first line shows
  text::LineRule rule = text::LineRule::kDos;  // for reading and writing lines
  std::size_t budget = 0;  // bytes of lines, records and folded keys held at most
  unsigned threads = 1;    // that share the sorting in memory
  std::size_t least_per_thread = kLeastPerThread;  // lines each of them sorts at least
  platform::Fd input;                              // the file, open for reading
  std::uint64_t input_size = 0;                    // by its status when opened
  TempPlace place;                                 // where the temporary files go
  platform::Fd lock;        // on place's directory, when this program took it itself
  TempFile output;          // the result, until it replaces the file
  std::string output_name;  // the result's name for messages
  SortCounts counts;        // how the sort went
  Progress progress;        // how far it is, for zelm
};

// The bytes of a line end by the job's rule, as its work counts each line:
// a line of the input takes them, and so does a line of the result.
inline std::size_t LineEndBytes(const SortJob& job) {
  return text::LineEndFor(job.rule, {}).size();
}

}  // namespace zelmsort
