/*
 * One forward scan cuts the bytes into views of the caller's buffer, which must outlive them;
 * ModelLines copies the views into strings.
 */
#include "tests/support/line_model.h"

namespace testing_support {

std::vector<std::string_view> ModelLineViews(std::string_view bytes, text::LineRule rule) {
  const bool dos = rule == text::LineRule::kDos;
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (dos && bytes[i] == '\x1A') {
      // Shortening bytes also keeps the Ctrl-Z and what follows out of the unended last line added
      // below.
      bytes = bytes.substr(0, i);
      break;
    }
    if (dos && bytes[i] == '\r') {
      lines.push_back(bytes.substr(start, i - start));
      if (i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
      start = i + 1;
    } else if (!dos && bytes[i] == '\n') {
      // At i == start the line is empty, and at 0 no byte precedes it.
      const bool cr_before = i > start && bytes[i - 1] == '\r';
      lines.push_back(bytes.substr(start, i - start - (cr_before ? 1 : 0)));
      start = i + 1;
    }
  }
  if (start < bytes.size()) lines.push_back(bytes.substr(start));
  return lines;
}

std::vector<std::string> ModelLines(std::string_view bytes, text::LineRule rule) {
  std::vector<std::string> lines;
  for (std::string_view line : ModelLineViews(bytes, rule)) lines.emplace_back(line);
  return lines;
}

}  // namespace testing_support
