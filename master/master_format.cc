#include "master/master_format.h"

#include "text/line.h"

namespace master {

bool IsMarkerLine(std::string_view line) {
  return line.substr(0, kMarkerRecognised) == kMarkerPrefix.substr(0, kMarkerRecognised) &&
         line.size() >= kMarkerRecognised;
}

std::string_view MarkerName(std::string_view marker_line) {
  return text::CopyPart(marker_line, 50, static_cast<long>(marker_line.size()) - 49);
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
