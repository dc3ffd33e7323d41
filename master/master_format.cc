#include "master/master_format.h"

#include <algorithm>

namespace master {

bool IsMarkerLine(std::string_view line) {
  return line.starts_with(kMarkerPrefix.substr(0, kMarkerRecognised));
}

std::string_view MarkerName(std::string_view marker_line) {
  return marker_line.substr(std::min(kMarkerPrefix.size(), marker_line.size()));
}

bool IsWorkingFileName(std::string_view name) {
  return name == kMasterName || name == kScratchName || name == kDeletedLinesName;
}

bool IsSafeResultName(std::string_view name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos && !IsWorkingFileName(name);
}

}  // namespace master
