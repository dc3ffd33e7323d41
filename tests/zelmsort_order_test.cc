// The two orders of zelmsort, as the in-memory sort of a run block applies
// them, against tables and against a plain reference built on
// text::UpperCaseLine.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "master/master_format.h"
#include "zelmsort/sort_order.h"
#include "zelmsort/sort_runs.h"
#include "tests/support/reference_order.h"
#include "text/line.h"

namespace {

using text::SortOrder;
using testing_support::FoldedText;
using testing_support::KeyOfLine;
using testing_support::ReferenceBefore;
using Lines = std::vector<std::string>;

// Sorts through a run block, the way zelmsort sorts what fits in memory.
Lines SortedByBlock(text::SortOrder order, const Lines& lines) {
  zelmsort::RunBlock block;
  zelmsort::PrepareBlock(block, 1 << 20);
  for (const std::string& line : lines) {
    EXPECT_TRUE(zelmsort::AddLineToBlock(block, order, line));
  }
  zelmsort::SortBlock(block, order);
  Lines sorted;
  for (const zelmsort::LineRecord& record : zelmsort::BlockRecords(block)) {
    sorted.emplace_back(zelmsort::RecordLine(block, record));
  }
  return sorted;
}

int Sign(int value) { return (value > 0) - (value < 0); }

// The comparison the merge makes, with the prefixes it computes per line.
int CompareLines(text::SortOrder order, std::string_view a, std::string_view b) {
  return zelmsort::CompareLines(order, a, zelmsort::OrderPrefix(order, a), b,
                                zelmsort::OrderPrefix(order, b));
}

std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (int byte : bytes) text.push_back(static_cast<char>(byte));
  return text;
}

struct OrderCase {
  const char* what;
  text::SortOrder order;
  Lines input;
  Lines sorted;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.what; }

class ZelmsortOrderTable : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ZelmsortOrderTable, BlockSortGivesTheTableOrder) {
  const OrderCase& c = GetParam();
  EXPECT_EQ(SortedByBlock(c.order, c.input), c.sorted);
  Lines reversed(c.input.rbegin(), c.input.rend());
  EXPECT_EQ(SortedByBlock(c.order, reversed), c.sorted);
}

const OrderCase kOrderCases[] = {
    {"case groups: exact twins adjacent, highest number last in each",
     text::SortOrder::kByText,
     {"10001 abc", "10002 ABC", "10003 abc", "10004 Abc", "10005 abd", "10006 ABB", "10007 ABC"},
     {"10006 ABB", "10002 ABC", "10007 ABC", "10004 Abc", "10001 abc", "10003 abc",
      "10005 abd"}},
    {"the key decides before the number",
     text::SortOrder::kByText,
     {"10001 b", "10002 a", "10003 B", "10004 A"},
     {"10004 A", "10002 a", "10003 B", "10001 b"}},
    {"empty keys and lines of six bytes or fewer",
     text::SortOrder::kByText,
     {"10002  ", "10003 ", "10001", "1", "", "10002 ", "10001 !", "1000"},
     {"", "1", "1000", "10001", "10002 ", "10003 ", "10002  ", "10001 !"}},
    {"a NUL at the end of a short key is data, not padding",
     text::SortOrder::kByText,
     {std::string("10001 ab\0", 9), "10002 AB", "10003 ab", std::string("10004 AB\0", 9)},
     {"10002 AB", "10003 ab", std::string("10004 AB\0", 9), std::string("10001 ab\0", 9)}},
    {"keys past 8 bytes: folded bytes after the prefix decide before raw ones",
     text::SortOrder::kByText,
     {"10001 abcdefghiZ", "10002 ABCDEFGHIa", "10003 abcdefghijK", "10004 ABCDEFGHIJk",
      "10005 abcdefgh", std::string("10006 abcdefgh\0x", 16), "10007 abcdefghij"},
     {"10005 abcdefgh", std::string("10006 abcdefgh\0x", 16), "10002 ABCDEFGHIa",
      "10007 abcdefghij", "10004 ABCDEFGHIJk", "10003 abcdefghijK", "10001 abcdefghiZ"}},
    {"long equal keys keep number order",
     text::SortOrder::kByText,
     {"10003 the same long line of text", "10001 the same long line of text",
      "10002 the same long line of text"},
     {"10001 the same long line of text", "10002 the same long line of text",
      "10003 the same long line of text"}},
    {"cp437: 0x84 folds to 0x8E and sorts after the unfolded 0x85",
     text::SortOrder::kByText,
     {"10001 " + Bytes({0x84, 'b'}), "10002 " + Bytes({0x8E, 'a'}), "10003 " + Bytes({0x85, 'z'}),
      "10004 " + Bytes({0x84, 'a'})},
     {"10003 " + Bytes({0x85, 'z'}), "10004 " + Bytes({0x84, 'a'}), "10002 " + Bytes({0x8E, 'a'}),
      "10001 " + Bytes({0x84, 'b'})}},
    {"whole lines: number order, unsigned bytes, shorter first",
     text::SortOrder::kByNumber,
     {"10002 a", "10001 b", "10010", "1000", "", "10001 a", "10001 " + Bytes({0xFF}),
      "10001 abcdefgh", "10001 abcdefg", std::string("10001 ab\0", 9), "10001 ab"},
     {"", "1000", "10001 a", "10001 ab", std::string("10001 ab\0", 9), "10001 abcdefg",
      "10001 abcdefgh", "10001 b", "10001 " + Bytes({0xFF}), "10002 a", "10010"}},
};

INSTANTIATE_TEST_SUITE_P(Tables, ZelmsortOrderTable, ::testing::ValuesIn(kOrderCases),
                         [](const ::testing::TestParamInfo<OrderCase>& param) {
                           return "Case" + std::to_string(param.index);
                         });

TEST(ZelmsortOrder, EachFoldedCp437LetterMeetsItsCapital) {
  struct Letter {
    int lower, upper;
    int between;  // an unfolded byte between the two in raw order, or 0
  };
  const Letter letters[] = {{0x84, 0x8E, 0x85}, {0x81, 0x9A, 0x83}, {0x94, 0x99, 0x95},
                            {0x86, 0x8F, 0x88}, {0x91, 0x92, 0},    {0x82, 0x90, 0x83},
                            {0xA4, 0xA5, 0},    {0x87, 0x80, 0x83}};
  for (const Letter& letter : letters) {
    const std::string lower_1 = "10001 " + Bytes({letter.lower, 'x'});
    const std::string upper_2 = "10002 " + Bytes({letter.upper, 'x'});
    const std::string lower_3 = "10003 " + Bytes({letter.lower, 'x'});
    // Raw, the bystander would stand inside the group; folded, the lower and
    // upper letter are one and it stands outside.
    Lines input = {lower_3, upper_2, lower_1};
    Lines expected = letter.lower < letter.upper ? Lines{lower_1, lower_3, upper_2}
                                                 : Lines{upper_2, lower_1, lower_3};
    if (letter.between != 0) {
      const std::string bystander = "10004 " + Bytes({letter.between, 'x'});
      input.push_back(bystander);
      if (letter.between < letter.upper) {
        expected.insert(expected.begin(), bystander);
      } else {
        expected.push_back(bystander);
      }
    }
    EXPECT_EQ(SortedByBlock(text::SortOrder::kByText, input), expected) << "letter " << letter.lower;
  }
}

// Random lines full of near-misses: shared stems, both cases, the folded
// cp437 letters and their capitals, NUL, 0xFF, lengths around 6 and 14.
Lines RandomLines(std::mt19937& random, std::size_t count) {
  const std::string alphabet = std::string("aAbB \0\xFF", 7) + Bytes({0x84, 0x8E, 0x85, 0x87, 0x80});
  const Lines stems = {"", "1", "10001", "10001 ", "10002 ", "10001 abcdefgh", "10002 ABCDEFGH",
                       "10003 abcdefg"};
  Lines lines;
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = stems[random() % stems.size()];
    const std::size_t tail = random() % 5;
    for (std::size_t j = 0; j < tail; ++j) line.push_back(alphabet[random() % alphabet.size()]);
    lines.push_back(line);
  }
  return lines;
}

TEST(ZelmsortOrder, CompareLinesAgreesWithTheReferenceOnEveryPair) {
  std::mt19937 random(20240601);
  const Lines lines = RandomLines(random, 400);
  for (text::SortOrder order : {text::SortOrder::kByText, text::SortOrder::kByNumber}) {
    for (const std::string& a : lines) {
      for (const std::string& b : lines) {
        const int expected = ReferenceBefore(order == text::SortOrder::kByText, a, b) ? -1 : (ReferenceBefore(order == text::SortOrder::kByText, b, a) ? 1 : 0);
        ASSERT_EQ(Sign(CompareLines(order, a, b)), expected)
            << ::testing::PrintToString(a) << " vs " << ::testing::PrintToString(b);
      }
    }
  }
}

TEST(ZelmsortOrder, BlockSortMatchesTheReferenceSort) {
  std::mt19937 random(7);
  for (text::SortOrder order : {text::SortOrder::kByText, text::SortOrder::kByNumber}) {
    const Lines lines = RandomLines(random, 5000);
    Lines expected = lines;
    std::sort(expected.begin(), expected.end(), [order](const std::string& a, const std::string& b) {
      return ReferenceBefore(order == text::SortOrder::kByText, a, b);
    });
    EXPECT_EQ(SortedByBlock(order, lines), expected);
  }
}

// What zelm does after the sort by key: of every run of adjacent lines with
// equal keys it keeps the last. With one order for both modes, every group
// of equal keys must be adjacent, whether keys are compared as they are or
// folded (marker lines never folded). The last of a group is its highest
// number among the lines whose key is exactly the group's greatest: for
// exact keys that is simply its highest number.
TEST(ZelmsortOrder, OneOrderServesBothDeletionModes) {
  const std::string marker(master::kMarkerPrefix);
  const Lines texts = {"abc", "ABC", "Abc", "abd", "", "x", marker + "a.txt", marker + "A.TXT",
                       marker + "b.txt", "ABC ", Bytes({0x84}), Bytes({0x8E}), "abcdefghijkl",
                       "ABCDEFGHIJKL"};
  std::mt19937 random(99);
  Lines lines;
  for (unsigned number = master::kFirstNumber; number < master::kFirstNumber + 3000; ++number) {
    lines.push_back(std::to_string(number) + " " + texts[random() % texts.size()]);
  }
  std::shuffle(lines.begin(), lines.end(), random);
  const Lines sorted = SortedByBlock(text::SortOrder::kByText, lines);

  for (bool fold : {false, true}) {
    auto key_of = [fold](const std::string& line) {
      const std::string key = KeyOfLine(line);
      return fold && !master::IsMarkerLine(key) ? FoldedText(key) : key;
    };
    // The survivor each group must have: greatest exact key, then number.
    std::map<std::string, std::string> survivor;
    for (const std::string& line : lines) {
      std::string& best = survivor[key_of(line)];
      if (best.empty() || std::make_pair(KeyOfLine(line), line.substr(0, 5)) >
                              std::make_pair(KeyOfLine(best), best.substr(0, 5))) {
        best = line;
      }
    }
    std::map<std::string, int> runs_of_key;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
      const std::string key = key_of(sorted[i]);
      if (i == 0 || key_of(sorted[i - 1]) != key) ++runs_of_key[key];
      if (i + 1 == sorted.size() || key_of(sorted[i + 1]) != key) {
        EXPECT_EQ(sorted[i], survivor[key]) << "fold " << fold;
      }
    }
    for (const auto& [key, count] : runs_of_key) {
      EXPECT_EQ(count, 1) << "group split, fold " << fold << ": " << ::testing::PrintToString(key);
    }
  }
}

TEST(ZelmsortOrder, PrefixesAreBigEndianAndZeroPadded) {
  EXPECT_EQ(zelmsort::OrderPrefix(text::SortOrder::kByText, "10001 ab"), 0x4142000000000000u);
  EXPECT_EQ(zelmsort::OrderPrefix(text::SortOrder::kByText, "10001 abcdefghij"), 0x4142434445464748u);
  EXPECT_EQ(zelmsort::OrderPrefix(text::SortOrder::kByText, "10001 " + Bytes({0x87})), 0x8000000000000000u);
  EXPECT_EQ(zelmsort::OrderPrefix(text::SortOrder::kByText, "10001"), 0u);
  EXPECT_EQ(zelmsort::OrderPrefix(text::SortOrder::kByNumber, "10001 ab"), 0x3130303031206162u);
  EXPECT_EQ(zelmsort::OrderPrefix(text::SortOrder::kByNumber, "a"), 0x6100000000000000u);
}

TEST(ZelmsortOrder, BlockHoldsLinesAndRecordsWithinTheBudget) {
  zelmsort::RunBlock block;
  const std::string line(8, 'x');
  const std::size_t budget = 10 * (line.size() + sizeof(zelmsort::LineRecord)) + 20;
  zelmsort::PrepareBlock(block, budget);
  std::size_t held = 0;
  while (zelmsort::AddLineToBlock(block, text::SortOrder::kByText, line)) ++held;
  EXPECT_EQ(held, 10u);
  EXPECT_LE(block.line_bytes + block.record_count * sizeof(zelmsort::LineRecord), budget);
  // Too large for the whole block: the caller must hold it alone.
  zelmsort::ClearBlock(block);
  EXPECT_FALSE(zelmsort::AddLineToBlock(block, text::SortOrder::kByText, std::string(budget, 'y')));
  EXPECT_TRUE(zelmsort::AddLineToBlock(block, text::SortOrder::kByText, ""));
}

}  // namespace
