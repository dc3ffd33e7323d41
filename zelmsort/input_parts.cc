/*
 * Spreads part starts evenly over the input by size, then moves each one forward to the next line
 * start, reading a buffer at a time.
 */
#include "zelmsort/input_parts.h"

#include <algorithm>

#include "text/line_rule.h"
#include "zelmsort/done.h"

namespace zelmsort {

std::uint64_t LineStartAfterOrFail(const SortJob& job, std::uint64_t offset,
                                   std::vector<char>& scratch) {
  for (;;) {
    std::size_t got = 0;
    if (int error = platform::ReadAt(job.input, offset, scratch.data(), scratch.size(), got)) {
      Fail("cannot read " + job.path, error);
    }
    const text::LineScan scan =
        text::ScanLine(job.rule, std::string_view(scratch.data(), got), got < scratch.size());
    if (scan.what != text::Scanned::kMore) return offset + scan.consumed;
    // Whatever the scan left unconsumed is read again, together with the bytes behind it.
    offset += scan.consumed;
  }
}

std::vector<std::uint64_t> PartStartsOrFail(const SortJob& job, unsigned parts) {
  std::vector<std::uint64_t> starts(parts, 0);
  std::vector<char> scratch(parts > 1 ? text::kFileBufferSize : 0);
  for (unsigned i = 1; i < parts; ++i) {
    // Dividing first keeps a large size from overflowing; the remainder is shared out apart: 10
    // bytes in 4 parts want 2, 5 and 7.
    const std::uint64_t wanted = job.input_size / parts * i + job.input_size % parts * i / parts;
    // Past a line end found for the part before, which a long line may
    // have taken beyond where this one was wanted.
    starts[i] = starts[i - 1] >= job.input_size
                    ? starts[i - 1]
                    : LineStartAfterOrFail(job, std::max(wanted, starts[i - 1]), scratch);
  }
  // Starts never decrease; once one reaches the input's size, the later ones repeat it.
  return starts;
}

}  // namespace zelmsort
