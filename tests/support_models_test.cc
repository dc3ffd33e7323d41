// A few rows of the shared models, so that a wrong model cannot pass as a
// right one: the tests and fuzzers that check the programs against it
// would agree with it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/line_model.h"
#include "tests/support/utf8.h"

namespace {

using Lines = std::vector<std::string>;

TEST(SupportModels, LinesByEitherRule) {
  struct Case {
    text::LineRule rule;
    std::string bytes;
    Lines lines;
  };
  const Case cases[] = {
      {text::LineRule::kDos,
       "a\r\nb\rc\nd\r\r\n\x1A"
       "e\r\n",
       {"a", "b", "c\nd", ""}},
      {text::LineRule::kDos, "x\r\x1A\ny", {"x"}},
      {text::LineRule::kDos, "", {}},
      {text::LineRule::kLinux,
       "a\r\nb\rc\nd\r\r\n\x1A"
       "e\r",
       {"a", "b\rc", "d\r",
        "\x1A"
        "e\r"}},
      {text::LineRule::kLinux, "\n\r\n", {"", ""}},
      {text::LineRule::kLinux, "", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing_support::ModelLines(c.bytes, c.rule), c.lines)
        << testing::PrintToString(c.bytes);
  }
}

TEST(SupportModels, Utf8OfEachLength) {
  EXPECT_EQ(testing_support::Utf8(U'A'), "A");
  EXPECT_EQ(testing_support::Utf8(U'\u00E9'), "\xC3\xA9");
  EXPECT_EQ(testing_support::Utf8(U'\u212A'), "\xE2\x84\xAA");
  EXPECT_EQ(testing_support::Utf8(U'\U00010400'), "\xF0\x90\x90\x80");
}

}  // namespace
