// The sort program's two orders written the plain way, as the yardstick its
// fast comparisons are checked against.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace testing_support {

// The key of a numbered line: everything after the number, width digits,
// and its blank.
std::string KeyOfLine(const std::string& line, std::size_t width = 5);
// The fold of the duplicate deletion's /i: Unicode simple case folding for
// a well-formed UTF-8 text with a high byte, the code-page-437 table else.
std::string FoldedText(const std::string& text);

// By text: folded key, then key, then whole line; else by whole line.
bool ReferenceBefore(bool by_key, const std::string& a, const std::string& b,
                     std::size_t width = 5);
std::vector<std::string> ReferenceSorted(std::vector<std::string> lines, bool by_key,
                                         std::size_t width = 5);

}  // namespace testing_support
