/*
 * Comparisons by key cut and fold both keys anew each time, and the sort goes through that same
 * comparison.
 */
#include "tests/support/reference_order.h"

#include <algorithm>
#include <tuple>

#include "text/unicode_fold.h"

namespace testing_support {

std::string KeyOfLine(const std::string& line, std::size_t width) {
  // The min keeps substr from throwing on a short line: at width 5, "00012 abc" gives "abc" and
  // "123" gives "".
  return line.substr(std::min(width + 1, line.size()));
}

std::string FoldedText(const std::string& text) {
  std::string folded;
  text::FoldLineKey(text, folded);
  return folded;
}

// std::string compares as unsigned bytes, shorter prefix first.
bool ReferenceBefore(bool by_key, const std::string& a, const std::string& b, std::size_t width) {
  if (!by_key) return a < b;
  const std::string key_a = KeyOfLine(a, width), key_b = KeyOfLine(b, width);
  return std::make_tuple(FoldedText(key_a), key_a, a) <
         std::make_tuple(FoldedText(key_b), key_b, b);
}

std::vector<std::string> ReferenceSorted(std::vector<std::string> lines, bool by_key,
                                         std::size_t width) {
  // std::sort is not stable, but lines that tie are the same bytes, so their order cannot show.
  std::sort(lines.begin(), lines.end(),
            [by_key, width](const std::string& a, const std::string& b) {
              return ReferenceBefore(by_key, a, b, width);
            });
  return lines;
}

}  // namespace testing_support
