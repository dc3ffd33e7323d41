#include "text/line.h"

namespace text {

void UpperCaseLine(std::string_view text, Line& folded) {
  folded.resize(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    folded[i] = static_cast<char>(kFoldTable[static_cast<unsigned char>(text[i])]);
  }
}

std::string_view CopyPart(std::string_view line, long first, long count) {
  if (count <= 0 || first < 1 || static_cast<std::size_t>(first) > line.size()) {
    return std::string_view();
  }
  return line.substr(static_cast<std::size_t>(first - 1), static_cast<std::size_t>(count));
}

std::string_view DeleteFront(std::string_view line, long count) {
  if (count <= 0) return line;
  if (static_cast<std::size_t>(count) >= line.size()) return std::string_view();
  return line.substr(static_cast<std::size_t>(count));
}

}  // namespace text
