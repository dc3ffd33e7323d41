#include "master/master_format.h"

#include <algorithm>

#include "zelmsort/sort_program.h"

namespace master {

bool IsMarkerLine(std::string_view line) {
  return line.starts_with(kMarkerPrefix.substr(0, kMarkerRecognised));
}

std::string_view MarkerName(std::string_view marker_line) {
  return marker_line.substr(std::min(kMarkerPrefix.size(), marker_line.size()));
}

bool IsWorkingFileName(std::string_view name) {
  return name == kMasterName || name == kScratchName || name == kDeletedLinesName ||
         zelmsort::IsSortTemporaryName(name);
}

bool IsRunMarker(const InputIndex& inputs, std::string_view numbered_line) {
  if (numbered_line.size() < zelmsort::kKeyStart) return false;
  unsigned number = 0;
  for (std::size_t i = 0; i < zelmsort::kNumberWidth; ++i) {
    const char digit = numbered_line[i];
    if (digit < '0' || digit > '9') return false;
    number = number * 10 + static_cast<unsigned>(digit - '0');
  }
  return number <= kLastNumber && inputs.marker_numbers.test(number);
}

void FormatNumberPrefix(unsigned number, char (&prefix)[zelmsort::kKeyStart]) {
  for (std::size_t i = zelmsort::kNumberWidth; i-- > 0; number /= 10) {
    prefix[i] = static_cast<char>('0' + number % 10);
  }
  prefix[zelmsort::kNumberWidth] = ' ';
}

}  // namespace master
