/*
 * Marker text is told by prefix alone, the run's own markers by looking their numbers up in the
 * index.
 */
#include "master/master_format.h"

#include <algorithm>

#include "zelmsort/sort_program.h"

namespace master {

bool IsMarkerLine(std::string_view line) {
  return line.starts_with(kMarkerPrefix.substr(0, kMarkerRecognised));
}

std::string_view MarkerName(std::string_view marker_line) {
  // A line recognised by 45 bytes may be shorter than the 49-byte prefix; the cap keeps substr
  // from throwing and gives an empty name.
  return marker_line.substr(std::min(kMarkerPrefix.size(), marker_line.size()));
}

bool IsWorkingFileName(std::string_view name) {
  return name == kMasterName || name == kScratchName || name == kDeletedLinesName ||
         zelmsort::IsSortTemporaryName(name);
}

bool IsMarkerOfIndex(const InputIndex& inputs, std::string_view numbered_line) {
  std::uint64_t number = 0;
  return zelmsort::NumberOf(numbered_line, inputs.number_width, number) &&
         std::binary_search(inputs.marker_numbers.begin(), inputs.marker_numbers.end(), number);
}

}  // namespace master
