// The two orders of zelmsort, as the in-memory sorts (of the whole input
// and of a run block) and the merge apply them, against tables and against a plain reference built
// on the deletion's own fold, text::FoldLineKey.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "master/master_format.h"
#include "platform/file.h"
#include "tests/support/reference_order.h"
#include "tests/support/temp_dir.h"
#include "text/line.h"
#include "zelmsort/budget.h"
#include "zelmsort/by_runs.h"
#include "zelmsort/held_lines.h"
#include "zelmsort/in_memory.h"
#include "zelmsort/sort_order.h"

namespace {

using testing_support::FoldedText;
using testing_support::KeyOfLine;
using testing_support::ReferenceBefore;
using zelmsort::SortOrder;
using Lines = std::vector<std::string>;

Lines LinesInOrder(const zelmsort::HeldLines& held) {
  Lines sorted;
  for (const zelmsort::LineRecord& record : held.records) {
    sorted.emplace_back(zelmsort::LineOf(held, record));
  }
  return sorted;
}

// Sorts through a run block, the way zelmsort sorts the lines of each run:
// copied in, each folded key right behind its line. With threads, parts of
// every size down to one record go each to a thread, and the block keeps
// room for their merge.
Lines SortedByBlock(zelmsort::SortOrder order, const Lines& lines, unsigned threads = 0) {
  zelmsort::RunBlock block;
  zelmsort::PrepareBlock(block, 1 << 20, threads > 0);
  for (const std::string& line : lines) {
    EXPECT_TRUE(zelmsort::AddLineToBlock(block, order, line));
  }
  zelmsort::HeldLines held = zelmsort::BlockLines(block, order);
  if (threads == 0) {
    zelmsort::SortLines(held);
  } else {
    zelmsort::SortLines(held, threads, 1);
  }
  return LinesInOrder(held);
}

// Sorts the way zelmsort sorts an input that fits in memory: read whole,
// its lines indexed where they lie, the folded keys apart. With threads,
// indexed, sorted and written on as many, the lines cut into buckets down
// to a line a thread.
Lines SortedWhole(const zelmsort::Ordering& order, const Lines& lines, unsigned threads = 0,
                  bool* placed_by_number = nullptr) {
  testing_support::TempDir dir;
  const std::string path = dir.path + "/lines";
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  testing_support::WriteFileBytes(path, text);
  zelmsort::SortJob job;
  job.path = path;
  job.order = order;
  job.budget = 1 << 22;
  job.input_size = text.size();
  job.threads = std::max(threads, 1u);
  job.least_per_thread = 1;
  EXPECT_EQ(platform::OpenForReading(path, job.input), 0);
  zelmsort::WholeInput input;
  EXPECT_TRUE(zelmsort::ReadWholeInput(job, input));
  EXPECT_EQ(input.count, lines.size());
  if (threads == 0) {
    zelmsort::HeldLines held = zelmsort::WholeLines(input);
    held.space = &input.folded;
    zelmsort::SortLines(held);
    return LinesInOrder(held);
  }
  if (placed_by_number != nullptr) *placed_by_number = input.in_order;
  zelmsort::SortWholeInput(input);
  const Lines sorted = LinesInOrder(zelmsort::WholeLines(input));
  // Written as the sort writes it, by parts at their places.
  platform::Fd out;
  EXPECT_EQ(platform::CreateNew(dir.path + "/sorted", 0600, out), 0);
  EXPECT_EQ(zelmsort::WriteWholeInput(input, text::LineRule::kDos, out), 0);
  std::string written;
  for (const std::string& line : sorted) written += line + "\r\n";
  EXPECT_TRUE(testing_support::ReadFileBytes(dir.path + "/sorted") == written);
  return sorted;
}

int Sign(int value) { return (value > 0) - (value < 0); }

// A line as the merge holds it, its key folded once if it folds as UTF-8.
struct HeldLine {
  std::string folded;
  zelmsort::SortLine line;
  HeldLine(zelmsort::SortOrder order, std::string_view text) : line{text} {
    if (order == zelmsort::SortOrder::kByText &&
        zelmsort::FoldKeyAhead(zelmsort::KeyOf(text), folded)) {
      line.folded = folded;
    }
  }
};

std::uint64_t Prefix(zelmsort::SortOrder order, std::string_view text) {
  const HeldLine held(order, text);
  return zelmsort::OrderPrefix(order, held.line);
}

// The comparison the merge makes, with the prefixes it computes per line.
int CompareLines(zelmsort::SortOrder order, std::string_view a, std::string_view b) {
  const HeldLine held_a(order, a), held_b(order, b);
  return zelmsort::CompareLines(order, held_a.line, zelmsort::OrderPrefix(order, held_a.line),
                                held_b.line, zelmsort::OrderPrefix(order, held_b.line));
}

std::string Bytes(std::initializer_list<int> bytes) {
  std::string text;
  for (int byte : bytes) text.push_back(static_cast<char>(byte));
  return text;
}

struct OrderCase {
  const char* what;
  zelmsort::SortOrder order;
  Lines input;
  Lines sorted;
};

// Names the case in test listings instead of dumping its bytes.
void PrintTo(const OrderCase& c, std::ostream* out) { *out << c.what; }

class ZelmsortOrderTable : public ::testing::TestWithParam<OrderCase> {};

TEST_P(ZelmsortOrderTable, BothWaysOfHoldingLinesGiveTheTableOrder) {
  const OrderCase& c = GetParam();
  EXPECT_EQ(SortedByBlock(c.order, c.input), c.sorted);
  EXPECT_EQ(SortedWhole(c.order, c.input), c.sorted);
  Lines reversed(c.input.rbegin(), c.input.rend());
  EXPECT_EQ(SortedByBlock(c.order, reversed), c.sorted);
  EXPECT_EQ(SortedWhole(c.order, reversed), c.sorted);
}

const OrderCase kOrderCases[] = {
    {"case groups: exact twins adjacent, highest number last in each",
     zelmsort::SortOrder::kByText,
     {"10001 abc", "10002 ABC", "10003 abc", "10004 Abc", "10005 abd", "10006 ABB", "10007 ABC"},
     {"10006 ABB", "10002 ABC", "10007 ABC", "10004 Abc", "10001 abc", "10003 abc", "10005 abd"}},
    {"the key decides before the number",
     zelmsort::SortOrder::kByText,
     {"10001 b", "10002 a", "10003 B", "10004 A"},
     {"10004 A", "10002 a", "10003 B", "10001 b"}},
    {"empty keys and lines of six bytes or fewer",
     zelmsort::SortOrder::kByText,
     {"10002  ", "10003 ", "10001", "1", "", "10002 ", "10001 !", "1000"},
     {"", "1", "1000", "10001", "10002 ", "10003 ", "10002  ", "10001 !"}},
    {"a NUL at the end of a short key is data, not padding",
     zelmsort::SortOrder::kByText,
     {std::string("10001 ab\0", 9), "10002 AB", "10003 ab", std::string("10004 AB\0", 9)},
     {"10002 AB", "10003 ab", std::string("10004 AB\0", 9), std::string("10001 ab\0", 9)}},
    {"keys past 8 bytes: folded bytes after the prefix decide before raw ones",
     zelmsort::SortOrder::kByText,
     {"10001 abcdefghiZ", "10002 ABCDEFGHIa", "10003 abcdefghijK", "10004 ABCDEFGHIJk",
      "10005 abcdefgh", std::string("10006 abcdefgh\0x", 16), "10007 abcdefghij"},
     {"10005 abcdefgh", std::string("10006 abcdefgh\0x", 16), "10002 ABCDEFGHIa",
      "10007 abcdefghij", "10004 ABCDEFGHIJk", "10003 abcdefghijK", "10001 abcdefghiZ"}},
    {"long equal keys keep number order",
     zelmsort::SortOrder::kByText,
     {"10003 the same long line of text", "10001 the same long line of text",
      "10002 the same long line of text"},
     {"10001 the same long line of text", "10002 the same long line of text",
      "10003 the same long line of text"}},
    {"cp437: 0x84 folds to 0x8E and sorts after the unfolded 0x85",
     zelmsort::SortOrder::kByText,
     {"10001 " + Bytes({0x84, 'b'}), "10002 " + Bytes({0x8E, 'a'}), "10003 " + Bytes({0x85, 'z'}),
      "10004 " + Bytes({0x84, 'a'})},
     {"10003 " + Bytes({0x85, 'z'}), "10004 " + Bytes({0x84, 'a'}), "10002 " + Bytes({0x8E, 'a'}),
      "10001 " + Bytes({0x84, 'b'})}},
    {"UTF-8: capitals fold to their small letters, bystanders that stand between raw stay out",
     zelmsort::SortOrder::kByText,
     {"10001 m\u00FCnchen", "10002 M\u00DCNCHEN", "10003 MZ", "10004 Nord", "10005 mx",
      "10006 m\u00E9"},
     {"10005 mx", "10003 MZ", "10006 m\u00E9", "10002 M\u00DCNCHEN", "10001 m\u00FCnchen",
      "10004 Nord"}},
    {"UTF-8: letters that code page 437 would merge stay apart",
     zelmsort::SortOrder::kByText,
     {"10001 \u00DAvila", "10002 \u00E9vila", "10003 \u00C1vila", "10004 \u00E1vila",
      "10005 B\u00E5r", "10006 B\u00E4r", "10007 B\u00C4R", "10008 \u0401\u0436",
      "10009 \u041A\u0436", "10010 \u0451\u0436"},
     {"10007 B\u00C4R", "10006 B\u00E4r", "10005 B\u00E5r", "10003 \u00C1vila", "10004 \u00E1vila",
      "10002 \u00E9vila", "10001 \u00DAvila", "10009 \u041A\u0436", "10008 \u0401\u0436",
      "10010 \u0451\u0436"}},
    {"UTF-8: Greek with final sigma, Cyrillic, the Kelvin sign with K and k",
     zelmsort::SortOrder::kByText,
     {"10001 \u03BF\u03B4\u03BF\u03C2", "10002 \u03BF\u03B4\u03BF\u03C1",
      "10003 \u039F\u0394\u039F\u03A3", "10004 \u212A", "10005 k", "10006 L", "10007 J", "10008 K",
      "10009 \u0401\u043B\u043A\u0430", "10010 \u0451\u041B\u041A\u0410"},
     {"10007 J", "10008 K", "10005 k", "10004 \u212A", "10006 L", "10002 \u03BF\u03B4\u03BF\u03C1",
      "10003 \u039F\u0394\u039F\u03A3", "10001 \u03BF\u03B4\u03BF\u03C2",
      "10009 \u0401\u043B\u043A\u0430", "10010 \u0451\u041B\u041A\u0410"}},
    {"UTF-8: simple folding only: sharp s is not ss, dotted I is not i",
     zelmsort::SortOrder::kByText,
     {"10001 Stra\u00DFe", "10002 STRASSE", "10003 strassf", "10004 STRA\u1E9EE", "10005 \u0130",
      "10006 i", "10007 J", "10008 I"},
     {"10008 I", "10006 i", "10007 J", "10002 STRASSE", "10003 strassf", "10004 STRA\u1E9EE",
      "10001 Stra\u00DFe", "10005 \u0130"}},
    {"ill-formed UTF-8 (overlong, surrogate, a stray byte) folds the whole line by code page 437",
     zelmsort::SortOrder::kByText,
     {"10001 " + Bytes({0xC3, 0xA5, 0xC0, 0xAF}), "10002 " + Bytes({0xC3, 0xA4, 0xC0, 0xAF}),
      "10003 " + Bytes({0xC3, 0xA4, 0xC0, 0xB0}), "10004 " + Bytes({0xC3, 0xA4, 'x', 0x84}),
      "10005 " + Bytes({0xC3, 0xA5, 'x', 0x8E}), "10006 " + Bytes({0xC3, 0xA4, 'y'}),
      "10007 " + Bytes({0xC3, 0xA4, 0xED, 0xA0, 0x80}),
      "10008 " + Bytes({0xC3, 0xA5, 0xED, 0xA0, 0x80})},
     {"10006 " + Bytes({0xC3, 0xA4, 'y'}), "10004 " + Bytes({0xC3, 0xA4, 'x', 0x84}),
      "10005 " + Bytes({0xC3, 0xA5, 'x', 0x8E}), "10002 " + Bytes({0xC3, 0xA4, 0xC0, 0xAF}),
      "10001 " + Bytes({0xC3, 0xA5, 0xC0, 0xAF}), "10003 " + Bytes({0xC3, 0xA4, 0xC0, 0xB0}),
      "10007 " + Bytes({0xC3, 0xA4, 0xED, 0xA0, 0x80}),
      "10008 " + Bytes({0xC3, 0xA5, 0xED, 0xA0, 0x80})}},
    {"UTF-8 keys longer than a word, tied deep into the folded bytes",
     zelmsort::SortOrder::kByText,
     {"10001 \u00E9t\u00E9 \u00E0 Z\u00FCrich, l'\u00E9t\u00E9 b",
      "10002 \u00C9T\u00C9 \u00C0 Z\u00DCRICH, L'\u00C9T\u00C9 A",
      "10003 \u00E9t\u00E9 \u00E0 z\u00FCrich, l'\u00E9t\u00E9 a",
      "10004 \u00C9T\u00C9 \u00C0 Z\u00DCRICH, L'\u00C9T\u00C9 B"},
     {"10002 \u00C9T\u00C9 \u00C0 Z\u00DCRICH, L'\u00C9T\u00C9 A",
      "10003 \u00E9t\u00E9 \u00E0 z\u00FCrich, l'\u00E9t\u00E9 a",
      "10004 \u00C9T\u00C9 \u00C0 Z\u00DCRICH, L'\u00C9T\u00C9 B",
      "10001 \u00E9t\u00E9 \u00E0 Z\u00FCrich, l'\u00E9t\u00E9 b"}},
    {"by number a UTF-8 line is only bytes",
     zelmsort::SortOrder::kByNumber,
     {"10002 \u00DC", "10001 \u00FC", "10001 \u00DC"},
     {"10001 \u00DC", "10001 \u00FC", "10002 \u00DC"}},
    {"whole lines: number order, unsigned bytes, shorter first",
     zelmsort::SortOrder::kByNumber,
     {"10002 a", "10001 b", "10010", "1000", "", "10001 a", "10001 " + Bytes({0xFF}),
      "10001 abcdefgh", "10001 abcdefg", std::string("10001 ab\0", 9), "10001 ab"},
     {"", "1000", "10001 a", "10001 ab", std::string("10001 ab\0", 9), "10001 abcdefg",
      "10001 abcdefgh", "10001 b", "10001 " + Bytes({0xFF}), "10002 a", "10010"}},
    // A master's numbers are distinct, and dense but for deleted lines:
    // each line goes straight to its place. Any other lines are compared.
    {"dense and distinct numbers",
     zelmsort::SortOrder::kByNumber,
     {"10003 c", "10001 a", "10004 d", "10002 b", "10005 "},
     {"10001 a", "10002 b", "10003 c", "10004 d", "10005 "}},
    {"a number twice",
     zelmsort::SortOrder::kByNumber,
     {"10002 b", "10001 a", "10002 a"},
     {"10001 a", "10002 a", "10002 b"}},
    {"a gap in the numbers",
     zelmsort::SortOrder::kByNumber,
     {"10005 e", "10001 a", "10003 c"},
     {"10001 a", "10003 c", "10005 e"}},
    {"numbers spread thin",
     zelmsort::SortOrder::kByNumber,
     {"10009 i", "10001 a", "10030 z"},
     {"10001 a", "10009 i", "10030 z"}},
    {"a line without a number",
     zelmsort::SortOrder::kByNumber,
     {"10002 b", "1000x a", "10001 a"},
     {"10001 a", "10002 b", "1000x a"}},
    {"a number without its blank",
     zelmsort::SortOrder::kByNumber,
     {"10002 b", "10003", "10001 a"},
     {"10001 a", "10002 b", "10003"}},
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
    EXPECT_EQ(SortedByBlock(zelmsort::SortOrder::kByText, input), expected)
        << "letter " << letter.lower;
    EXPECT_EQ(SortedWhole(zelmsort::SortOrder::kByText, input), expected)
        << "letter " << letter.lower;
  }
}

// Random lines full of near-misses: shared stems, both cases, the folded
// cp437 letters and their capitals, NUL, 0xFF, lengths around 6 and 14;
// UTF-8 letters with their case partners (two and three bytes, final
// sigma, the Kelvin sign, sharp s), and the bytes that make a line
// ill-formed (a lone lead, an overlong form, a surrogate), so that a line
// folds one way or the other by a single token.
Lines RandomLines(std::mt19937& random, std::size_t count) {
  const Lines tokens = {
      "a",      "A",      "b",        "B",           " ",      std::string(1, '\0'),
      "\xFF",   "\x84",   "\x8E",     "\x85",        "\x87",   "\x80",
      "k",      "K",      "s",        "S",           "\u00E4", "\u00C4",
      "\u00E5", "\u00C5", "\u00FC",   "\u00DC",      "\u03C3", "\u03C2",
      "\u03A3", "\u0451", "\u0401",   "\u212A",      "\u00DF", "\u1E9E",
      "\u0130", "\xC3",   "\xC0\xAF", "\xED\xA0\x80"};
  const Lines stems = {"",
                       "1",
                       "10001",
                       "10001 ",
                       "10002 ",
                       "10001 abcdefgh",
                       "10002 ABCDEFGH",
                       "10003 abcdefg",
                       "10004 \u00C4\u00D6\u00DC\u00E4b",
                       "10005 \u00E4\u00F6\u00FC\u00C4B"};
  Lines lines;
  for (std::size_t i = 0; i < count; ++i) {
    std::string line = stems[random() % stems.size()];
    const std::size_t tail = random() % 5;
    for (std::size_t j = 0; j < tail; ++j) line += tokens[random() % tokens.size()];
    lines.push_back(line);
  }
  return lines;
}

TEST(ZelmsortOrder, CompareLinesAgreesWithTheReferenceOnEveryPair) {
  std::mt19937 random(20240601);
  const Lines lines = RandomLines(random, 400);
  for (zelmsort::SortOrder order : {zelmsort::SortOrder::kByText, zelmsort::SortOrder::kByNumber}) {
    for (const std::string& a : lines) {
      for (const std::string& b : lines) {
        const bool by_text = order == zelmsort::SortOrder::kByText;
        const int expected =
            ReferenceBefore(by_text, a, b) ? -1 : (ReferenceBefore(by_text, b, a) ? 1 : 0);
        ASSERT_EQ(Sign(CompareLines(order, a, b)), expected)
            << ::testing::PrintToString(a) << " vs " << ::testing::PrintToString(b);
      }
    }
  }
}

TEST(ZelmsortOrder, InMemorySortsMatchTheReferenceSort) {
  std::mt19937 random(7);
  for (zelmsort::SortOrder order : {zelmsort::SortOrder::kByText, zelmsort::SortOrder::kByNumber}) {
    const Lines lines = RandomLines(random, 5000);
    Lines expected = lines;
    std::sort(expected.begin(), expected.end(),
              [order](const std::string& a, const std::string& b) {
                return ReferenceBefore(order == zelmsort::SortOrder::kByText, a, b);
              });
    EXPECT_EQ(SortedByBlock(order, lines), expected);
    EXPECT_EQ(SortedWhole(order, lines), expected);
  }
}

// A master after the deletion: distinct numbers with gaps over many words
// of places, five digits and ten; a number twice (in one part or in two of
// those the threads index) or a line of another width, first or last,
// sends the lines to comparisons, and the order stays the bytes' order.
TEST(ZelmsortOrder, NumbersWithGapsSortByNumberAnyway) {
  for (const std::uint64_t first : {std::uint64_t{10001}, std::uint64_t{1000000001}}) {
    const zelmsort::Ordering order(SortOrder::kByNumber,
                                   first > 99999 ? zelmsort::kWideKeyStart : zelmsort::kKeyStart);
    std::mt19937 random(55);
    Lines master;
    for (std::uint64_t n = first; n < first + 3000; ++n) {
      if (random() % 3 != 0)
        master.push_back(std::to_string(n) + " line " + std::to_string(random() % 97));
    }
    std::shuffle(master.begin(), master.end(), random);
    std::vector<Lines> inputs = {master};
    for (const std::string& odd : {master.front(), master.back(), master[master.size() / 2],
                                   std::string("9999 short"), std::string("12345678901 wide")}) {
      inputs.push_back(master);
      inputs.back().push_back(odd);
      inputs.push_back(inputs.back());
      std::rotate(inputs.back().begin(), inputs.back().end() - 1, inputs.back().end());
    }
    for (const Lines& lines : inputs) {
      Lines expected = lines;
      std::sort(expected.begin(), expected.end());
      EXPECT_EQ(SortedWhole(order, lines), expected);
      EXPECT_EQ(SortedByBlock(SortOrder::kByNumber, lines), expected);
      // On threads a master's lines are put in their places by number.
      bool placed = false;
      EXPECT_EQ(SortedWhole(order, lines, 4, &placed), expected) << first;
      EXPECT_EQ(placed, &lines == &inputs.front()) << first;
    }
  }
}

// Buckets cut by key and sorted on threads of their own give the order of
// one thread: lines full of near-misses and twins (which share a bucket, so
// that cuts fall together), keys folded lazily in each bucket's share of the
// fold space, and buckets of one record or none.
TEST(ZelmsortOrder, SortsOnThreadsGiveTheOneThreadOrder) {
  std::mt19937 random(31);
  for (zelmsort::SortOrder order : {zelmsort::SortOrder::kByText, zelmsort::SortOrder::kByNumber}) {
    for (std::size_t count : {0u, 1u, 2u, 3u, 15u, 16u, 17u, 5000u}) {
      const Lines lines = RandomLines(random, count);
      Lines expected = lines;
      std::stable_sort(expected.begin(), expected.end(),
                       [order](const std::string& a, const std::string& b) {
                         return ReferenceBefore(order == zelmsort::SortOrder::kByText, a, b);
                       });
      const Lines one_block = SortedByBlock(order, lines, 1);
      const Lines one_whole = SortedWhole(order, lines, 1);
      EXPECT_EQ(one_block, expected) << count;
      EXPECT_EQ(one_whole, expected) << count;
      for (unsigned threads : {2u, 3u, 8u, 16u}) {
        EXPECT_EQ(SortedByBlock(order, lines, threads), one_block) << count << " on " << threads;
        EXPECT_EQ(SortedWhole(order, lines, threads), one_whole) << count << " on " << threads;
      }
    }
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
  const Lines texts = {"abc",
                       "ABC",
                       "Abc",
                       "abd",
                       "",
                       "x",
                       marker + "a.txt",
                       marker + "A.TXT",
                       marker + "b.txt",
                       "ABC ",
                       Bytes({0x84}),
                       Bytes({0x8E}),
                       "abcdefghijkl",
                       "ABCDEFGHIJKL",
                       "M\u00DCNCHEN",
                       "m\u00FCnchen",
                       "M\u00FCnchen",
                       "\u0401\u043B\u043A\u0430",
                       "\u0451\u041B\u041A\u0410",
                       "\u039F\u0394\u039F\u03A3",
                       "\u03BF\u03B4\u03BF\u03C2",
                       "\u212A",
                       "k",
                       "K",
                       "B\u00E4r",
                       "B\u00E5r",
                       "B\u00C4R",
                       "Stra\u00DFe",
                       "STRASSE",
                       "Bytes\x84\u00E4",
                       "BYTES\x8E\u00E4"};
  std::mt19937 random(99);
  Lines lines;
  for (unsigned number = master::kFirstNumber; number < master::kFirstNumber + 3000; ++number) {
    lines.push_back(std::to_string(number) + " " + texts[random() % texts.size()]);
  }
  std::shuffle(lines.begin(), lines.end(), random);
  const Lines sorted = SortedWhole(zelmsort::SortOrder::kByText, lines);
  EXPECT_EQ(SortedByBlock(zelmsort::SortOrder::kByText, lines), sorted);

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
  EXPECT_EQ(Prefix(zelmsort::SortOrder::kByText, "10001 ab"), 0x4142000000000000u);
  EXPECT_EQ(Prefix(zelmsort::SortOrder::kByText, "10001 abcdefghij"), 0x4142434445464748u);
  EXPECT_EQ(Prefix(zelmsort::SortOrder::kByText, "10001 " + Bytes({0x87})), 0x8000000000000000u);
  EXPECT_EQ(Prefix(zelmsort::SortOrder::kByText, "10001"), 0u);
  // The folded bytes of a UTF-8 key: U with diaeresis folds to its small letter.
  EXPECT_EQ(Prefix(zelmsort::SortOrder::kByText, "10001 \u00DCb"), 0xC3BC420000000000u);
  EXPECT_EQ(Prefix(zelmsort::SortOrder::kByText, "10001 \u212Ax"), 0x4B58000000000000u);
  EXPECT_EQ(Prefix(zelmsort::SortOrder::kByNumber, "10001 ab"), 0x3130303031206162u);
  EXPECT_EQ(Prefix(zelmsort::SortOrder::kByNumber, "10001 \u00DC"), 0x313030303120C39Cu);
  EXPECT_EQ(Prefix(zelmsort::SortOrder::kByNumber, "a"), 0x6100000000000000u);
}

// Where the first high byte stands decides how much of a key may be folded
// on the fly: every length around the word and block sizes, every place.
TEST(ZelmsortOrder, FirstHighByteIsFoundWhereverItStands) {
  for (std::size_t size = 0; size <= 80; ++size) {
    const std::string ascii(size, 'k');
    EXPECT_EQ(zelmsort::FirstHighByte(ascii), size) << size;
    for (std::size_t at = 0; at < size; ++at) {
      std::string key = ascii;
      key[at] = static_cast<char>(0x80 + at % 0x80);
      // A second high byte later must not count.
      if (at + 3 < size) key[at + 3] = static_cast<char>(0xFF);
      EXPECT_EQ(zelmsort::FirstHighByte(key), at) << size << " " << at;
    }
  }
}

TEST(ZelmsortOrder, BlockHoldsLinesAndRecordsWithinTheBudget) {
  zelmsort::RunBlock block;
  const std::string line(8, 'x');
  const std::size_t budget = 10 * (line.size() + sizeof(zelmsort::LineRecord)) + 20;
  zelmsort::PrepareBlock(block, budget);
  std::size_t held = 0;
  while (zelmsort::AddLineToBlock(block, zelmsort::SortOrder::kByText, line)) ++held;
  EXPECT_EQ(held, 10u);
  EXPECT_LE(block.line_bytes + block.record_count * sizeof(zelmsort::LineRecord), budget);
  // Too large for the whole block: the caller must hold it alone.
  zelmsort::ClearBlock(block);
  EXPECT_FALSE(
      zelmsort::AddLineToBlock(block, zelmsort::SortOrder::kByText, std::string(budget, 'y')));
  EXPECT_TRUE(zelmsort::AddLineToBlock(block, zelmsort::SortOrder::kByText, ""));
}

// Reads the file whole as zelmsort does, within budget.
bool ReadWhole(const std::string& path, SortOrder order, std::size_t size, std::size_t budget,
               zelmsort::WholeInput& input) {
  zelmsort::SortJob job;
  job.path = path;
  job.order = order;
  job.budget = budget;
  job.input_size = size;
  EXPECT_EQ(platform::OpenForReading(path, job.input), 0);
  return zelmsort::ReadWholeInput(job, input);
}

// Many lines, the budget checked as each is indexed; their keys pure
// ASCII or with a high byte in their first word (its fold told as they are
// read) or beyond it (room set aside for its fold).
TEST(ZelmsortOrder, WholeInputReadsAlikeRoomyAndAtTheLeastBudgetItFits) {
  testing_support::TempDir dir;
  const std::string path = dir.path + "/lines";
  std::string text;
  constexpr std::size_t kLines = 40000;
  for (std::size_t i = 0; i < kLines; ++i) {
    std::string key = "line " + std::to_string(i * 7919 % kLines) + std::string(i % 90, 'k');
    if (i % 3 == 1) key.insert(2, "\xC3\x84");
    if (i % 3 == 2) key += "\xC3\xA4";
    text += std::to_string(10001 + i) + " " + key + "\r\n";
  }
  testing_support::WriteFileBytes(path, text);
  for (SortOrder order : {SortOrder::kByText, SortOrder::kByNumber}) {
    zelmsort::WholeInput roomy;
    ASSERT_TRUE(ReadWhole(path, order, text.size(), std::size_t{1} << 26, roomy));
    ASSERT_EQ(roomy.count, kLines);
    // A record a line, and room for the folds of those not folded yet.
    std::size_t held = text.size() + roomy.count * sizeof(zelmsort::LineRecord);
    for (const zelmsort::LineRecord& record : zelmsort::WholeLines(roomy).records) {
      if (record.folded_length == zelmsort::kNotFoldedYet) {
        held += zelmsort::FoldRoom(record.length);
      }
    }
    auto tight = std::make_unique<zelmsort::WholeInput>();
    ASSERT_TRUE(ReadWhole(path, order, text.size(), held, *tight));
    ASSERT_EQ(tight->count, roomy.count);
    // Where the budget leaves room, spare records for the sort; else none.
    EXPECT_NE(roomy.spare, nullptr);
    EXPECT_EQ(tight->spare, nullptr);
    for (std::size_t i = 0; i < roomy.count; ++i) {
      const zelmsort::LineRecord& a = roomy.records[i];
      const zelmsort::LineRecord& b = tight->records[i];
      EXPECT_EQ(a.prefix, b.prefix) << i;
      EXPECT_EQ(a.offset, b.offset) << i;
      EXPECT_EQ(a.length, b.length) << i;
      ASSERT_EQ(a.folded_length, b.folded_length) << i;
      if (a.folded_length == zelmsort::kNotFoldedYet) {
        EXPECT_EQ(a.folded_offset, b.folded_offset) << i;
      } else {
        EXPECT_EQ(zelmsort::SortLineOf(zelmsort::WholeLines(roomy), a).folded,
                  zelmsort::SortLineOf(zelmsort::WholeLines(*tight), b).folded)
            << i;
      }
    }
    zelmsort::WholeInput short_of_it;
    EXPECT_FALSE(ReadWhole(path, order, text.size(), held - 1, short_of_it));
  }
}

}  // namespace
