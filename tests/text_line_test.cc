// Case folding and line surgery.

#include <gtest/gtest.h>

#include "text/line.h"

namespace {

TEST(TextLine, FoldByteRaisesExactlyTheFoldedLetters) {
  struct Case {
    unsigned char byte;
    unsigned char folded;
  };
  const Case cases[] = {
      {'a', 'A'}, {'z', 'Z'}, {'m', 'M'}, {'A', 'A'}, {'0', '0'}, {' ', ' '}, {'{', '{'},
      {'`', '`'}, {0x84, 0x8E}, {0x81, 0x9A}, {0x94, 0x99}, {0x86, 0x8F}, {0x91, 0x92},
      {0x82, 0x90}, {0xA4, 0xA5}, {0x87, 0x80},
      // Other accented lower-case letters of code page 437 stay as they are.
      {0x85, 0x85}, {0x8A, 0x8A}, {0x83, 0x83}, {0x8E, 0x8E}, {0x00, 0x00}, {0xFF, 0xFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::FoldByte(c.byte), c.folded) << "byte " << static_cast<int>(c.byte);
  }
  int changed = 0;
  for (int byte = 0; byte < 256; ++byte) changed += text::FoldByte(static_cast<unsigned char>(byte)) != byte;
  EXPECT_EQ(changed, 26 + 8);  // a to z and the eight letters, nothing else
}

TEST(TextLine, UpperCaseLineFoldsEveryByteAndReusesItsBuffer) {
  text::Line folded = "left over from a longer line";
  text::UpperCaseLine(std::string_view("ab\x82\0z\n", 6), folded);
  EXPECT_EQ(folded, std::string_view("AB\x90\0Z\n", 6));
  text::UpperCaseLine("", folded);
  EXPECT_EQ(folded, "");
}

TEST(TextLine, SameLineIsExactAndByteWise) {
  EXPECT_TRUE(text::SameLine("abc", "abc"));
  EXPECT_FALSE(text::SameLine("abc", "abc "));
  EXPECT_FALSE(text::SameLine("abc", "ABC"));
  EXPECT_TRUE(text::SameLine(std::string_view("a\0b", 3), std::string_view("a\0b", 3)));
  EXPECT_FALSE(text::SameLine(std::string_view("a\0b", 3), std::string_view("a\0c", 3)));
  EXPECT_TRUE(text::SameLine("", ""));
}

TEST(TextLine, CopyPartNeverFails) {
  struct Case {
    std::string_view line;
    long first, count;
    std::string_view part;
  };
  const Case cases[] = {
      {"abcdef", 1, 6, "abcdef"}, {"abcdef", 2, 3, "bcd"},   {"abcdef", 4, 100, "def"},
      {"abcdef", 6, 1, "f"},      {"abcdef", 7, 1, ""},      {"abcdef", 3, 0, ""},
      {"abcdef", 3, -1, ""},      {"", 1, 5, ""},            {"abc", 100, 1, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::CopyPart(c.line, c.first, c.count), c.part)
        << c.line << " " << c.first << " " << c.count;
  }
}

TEST(TextLine, DeleteFrontEmptiesShortLines) {
  struct Case {
    std::string_view line;
    long count;
    std::string_view rest;
  };
  const Case cases[] = {
      {"10001 hello", 6, "hello"}, {"10001 ", 6, ""}, {"10001", 6, ""}, {"", 6, ""},
      {"abc", 0, "abc"},           {"abc", 3, ""},    {"abc", 2, "c"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::DeleteFront(c.line, c.count), c.rest) << c.line << " " << c.count;
  }
}

}  // namespace
