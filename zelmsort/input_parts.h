// The job's input in parts cut at line ends: where threads that read parts
// of it apart start, and the windows spread over it that the sorts by range
// look at before they choose their ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "text/line_reader.h"
#include "zelmsort/read_line.h"
#include "zelmsort/sort_job.h"

namespace zelmsort {

// Where the first line that starts after offset starts: just behind the
// first line end from offset on, or at the end of the file. Read through
// scratch, which must not be empty.
std::uint64_t LineStartAfterOrFail(const SortJob& job, std::uint64_t offset,
                                   std::vector<char>& scratch);

// Where parts of the job's input start for parts threads to read apart:
// each just behind a line end, about evenly spread over the input, the
// first at its start. The last part goes on to the end, wherever that is
// by then.
std::vector<std::uint64_t> PartStartsOrFail(const SortJob& job, unsigned parts);

// Hands the lines of windows windows of the input to each(line, bytes),
// bytes what the line takes with its line end, until each returns false;
// false then. The windows are window bytes each (whole lines from the first
// that starts in them), spread evenly over the input, the last at its end.
template <typename Each>
bool ForEachLineInWindowsOrFail(const SortJob& job, unsigned windows, std::size_t window,
                                Each&& each) {
  std::vector<char> scratch(text::kFileBufferSize);
  text::LineReader reader;
  for (unsigned index = 0; index < windows; ++index) {
    const std::uint64_t wanted = index + 1 == windows
                                     ? (job.input_size > window ? job.input_size - window : 0)
                                     : job.input_size / windows * index;
    const std::uint64_t start = wanted == 0 ? 0 : LineStartAfterOrFail(job, wanted, scratch);
    text::StartReadingAt(reader, job.input, start, job.rule);
    std::string_view line;
    while (text::NextLineStart(reader) < start + window && NextLineOrFail(reader, job.path, line)) {
      if (!each(line, text::NextLineStart(reader) - reader.line_start)) return false;
    }
  }
  return true;
}

}  // namespace zelmsort
