// Case folding of bytes.

#include <gtest/gtest.h>

#include "text/line.h"
#include "text/unicode_fold.h"

namespace {

// Checks the byte fold in two ways: chosen bytes against their expected results, then a count over
// all 256 values, which catches a changed byte that the cases leave out. The fold of a whole line
// is then checked with a buffer that already holds longer text.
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
  // The length of 6 keeps the NUL and what follows it. A lone 0x82 is not valid UTF-8, so the line
  // folds by the byte table.
  text::FoldLineKey(std::string_view("ab\x82\0z\n", 6), folded);
  EXPECT_EQ(folded, std::string_view("AB\x90\0Z\n", 6));
  text::FoldLineKey("", folded);
  EXPECT_EQ(folded, "");
}

}  // namespace
