// Case folding of UTF-8 lines, the per-line choice between it and the
// code-page-437 table, and the generated table checked against the
// CaseFolding.txt it was made from.

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "tests/support/utf8.h"
#include "text/line.h"
#include "text/unicode_fold.h"

namespace {

std::string Key(std::string_view line) {
  std::string folded;
  text::FoldLineKey(line, folded);
  return folded;
}

std::string Utf8Key(std::string_view line) {
  std::string folded;
  text::FoldUtf8Line(line, folded);
  return folded;
}

// The line folded byte by byte by the code-page-437 table.
std::string CodePageKey(std::string_view line) {
  std::string folded;
  for (char c : line) folded += static_cast<char>(text::FoldByte(static_cast<unsigned char>(c)));
  return folded;
}

using testing_support::Utf8;

std::string Repeat(std::string_view s, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += s;
  return out;
}

TEST(TextUnicodeFold, CaseVariantsMergeAndDistinctLettersStayApart) {
  struct Case {
    std::string_view a, b;
    bool same;
  };
  const Case cases[] = {
      {"Ávila", "ávila", true},
      {"MÜNCHEN", "münchen", true},
      {"ÈRE", "ère", true},
      {"Ёлка", "ёЛКА", true},
      {"ΟΔΟΣ", "οδος", true},  // final sigma
      {"ΟΔΟΣ", "οδοσ", true},
      {"Ά", "ά", true},
      {"\u212Aelvin", "kelvin", true},  // Kelvin sign
      {"\u212Aelvin", "KELVIN", true},
      {"\u1E9E", "ß", true},  // capital sharp s, status S
      {"STRA\u1E9EE", "straße", true},
      {"\u00B5", "\u03BC", true},  // micro sign and Greek mu
      {"\u017F", "S", true},       // long s, status C
      {"\u01C4", "\u01C5", true},  // DZ caron, its title case and its small letter
      {"\u01C5", "\u01C6", true},
      {"ՀԱՅԱՍՏԱՆ", "Հայաստան", true},  // Armenian
      {"\u1CA1\u1C90\u1CA5\u1C90\u1CA0\u1C97\u1C95\u1C94\u1C9A\u1C9D", "საქართველო", true},
      {"\u10A0", "\u2D00", true},           // Georgian Asomtavruli and Nuskhuri
      {"ᏣᎳᎩ", "\uABB3\uAB83\uAB79", true},  // Cherokee
      {"\u13F0", "\u13F8", true},
      {"\U00010400", "\U00010428", true},  // Deseret, four bytes each
      {"\U0001E900", "\U0001E922", true},  // Adlam
      {"Straße", "STRASSE", false},        // ß to ss is full folding only
      {"ß", "ss", false},
      {"\u0130", "i", false},  // dotted capital I folds to i only by the Turkic rule
      {"\u0130", "I", false},
      {"\u0131", "I", false},
      {"\u0131", "i", false},
      {"\u0587", "ԵՒ", false},  // Armenian ligature ech yiwn: full folding only
      {"Ávila", "Úvila", false},
      {"Bär", "Bår", false},
      {"Ёж", "Кж", false},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(text::IsWellFormedUtf8(c.a)) << c.a;
    ASSERT_TRUE(text::IsWellFormedUtf8(c.b)) << c.b;
    EXPECT_EQ(Key(c.a) == Key(c.b), c.same) << c.a << " / " << c.b;
  }
}

TEST(TextUnicodeFold, LettersThatCodePage437WouldMergeStayApart) {
  // Each of the eight code-page-437 pairs, read as the second byte of a
  // two-byte Latin letter, turns it into another letter.
  struct Case {
    std::string_view a, b;
  };
  const Case cases[] = {
      {"Äx", "Îx"}, {"Áx", "Úx"}, {"Ôx", "Ùx"}, {"Æx", "Ïx"},
      {"Ñx", "Òx"}, {"Âx", "Ðx"}, {"äx", "åx"}, {"Çx", "Àx"},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(CodePageKey(c.a), CodePageKey(c.b)) << "not a pair the table merges: " << c.a;
    EXPECT_NE(Key(c.a), Key(c.b)) << c.a << " / " << c.b;
  }
}

TEST(TextUnicodeFold, FoldUtf8LineFoldsThenRaisesAscii) {
  struct Case {
    std::string folded_from, folded;
  };
  const Case cases[] = {
      {"", ""},
      {"abc xyz {}~ 09", "ABC XYZ {}~ 09"},
      {"MÜNCHEN münchen", "MüNCHEN MüNCHEN"},
      {"ΟΔΟΣ οδος", "οδοσ οδοσ"},
      {"\u212A", "K"},  // three bytes to one
      {"\u0130stanbul", "\u0130STANBUL"},
      {"\u023A", "\u2C65"},  // two bytes to three
      {Repeat("\u023A", 41), Repeat("\u2C65", 41)},
      {Repeat("\u212A", 50), Repeat("K", 50)},
      {"\U0001F600 smile", "\U0001F600 SMILE"},
      {"\U00010400", "\U00010428"},
      {"ꭰ", "Ꭰ"},  // Cherokee folds to its capitals
      {std::string("nul\0É", 6), std::string("NUL\0é", 6)},
  };
  std::string folded = "left over from a longer line than any of these";
  for (const Case& c : cases) {
    text::FoldUtf8Line(c.folded_from, folded);
    EXPECT_EQ(folded, c.folded) << c.folded_from;
    text::FoldLineKey(c.folded_from, folded);
    EXPECT_EQ(folded, c.folded) << c.folded_from;
  }
}

TEST(TextUnicodeFold, WellFormedness) {
  struct Case {
    std::string_view bytes;
    bool well_formed;
  };
  const Case cases[] = {
      {"", true},
      {"plain", true},
      {"\xC2\x80", true},          // U+0080
      {"\xDF\xBF", true},          // U+07FF
      {"\xE0\xA0\x80", true},      // U+0800
      {"\xED\x9F\xBF", true},      // U+D7FF
      {"\xEE\x80\x80", true},      // U+E000
      {"\xEF\xBF\xBF", true},      // U+FFFF
      {"\xF0\x90\x80\x80", true},  // U+10000
      {"\xF0\x9F\x98\x80", true},  // an emoji
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF
      {"\xC0\x80", false},         // overlong NUL
      {"\xC0\xAF", false},         // overlong /
      {"\xC1\xBF", false},
      {"\xE0\x80\x80", false},  // overlong in three bytes
      {"\xE0\x9F\xBF", false},
      {"\xF0\x80\x80\x80", false},  // overlong in four bytes
      {"\xF0\x8F\xBF\xBF", false},
      {"\xED\xA0\x80", false},  // surrogates
      {"\xED\xBF\xBF", false},
      {"\xED\xA0\xBD\xED\xB8\x80", false},  // a surrogate pair spelt out
      {"\xF4\x90\x80\x80", false},          // past U+10FFFF
      {"\xF5\x80\x80\x80", false},
      {"\xF8\x88\x80\x80\x80", false},
      {"\xFE", false},
      {"\xFF", false},
      {"\x80", false},  // stray continuation bytes
      {"\xBF", false},
      {"\xC3\xA9\x80", false},
      {"\xC3", false},  // cut short
      {"\xE2\x82", false},
      {"\xF0\x9F\x98", false},
      {"\xE2\x82\x41", false},  // cut short by an ASCII byte
      {"\xC3\xC3\xA9", false},
  };
  // Each case alone and inside ASCII, so that it falls on either side of the
  // eight-byte steps over ASCII.
  const std::string_view prefixes[] = {"",         "a",         "abcdefg",
                                       "abcdefgh", "abcdefghi", "abcdefghijklmnopq"};
  const std::string_view suffixes[] = {"", "z", "zyxwvutsrq"};
  for (const Case& c : cases) {
    for (std::string_view prefix : prefixes) {
      for (std::string_view suffix : suffixes) {
        const std::string line = std::string(prefix) + std::string(c.bytes) + std::string(suffix);
        EXPECT_EQ(text::IsWellFormedUtf8(line), c.well_formed)
            << "[" << prefix << "] " << testing::PrintToString(c.bytes) << " [" << suffix << "]";
      }
    }
  }
  // A sequence cut short by the end of the line, where the bytes that would
  // complete it lie just past the end in the same buffer.
  const std::string_view whole[] = {"\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
                                    "abcdefgh\xF0\x9F\x98\x80"};
  for (std::string_view sequence : whole) {
    ASSERT_TRUE(text::IsWellFormedUtf8(sequence));
    const std::size_t lead = sequence.find_first_of("\xC3\xE2\xF0");
    for (std::size_t cut = lead + 1; cut < sequence.size(); ++cut) {
      const std::string_view line = sequence.substr(0, cut);
      EXPECT_FALSE(text::IsWellFormedUtf8(line)) << testing::PrintToString(line);
      EXPECT_EQ(Key(line), CodePageKey(line)) << testing::PrintToString(line);
    }
  }
}

TEST(TextUnicodeFold, EveryScalarValueIsWellFormedAndNoSurrogateIs) {
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    if (text::IsWellFormedUtf8(Utf8(c)) == surrogate) {
      ADD_FAILURE() << "U+" << std::hex << static_cast<unsigned>(c);
    }
  }
}

TEST(TextUnicodeFold, LineKeyFoldsByCodePage437UnlessTheLineIsUtf8) {
  // Pure ASCII, by the table (which raises a to z and nothing else).
  std::string ascii;
  for (int c = 0; c < 0x80; ++c) ascii += static_cast<char>(c);
  EXPECT_EQ(Key(ascii), CodePageKey(ascii));
  EXPECT_EQ(Key("abcdefghijklmnopqrstuvwxyz"), "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
  EXPECT_EQ(Key("`az{@AZ["), "`AZ{@AZ[");

  // Every pair of the code-page-437 table merges in a line it makes
  // ill-formed UTF-8, and folds exactly by the table.
  const unsigned char pairs[][2] = {{0x84, 0x8E}, {0x81, 0x9A}, {0x94, 0x99}, {0x86, 0x8F},
                                    {0x91, 0x92}, {0x82, 0x90}, {0xA4, 0xA5}, {0x87, 0x80}};
  for (const auto& pair : pairs) {
    const std::string lower = std::string("b") + static_cast<char>(pair[0]) + "r";
    const std::string upper = std::string("B") + static_cast<char>(pair[1]) + "R";
    ASSERT_FALSE(text::IsWellFormedUtf8(lower));
    EXPECT_EQ(Key(lower), Key(upper)) << int(pair[0]);
    EXPECT_EQ(Key(lower), CodePageKey(lower)) << int(pair[0]);
  }

  // A line with one ill-formed sequence folds by the table as a whole, the
  // well-formed letters before the bad byte included.
  const std::string_view mixed[] = {
      "\xC3\x89\x84",                                              // É, then a stray byte
      "\xC3\x80\x84",                                              // À, then a stray byte
      "M\xC3\x9CNCHEN \x84",                                       // MÜNCHEN and CP437 ä
      "\x84 M\xC3\x9CNCHEN",                                       // the bad byte first
      "abcdefgh\xC3\x89\xC0\xAF",                                  // É, then an overlong /
      "\xC3\x89\xED\xA0\x80",                                      // É, then a surrogate
      "\xD0\x81\xD0\x9B\xD0\x9A\xD0\x90 \xE2\x82",                 // ЁЛКА, then a cut sequence
      "\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xC3\x89\xF4\x90\x80\x80",  // past U+10FFFF
  };
  for (std::string_view line : mixed) {
    EXPECT_EQ(Key(line), CodePageKey(line)) << testing::PrintToString(line);
    EXPECT_EQ(Utf8Key(line), CodePageKey(line)) << testing::PrintToString(line);
  }
  EXPECT_NE(Key("M\xC3\x9CNCHEN \x84"), Key("m\xC3\xBCnchen \x84"));

  // Well-formed UTF-8 folds by Unicode: É is not left as the table leaves it.
  EXPECT_EQ(Key("caf\xC3\x89"), "CAF\xC3\xA9");
  EXPECT_EQ(CodePageKey("caf\xC3\x89"), "CAF\xC3\x89");
}

// The quick judgement never calls apart two lines whose folds are the same,
// and finds the pairs that differ before any high byte.
TEST(TextUnicodeFold, FoldsDifferBeforeHighBytesOnlyWhenTheFoldsDiffer) {
  struct Case {
    std::string_view a, b;
    bool apart;  // what the bytes before the first high byte tell
  };
  const Case cases[] = {
      {"", "", false},
      {"abc", "ABC", false},  // the same once folded
      {"abc", "abd", true},
      {"ab", "abc", true},  // ASCII, one a prefix of the other
      {"ab", "", true},
      {"ab", "ab\xC3\xA9", true},         // an ASCII line and a longer one
      {"x\xC3\xA9", "y\xC3\xA9", true},   // apart before the high bytes
      {"x\xC3\xA9", "X\xC3\x89", false},  // é and É: only the folds can tell
      {"x\xC3\xA9", "x\xC3\xAA", false},
      {"\xE2\x84\xAA", "k", false},  // the Kelvin sign folds to K, one byte
      {"\u212Aelvin", "KELVIN", false},
      {"a\x82", "A\x82", false},  // code page 437
      {"a\x82", "b\x82", true},
      {std::string_view("a\0b", 3), std::string_view("A\0B", 3), false},
      {std::string_view("a\0b", 3), std::string_view("a\0c", 3), true},
      // Past a word of eight bytes, and a high byte in the second word.
      {"the quick brown fox", "THE QUICK BROWN FOX", false},
      {"the quick brown fox", "the quick brown fix", true},
      {"the quick brown fox", "the quick brown fox!", true},
      {"abcdefgh\xC3\xA9", "ABCDEFGH\xC3\x89", false},
      {"abcdefghij\xC3\xA9", "abcdefghik\xC3\xA9", true},
      {"abcdefgh\xC3\xA9ij", "abcdefgh\xC3\xA9ik", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + std::string(c.b));
    EXPECT_EQ(text::FoldsDifferBeforeHighBytes(c.a, c.b), c.apart);
    EXPECT_EQ(text::FoldsDifferBeforeHighBytes(c.b, c.a), c.apart);
    if (c.apart) {
      EXPECT_NE(Key(c.a), Key(c.b));
    }
  }
}

// The shape of a fold told without folding, and the folds that keep every
// byte in place taken in pieces, against the whole fold: two-byte letters
// (their table), three- and four-byte ones, letters whose folds are
// shorter (the Kelvin sign, long s) or longer, ill-formed lines.
TEST(TextUnicodeFold, ShapeAndPiecesOfAFoldAgreeWithTheWholeFold) {
  using text::FoldShape;
  struct Case {
    std::string line;
    FoldShape shape;
  };
  const Case cases[] = {
      {"caf\u00C9 M\u00DCDE", FoldShape::kUtf8InPlace},
      {"\u00C9t\u00E9 \u0416\u0443\u043A \u03A3\u03B7\u03BC", FoldShape::kUtf8InPlace},
      {"x\u10A0\u13F0 \U00010400\U0001E900 end", FoldShape::kUtf8InPlace},
      {"\u00E9\u20AC\u2603", FoldShape::kUtf8InPlace},  // nothing to fold, still in place
      {"\u212Aelvin", FoldShape::kUtf8},                // three bytes to one
      {"lon\u017F", FoldShape::kUtf8},                  // two bytes to one
      {"\u023A wide", FoldShape::kUtf8},                // two bytes to three
      {"\u00C9t\u00E9 \u212A", FoldShape::kUtf8},
      {"caf\x82 \x84", FoldShape::kByTable},  // code page 437
      {"\u00C9t\u00E9 \xC3", FoldShape::kByTable},
      {"\xED\xA0\x80 surrogate", FoldShape::kByTable},
      // Cut short as the sixteenth byte from the first high one.
      {"ab \u00E9 0123456789 x\xC3", FoldShape::kByTable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    std::size_t high = 0;
    while (static_cast<unsigned char>(c.line[high]) < 0x80) ++high;
    EXPECT_EQ(text::FoldShapeOf(c.line, high), c.shape);
    if (c.shape == FoldShape::kUtf8) continue;
    const std::string whole = Key(c.line);
    ASSERT_EQ(whole.size(), c.line.size());
    for (std::size_t from = 0; from < c.line.size(); ++from) {
      for (std::size_t count = 0; from + count <= c.line.size() && count <= 9; ++count) {
        std::string piece(count, '-');
        text::FoldInPlace(c.line, c.shape, from, count, piece.data());
        EXPECT_EQ(piece, whole.substr(from, count)) << from << " " << count;
      }
    }
  }
}

TEST(TextUnicodeFold, LineKeyReusesItsBuffer) {
  std::string folded;
  folded.reserve(256);
  const char* const buffer = folded.data();
  const std::string lines[] = {
      "The quick brown fox jumps over the lazy dog, 60 bytes long!",
      "Съешь же ещё этих мягких французских булок",
      Repeat("\u023A", 80),  // grows by half
      "Caf\xC3\xA9 \x84 code page 437",
      "",
  };
  for (const std::string& line : lines) {
    text::FoldLineKey(line, folded);
    EXPECT_EQ(folded.data(), buffer) << line;
    text::FoldUtf8Line(line, folded);
    EXPECT_EQ(folded.data(), buffer) << line;
  }
  text::FoldLineKey("abc", folded);
  EXPECT_EQ(folded, "ABC");
}

TEST(TextUnicodeFold, TableMatchesCaseFoldingTxt) {
  std::ifstream file(ZELM_CASE_FOLDING_FILE);
  ASSERT_TRUE(file) << "cannot read " << ZELM_CASE_FOLDING_FILE;

  std::string header;
  std::getline(file, header);
  EXPECT_EQ(header, "# CaseFolding-" + std::string(text::UnicodeVersion()) + ".txt");

  std::map<char32_t, char32_t> simple;  // the C and S rows
  std::set<char32_t> full_or_turkic;    // code points of the F and T rows
  for (std::string line; std::getline(file, line);) {
    line = line.substr(0, line.find('#'));
    std::istringstream row(line);
    std::string code, status, mapping;
    if (!std::getline(row, code, ';') || !std::getline(row, status, ';') ||
        !std::getline(row, mapping, ';')) {
      continue;
    }
    const char32_t from = static_cast<char32_t>(std::stoul(code, nullptr, 16));
    if (status == " C" || status == " S") {
      simple[from] = static_cast<char32_t>(std::stoul(mapping, nullptr, 16));
    } else {
      ASSERT_TRUE(status == " F" || status == " T") << line;
      full_or_turkic.insert(from);
    }
  }
  ASSERT_FALSE(simple.empty());
  ASSERT_FALSE(full_or_turkic.empty());

  for (const auto& [from, to] : simple) {
    EXPECT_EQ(text::SimpleFold(from), to) << std::hex << "U+" << static_cast<unsigned>(from);
    // Through the line fold too: decoding, the table and encoding again.
    const char32_t raised = to >= 'a' && to <= 'z' ? to - 0x20 : to;
    EXPECT_EQ(Utf8Key(Utf8(from)), Utf8(raised)) << std::hex << "U+" << static_cast<unsigned>(from);
  }
  // Every other code point stays as it is, those with only full or Turkic
  // foldings (ß, İ) among them, and so does any value past the code space.
  for (char32_t c = 0; c <= 0x10FFFF; ++c) {
    if (simple.count(c) == 0 && text::SimpleFold(c) != c) {
      ADD_FAILURE() << std::hex << "U+" << static_cast<unsigned>(c)
                    << (full_or_turkic.count(c) ? " (full or Turkic only)" : "") << " folds to U+"
                    << static_cast<unsigned>(text::SimpleFold(c));
    }
  }
  for (char32_t c : {char32_t{0x110000}, char32_t{0x7FFFFFFF}, char32_t{0xFFFFFFFF}}) {
    EXPECT_EQ(text::SimpleFold(c), c);
  }
}

}  // namespace
