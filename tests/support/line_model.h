// The two line rules written the plain way, byte by byte, as the yardstick
// the readers are checked against.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "text/line_rule.h"

namespace testing_support {

// The lines of a file's bytes, as views into them. By kDos: CR LF or a
// lone CR ends a line, LF is data, the first Ctrl-Z ends the file. By
// kLinux: LF ends a line, a CR right before it belongs to the line end, a
// lone CR and Ctrl-Z are data. By both a last line without a line end
// counts.
std::vector<std::string_view> ModelLineViews(std::string_view bytes,
                                             text::LineRule rule = text::LineRule::kDos);

std::vector<std::string> ModelLines(std::string_view bytes,
                                    text::LineRule rule = text::LineRule::kDos);

}  // namespace testing_support
