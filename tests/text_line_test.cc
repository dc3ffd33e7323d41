// Case folding of bytes, and the key of a numbered line.

#include <gtest/gtest.h>

#include "text/line.h"
#include "text/unicode_fold.h"
#include "zelmsort/sort_program.h"

namespace {

TEST(TextLine, FoldByteRaisesExactlyTheFoldedLetters) {
  struct Case {
    unsigned char byte;
    unsigned char folded;
  };
  const Case cases[] = {
      {'a', 'A'},
      {'z', 'Z'},
      {'m', 'M'},
      {'A', 'A'},
      {'0', '0'},
      {' ', ' '},
      {'{', '{'},
      {'`', '`'},
      {0x84, 0x8E},
      {0x81, 0x9A},
      {0x94, 0x99},
      {0x86, 0x8F},
      {0x91, 0x92},
      {0x82, 0x90},
      {0xA4, 0xA5},
      {0x87, 0x80},
      // Other accented lower-case letters of code page 437 stay as they are.
      {0x85, 0x85},
      {0x8A, 0x8A},
      {0x83, 0x83},
      {0x8E, 0x8E},
      {0x00, 0x00},
      {0xFF, 0xFF},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::FoldByte(c.byte), c.folded) << "byte " << static_cast<int>(c.byte);
  }
  int changed = 0;
  for (int byte = 0; byte < 256; ++byte)
    changed += text::FoldByte(static_cast<unsigned char>(byte)) != byte;
  EXPECT_EQ(changed, 26 + 8);  // a to z and the eight letters, nothing else
}

TEST(TextLine, ACodePage437LineFoldsByteByByteAndReusesItsBuffer) {
  text::Line folded = "left over from a longer line";
  text::FoldLineKey(std::string_view("ab\x82\0z\n", 6), folded);
  EXPECT_EQ(folded, std::string_view("AB\x90\0Z\n", 6));
  text::FoldLineKey("", folded);
  EXPECT_EQ(folded, "");
}

TEST(TextLine, KeyOfANumberedLineIsWhatFollowsTheNumber) {
  struct Case {
    std::string_view line;
    std::string_view key;
  };
  const Case cases[] = {
      {"10001 hello", "hello"},
      {"10001 ", ""},
      {"10001", ""},
      {"", ""},
      {"10001  two blanks", " two blanks"},
      {std::string_view("10001 a\0b", 9), std::string_view("a\0b", 3)},
      {"1234567", "7"},
  };
  for (const Case& c : cases) EXPECT_EQ(zelmsort::KeyOf(c.line), c.key) << c.line;
}

TEST(TextLine, FirstLineTellsTheWidthOfTheNumbers) {
  struct Case {
    std::string_view first_line;
    std::size_t width;
    std::string_view key;  // of that line, by that width
  };
  const Case cases[] = {
      {"1000000000000000001 hello", 19, "hello"},
      {"9999999999999999999 ", 19, ""},
      {"1000000000000000001", 5, "0000000000001"},  // no blank after the nineteen digits
      {"1000000001 00000000 x", 10, "00000000 x"},
      {"1000000001 hello", 10, "hello"},
      {"1000000001 ", 10, ""},
      {"9999999999  blank", 10, " blank"},
      {"1000000001", 5, "0001"},  // no blank after the ten digits
      {"1000000001x", 5, "0001x"},
      {"10001 1234567890 x", 5, "1234567890 x"},
      {"10001 1234 x", 5, "1234 x"},
      {"100000000a x", 5, "000a x"},
      {"", 5, ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zelmsort::NumberWidthOf(c.first_line), c.width) << c.first_line;
    EXPECT_EQ(zelmsort::KeyOf(c.first_line, c.width), c.key) << c.first_line;
  }
}

}  // namespace
