// What zelm and its sort program agree on: the numbered line's layout and
// key, and the progress lines, each written by one side and read by the
// other through the one pair of functions here.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>

#include "zelmsort/sort_program.h"

namespace {

// Without a width, KeyOf drops six bytes, five digits and the byte after them, and doesn't check
// what that sixth byte is: "1234567" gives "7". A line of six bytes or fewer has an empty key. The
// views with an explicit length keep the NUL inside the data.
TEST(Contract, KeyOfANumberedLineIsWhatFollowsTheNumber) {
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

// The width is 19 or 10 only when exactly that many digits are followed by a blank; anything else,
// the empty line included, falls back to 5. So "100000000a x", nine digits and a letter, has width
// 5, and its key starts after six bytes: "000a x".
TEST(Contract, FirstLineTellsTheWidthOfTheNumbers) {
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

// CountUp adds one to the digits as text, in place, so the cases end in nines that carry over one
// or more places: 1000099999 becomes 1000100000. No case counts past the largest number of its
// width, where another digit would be needed.
TEST(Contract, NumberPrefixesCountUpAcrossEveryCarry) {
  struct Case {
    std::uint64_t number;
    std::size_t width;
    std::string next;
  };
  const Case cases[] = {
      {10000, 5, "10001 "},
      {10009, 5, "10010 "},
      {19999, 5, "20000 "},
      {65534, 5, "65535 "},
      {1000000000, 10, "1000000001 "},
      {1000099999, 10, "1000100000 "},
      {8999999999, 10, "9000000000 "},
      {9999999998, 10, "9999999999 "},
      {1000000000000000000, 19, "1000000000000000001 "},
      {1000000008999999999, 19, "1000000009000000000 "},
      {9999999999999999998u, 19, "9999999999999999999 "},
  };
  for (const Case& c : cases) {
    // One buffer fits every width. Only the first KeyStartOf(width) bytes are written and
    // compared, with no NUL after them, hence the explicit lengths below.
    char prefix[zelmsort::kWidestKeyStart];
    zelmsort::FormatNumberPrefix(c.number, c.width, prefix);
    EXPECT_EQ(std::string(prefix, zelmsort::KeyStartOf(c.width)), std::to_string(c.number) + " ");
    // Needs the prefix FormatNumberPrefix has just left in the buffer.
    zelmsort::CountUp(prefix, c.width);
    EXPECT_EQ(std::string(prefix, zelmsort::KeyStartOf(c.width)), c.next);
  }
}

TEST(Contract, NumberWrittenReadsBackWithItsKeyAfterIt) {
  struct Case {
    std::uint64_t number;
    std::size_t width;
  };
  const Case cases[] = {
      {10001, 5},
      {65535, 5},
      {1000000001, 10},
      {9999999999, 10},
      {1000000000000000001, 19},
      {9999999999999999999u, 19},
  };
  for (const Case& c : cases) {
    // Filled with dashes so that a digit position left unwritten can't pass for part of the
    // number.
    std::string line(zelmsort::KeyStartOf(c.width), '-');
    zelmsort::FormatNumberPrefix(c.number, c.width, line.data());
    line += "key";
    std::uint64_t number = 0;
    EXPECT_TRUE(zelmsort::NumberOf(line, c.width, number)) << line;
    EXPECT_EQ(number, c.number);
    EXPECT_EQ(zelmsort::KeyOf(line, c.width), "key");
    EXPECT_EQ(zelmsort::NumberWidthOf(line), c.width) << line;
    // NumberWidthOfKey undoes KeyStartOf: 6 gives 5, 11 gives 10, 20 gives 19.
    EXPECT_EQ(zelmsort::NumberWidthOfKey(zelmsort::KeyStartOf(c.width)), c.width);
  }
  // The forms without a width must stay the same as those given kNumberWidth.
  EXPECT_EQ(zelmsort::kKeyStart, zelmsort::KeyStartOf(zelmsort::kNumberWidth));
  EXPECT_EQ(zelmsort::KeyOf("10001 key"), zelmsort::KeyOf("10001 key", zelmsort::kNumberWidth));
}

// The names the sort program may leave, and so remove: that one shape only.
TEST(Contract, SortTemporaryNamesAreThePrefixAndDigitsOnly) {
  // The whole name has to match, case included, with at least one digit after the '#'. A looser
  // test would take in files such as "zelmsort.backup".
  struct Case {
    std::string_view name;
    bool temporary;
  };
  const Case cases[] = {
      {"zelmsort#1", true},
      {"zelmsort#0123456789", true},
      {"zelmsort#", false},
      {"zelmsort#1a", false},
      {"zelmsort#-1", false},
      {"zelmsort#1 ", false},
      {"Zelmsort#1", false},
      {"zelmsort.1", false},
      {"xzelmsort#1", false},
      {"zelmsort.backup", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zelmsort::IsSortTemporaryName(c.name), c.temporary) << c.name;
  }
}

// Every per mille written is read back as itself, however the pipe cuts
// the bytes: in one piece, byte by byte, or split anywhere.
TEST(Contract, EveryProgressLineWrittenIsReadBack) {
  for (unsigned per_mille = 0; per_mille <= zelmsort::kProgressWhole; ++per_mille) {
    char line[zelmsort::kProgressLineMost];
    const std::size_t length = zelmsort::FormatProgressLine(per_mille, line);
    ASSERT_EQ(std::string_view(line, length), std::to_string(per_mille) + "\n");
    // Both ends are included, so one of the two pieces may be empty.
    for (std::size_t cut = 0; cut <= length; ++cut) {
      // Carries the unfinished line from the first call to the second: "500\n" cut at 2 gives
      // "50", which reports nothing, then "0\n", which completes 500.
      zelmsort::ProgressReading reading;
      // Above any per mille, so a value that was never stored shows up.
      unsigned read = 12345;
      const bool first = zelmsort::ReadProgressLines(reading, std::string_view(line, cut), read);
      EXPECT_EQ(first, cut == length) << per_mille << " cut at " << cut;
      const bool second =
          zelmsort::ReadProgressLines(reading, std::string_view(line + cut, length - cut), read);
      // After a cut at the very end the second piece is empty: it reports nothing and must leave
      // the value already read alone.
      EXPECT_EQ(second, cut < length);
      EXPECT_EQ(read, per_mille);
    }
  }
}

// The result says whether the bytes held at least one valid line, and a bad line neither clears
// nor replaces an earlier value: "300\nabc\n\n2000\n" still gives 300. The 23-digit case is more
// than 64 bits hold, so it must not wrap round into the valid range.
TEST(Contract, OnlyProgressLinesAreRead) {
  struct Case {
    const char* what;
    std::string bytes;
    bool heard;
    unsigned per_mille;  // the last one read; untouched (0) if none
  };
  const Case cases[] = {
      {"nothing", "", false, 0},
      {"a line not ended yet", "500", false, 0},
      {"one line", "500\n", true, 500},
      {"the last line counts", "1\n2\n999\n", true, 999},
      {"the whole", "1000\n", true, 1000},
      {"above the whole", "1001\n", false, 0},
      {"far above it", "99999999999999999999999\n", false, 0},
      {"an empty line", "\n", false, 0},
      {"a blank in it", "5 0\n", false, 0},
      {"a CR in it", "500\r\n", false, 0},
      {"a sign", "-5\n", false, 0},
      {"junk passed over", "300\nabc\n\n2000\n", true, 300},
      {"junk then a line", "x1\n700\n", true, 700},
      {"leading zeros", "0042\n", true, 42},
  };
  for (const Case& c : cases) {
    zelmsort::ProgressReading reading;
    unsigned read = 0;
    EXPECT_EQ(zelmsort::ReadProgressLines(reading, c.bytes, read), c.heard) << c.what;
    EXPECT_EQ(read, c.per_mille) << c.what;
  }
}

}  // namespace
