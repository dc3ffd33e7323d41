// UTF-8 written out independently of the code under test.
#pragma once

#include <string>

namespace testing_support {

// Appends the UTF-8 form of point (at most U+10FFFF; surrogates too, as
// the form they would have).
void AppendUtf8(char32_t point, std::string& text);
std::string Utf8(char32_t point);

}  // namespace testing_support
