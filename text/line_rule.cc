/*
 * Cuts the bytes just read before their first Ctrl-Z, by kDos only.
 */
#include "text/line_rule.h"

namespace text {

TextPart TextPartOf(LineRule rule, const char* data, std::size_t size) {
  if (rule == LineRule::kLinux) return TextPart{size, false};
  const std::size_t stop = scan::Find(std::string_view(data, size), scan::kEndOfFile);
  // Find returns size when no Ctrl-Z is there, leaving ends false.
  return TextPart{stop, stop < size};
}

}  // namespace text
