/*
 * Encodes a code point by its size into one to four bytes, the lead byte giving the length and
 * each later byte carrying six bits.
 */
#include "tests/support/utf8.h"

namespace testing_support {

void AppendUtf8(char32_t point, std::string& text) {
  if (point < 0x80) {
    text.push_back(static_cast<char>(point));
  } else if (point < 0x800) {
    // U+00E9 gives C3 A9: 0xE9 >> 6 is 3, and the low six bits are 0x29.
    text.push_back(static_cast<char>(0xC0 | (point >> 6)));
    text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else if (point < 0x10000) {
    // U+20AC gives E2 82 AC.
    text.push_back(static_cast<char>(0xE0 | (point >> 12)));
    text.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  } else {
    text.push_back(static_cast<char>(0xF0 | (point >> 18)));
    text.push_back(static_cast<char>(0x80 | ((point >> 12) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | ((point >> 6) & 0x3F)));
    text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
  }
}

std::string Utf8(char32_t point) {
  std::string text;
  AppendUtf8(point, text);
  return text;
}

}  // namespace testing_support
