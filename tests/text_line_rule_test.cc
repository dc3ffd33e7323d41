// The two line rules as the scanner applies them to a buffer: where the
// line ends, how much of the buffer it takes, and what a written line ends
// with.

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "text/line_rule.h"

namespace {

using text::LineRule;
using text::Scanned;

constexpr LineRule kDos = LineRule::kDos;
constexpr LineRule kLinux = LineRule::kLinux;

// A scan sees one buffer at a time, so it has three answers: a line, nothing left, or more bytes
// needed. A CR as the last byte is the hard case, since an LF may follow it: "ab\r" gives kMore
// with 2 and 2, which leaves the CR unconsumed until the next byte is known.
TEST(TextLineRule, ScanFindsTheLineEndOrAsksForMore) {
  struct Case {
    const char* what;
    LineRule rule;
    std::string text;
    // True if no text follows these bytes. It turns "ab\r" from kMore into a line: by the DOS rule
    // of length 2 with 3 consumed, by the Linux rule of length 3 with the CR as data.
    bool ends;
    Scanned scanned;
    // Bytes of the line without its end, while consumed counts the end as well: "ab\r\ncd" gives 2
    // and 4. With kMore the two are equal and cover the bytes already known to be data.
    std::size_t length;
    std::size_t consumed;
  };
  const Case cases[] = {
      {"nothing left", kDos, "", true, Scanned::kNone, 0, 0},
      {"nothing read yet", kDos, "", false, Scanned::kMore, 0, 0},
      {"CR LF", kDos, "ab\r\ncd", false, Scanned::kLine, 2, 4},
      {"lone CR", kDos, "ab\rcd", false, Scanned::kLine, 2, 3},
      {"CR CR LF: the first CR alone", kDos, "a\r\r\n", false, Scanned::kLine, 1, 2},
      {"LF is data", kDos, "a\nb\r\n", false, Scanned::kLine, 3, 5},
      {"LF CR", kDos, "a\n\rb", true, Scanned::kLine, 2, 3},
      {"CR last waits for the next byte", kDos, "ab\r", false, Scanned::kMore, 2, 2},
      {"CR last of the text", kDos, "ab\r", true, Scanned::kLine, 2, 3},
      {"no line end yet", kDos, "a\nb", false, Scanned::kMore, 3, 3},
      {"last line without an end", kDos, "a\nb", true, Scanned::kLine, 3, 3},
      {"empty line", kDos, "\r\nx", false, Scanned::kLine, 0, 2},
      {"LF", kLinux, "ab\ncd", false, Scanned::kLine, 2, 3},
      {"CR LF: the CR belongs to the end", kLinux, "ab\r\ncd", false, Scanned::kLine, 2, 4},
      {"lone CR is data", kLinux, "a\rb\n", false, Scanned::kLine, 3, 4},
      {"CR CR LF: the first CR is data", kLinux, "a\r\r\n", false, Scanned::kLine, 2, 4},
      {"Ctrl-Z is data", kLinux,
       "a\x1A"
       "b\n",
       false, Scanned::kLine, 3, 4},
      {"LF CR", kLinux, "a\n\rb", false, Scanned::kLine, 1, 2},
      {"CR last may begin CR LF", kLinux, "ab\r", false, Scanned::kMore, 2, 2},
      {"CR last of the text is data", kLinux, "ab\r", true, Scanned::kLine, 3, 3},
      {"a lone CR first", kLinux, "\r", false, Scanned::kMore, 0, 0},
      {"no line end yet", kLinux, "a\rb", false, Scanned::kMore, 3, 3},
      {"last line without an end", kLinux, "a\rb", true, Scanned::kLine, 3, 3},
      {"empty line", kLinux, "\nx", false, Scanned::kLine, 0, 1},
      {"nothing left", kLinux, "", true, Scanned::kNone, 0, 0},
  };
  for (const Case& c : cases) {
    const text::LineScan scan = text::ScanLine(c.rule, c.text, c.ends);
    EXPECT_EQ(scan.what, c.scanned) << c.what;
    EXPECT_EQ(scan.length, c.length) << c.what;
    EXPECT_EQ(scan.consumed, c.consumed) << c.what;
  }
}

TEST(TextLineRule, TextEndsAtTheFirstCtrlZByDosOnly) {
  struct Case {
    LineRule rule;
    std::string bytes;
    std::size_t size;
    bool ends;
  };
  // The size counts the bytes before the first Ctrl-Z, and ends tells whether there was one. A
  // lone Ctrl-Z and an empty piece both have size 0 and differ only in ends. By the Linux rule the
  // five bytes with two Ctrl-Z are text throughout.
  const Case cases[] = {
      {kDos,
       "ab\x1A"
       "c\x1A",
       2, true},
      {kDos, "\x1A", 0, true},
      {kDos, "abc\r\n", 5, false},
      {kDos, "", 0, false},
      {kLinux,
       "ab\x1A"
       "c\x1A",
       5, false},
  };
  for (const Case& c : cases) {
    const text::TextPart part = text::TextPartOf(c.rule, c.bytes.data(), c.bytes.size());
    EXPECT_EQ(part.size, c.size) << testing::PrintToString(c.bytes);
    EXPECT_EQ(part.ends, c.ends) << testing::PrintToString(c.bytes);
  }
}

TEST(TextLineRule, AWrittenLineReadsBackAsItself) {
  struct Case {
    LineRule rule;
    std::string line;
    std::string written;
  };
  const Case cases[] = {
      {kDos, "a", "a\r\n"},
      {kDos, "", "\r\n"},
      {kDos, "a\n", "a\n\r\n"},
      {kLinux, "a", "a\n"},
      {kLinux, "", "\n"},
      {kLinux, "a\rb", "a\rb\n"},
      // With LF alone the CR would be taken for part of the line end.
      {kLinux, "a\r", "a\r\r\n"},
  };
  for (const Case& c : cases) {
    // A line end takes at most two bytes, so one is left over. The '-' filling would show in the
    // comparison if PutLine returned a larger size than it wrote.
    std::string out(c.line.size() + 3, '-');
    const std::size_t size = text::PutLine(c.rule, c.line, out.data());
    EXPECT_EQ(out.substr(0, size), c.written) << testing::PrintToString(c.line);
    // WrittenSize must foretell what PutLine writes, so that offsets worked out from it fit the
    // bytes in the file.
    EXPECT_EQ(text::WrittenSize(c.rule, c.line), c.written.size());
    // The written bytes are the whole text here, hence true. For "a\r" by the Linux rule they are
    // "a\r\r\n", and the scan must give length 2 and consume 4.
    const text::LineScan scan = text::ScanLine(c.rule, c.written, true);
    EXPECT_EQ(c.written.substr(0, scan.length), c.line);
    // A byte left unconsumed would be read as the start of another line.
    EXPECT_EQ(scan.consumed, c.written.size());
  }
}

// What a line can carry whole by the run's rule and the DOS rule alike;
// each such text, written by the rule, reads back as that one line.
TEST(TextLineRule, OneLineHoldsNoCrNorCtrlZAndByLinuxNoLf) {
  struct Case {
    LineRule rule;
    std::string text;
    bool fits;
  };
  const Case cases[] = {
      {kDos, "", true},           {kDos, "a b.txt", true},
      {kDos, "a\nb", true},       {kDos, std::string("a\0b", 3), true},
      {kDos, "a\rb", false},      {kDos, "a\r", false},
      {kDos, "a\x1A", false},     {kLinux, "a b.txt", true},
      {kLinux, "\xFF\x80", true}, {kLinux, "a\nb", false},
      {kLinux, "a\rb", false},    {kLinux, "\x1A", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text::FitsInOneLine(c.rule, c.text), c.fits) << testing::PrintToString(c.text);
    if (!c.fits) continue;
    std::string written(text::WrittenSize(c.rule, c.text), '-');
    text::PutLine(c.rule, c.text, written.data());
    const text::TextPart part = text::TextPartOf(c.rule, written.data(), written.size());
    const text::LineScan scan =
        text::ScanLine(c.rule, std::string_view(written).substr(0, part.size), true);
    EXPECT_EQ(written.substr(0, scan.length), c.text) << testing::PrintToString(c.text);
  }
}

// A whole text's lines found 64 bytes at a time, with each line's first
// high byte from a position on, against ScanLine and a byte loop: line ends
// and high bytes at every place of the 64 bytes and across them (a CR LF
// split by them too), lines longer than 64 bytes, a last line without an
// end, high bytes before the position looked from.
TEST(TextLineRule, WholeTextLinesAndTheirFirstHighBytesAreFoundAsByteByByte) {
  struct Found {
    std::size_t offset, length, first_high;
    bool operator==(const Found&) const = default;
  };
  const auto expected = [](LineRule rule, std::string_view text, std::size_t from) {
    std::vector<Found> lines;
    std::size_t next = 0;
    for (;;) {
      const text::LineScan scan = text::ScanLine(rule, text.substr(next), true);
      if (scan.what != Scanned::kLine) break;
      std::size_t high = std::min(from, scan.length);
      while (high < scan.length && static_cast<unsigned char>(text[next + high]) < 0x80) ++high;
      lines.push_back(Found{next, scan.length, high});
      next += scan.consumed;
    }
    return lines;
  };
  std::mt19937 random(41);
  const char pieces[] = {'a', 'b', '\r', '\n', '\x80', '\xC3', '\xFF', '\x1A', '\0'};
  for (int round = 0; round < 3000; ++round) {
    std::string text(random() % 300, 'x');
    // Mostly plain bytes, some rounds thick with line ends or high bytes.
    const unsigned thin = round % 3 == 0 ? 2 : 12;
    for (char& c : text) {
      if (random() % thin == 0) c = pieces[random() % sizeof pieces];
    }
    for (LineRule rule : {kDos, kLinux}) {
      for (std::size_t from : {std::size_t{0}, std::size_t{6}, std::size_t{70}, ~std::size_t{0}}) {
        std::vector<Found> lines;
        text::ForEachWholeLine(rule, text, from,
                               [&](std::size_t offset, std::size_t length, std::size_t high) {
                                 lines.push_back(Found{offset, length, high});
                                 return true;
                               });
        ASSERT_TRUE(lines == expected(rule, text, from))
            << testing::PrintToString(text) << " from " << from;
      }
    }
  }
  // Stopped by the caller.
  std::size_t taken = 0;
  text::ForEachWholeLine(kDos, "a\r\nb\r\nc", 0,
                         [&](std::size_t, std::size_t, std::size_t) { return ++taken < 2; });
  EXPECT_EQ(taken, 2u);
}

}  // namespace
