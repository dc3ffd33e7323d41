// The line reader by both line rules, including lines that cross the
// reader's buffer, and the writer, also at offsets of a file.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "tests/support/temp_dir.h"
#include "text/line_reader.h"
#include "text/line_writer.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFileBytes;

// Runs the line reader and writer on real files and compares lines, offsets and bytes exactly.
// ReadAll serves the tests that read a whole file: it writes the given bytes, reads them back to
// the end and returns the lines, their starts and the CR and LF flags in this struct. The other
// tests call the reader or writer themselves, to hold a line, lend a small buffer, work at offsets
// or leave the writing to threads. A writer has to be flushed or handed over for closing before
// its file is read back.
struct ReadLines {
  std::vector<std::string> lines;
  std::vector<std::uint64_t> starts;    // where each line starts in the file
  bool has_cr = false, has_lf = false;  // what the reader saw of the text
};

// Uses EXPECT rather than ASSERT throughout, because ASSERT returns without a value and so does
// not compile in a function that returns one. A failed call is therefore recorded and the reading
// goes on.
ReadLines ReadAll(const std::string& bytes, text::LineRule rule) {
  TempDir dir;
  const std::string path = dir.path + "/f";
  WriteFileBytes(path, bytes);
  platform::Fd fd;
  EXPECT_EQ(platform::OpenForReading(path, fd), 0);
  text::LineReader reader;
  text::StartReading(reader, fd, rule);
  ReadLines read;
  // The end is asked for before each read. A read past the end also returns 0 and an empty line,
  // so only ReaderAtEnd tells a finished file from an empty line.
  for (;;) {
    bool at_end = false;
    EXPECT_EQ(text::ReaderAtEnd(reader, at_end), 0);
    if (at_end) break;
    std::string_view line;
    EXPECT_EQ(text::ReadNextLine(reader, line), 0);
    // The line is a view, so its bytes are copied into a string of their own before the next read.
    read.lines.emplace_back(line);
    // line_start belongs to the line just read and has to be taken before the next read moves it
    // on.
    read.starts.push_back(reader.line_start);
  }
  // Taken only after the loop, when the reader has been through the whole text and both flags are
  // final.
  read.has_cr = reader.text_has_cr;
  read.has_lf = reader.text_has_lf;
  // Past the end the reader keeps giving the empty line.
  std::string_view line = "not read";
  EXPECT_EQ(text::ReadNextLine(reader, line), 0);
  EXPECT_EQ(line, "");
  return read;
}

std::vector<std::string> ReadAllLines(const std::string& bytes,
                                      text::LineRule rule = text::LineRule::kDos) {
  return ReadAll(bytes, rule).lines;
}

using Lines = std::vector<std::string>;
constexpr text::LineRule kDos = text::LineRule::kDos;
constexpr text::LineRule kLinux = text::LineRule::kLinux;

TEST(TextLineReader, DosLineRules) {
  struct Case {
    const char* what;
    std::string bytes;
    Lines lines;
  };
  // Some literals are split after \x1A because a hex escape would swallow the letters c, d, a and
  // b as further digits. The NUL case gives its length, 6, as the text would otherwise stop at its
  // first byte. In "a\r\r\nb" the first CR has no LF behind it and ends "a"; the second pairs with
  // the LF and ends an empty line.
  const Case cases[] = {
      {"empty file", "", {}},
      {"CR LF ends a line, no extra line after it", "a\r\nb\r\n", {"a", "b"}},
      {"last line without line end", "a\r\nb", {"a", "b"}},
      {"lone CR ends a line", "a\rb\r", {"a", "b"}},
      {"CR CR LF is a line and an empty line", "a\r\r\nb", {"a", "", "b"}},
      {"LF is data", "a\nb\r\nc\n", {"a\nb", "c\n"}},
      {"LF-only file is one line", "a\nb\nc\n", {"a\nb\nc\n"}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"Ctrl-Z ends the file",
       "x\r\nab\x1A"
       "cd\r\n",
       {"x", "ab"}},
      {"Ctrl-Z after a line end", "x\r\n\x1Ay\r\n", {"x"}},
      {"Ctrl-Z first",
       "\x1A"
       "abc",
       {}},
      {"NUL, TAB and high bytes are data",
       std::string("\0\t\x80\xFF\r\n", 6),
       {std::string("\0\t\x80\xFF", 4)}},
      {"LF CR", "a\n\rb", {"a\n", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAllLines(c.bytes), c.lines) << c.what;
  }
}

TEST(TextLineReader, LinuxLineRules) {
  struct Case {
    const char* what;
    std::string bytes;
    Lines lines;
  };
  // A CR belongs to the line end only when an LF follows directly. In "a\rb\n\r" the last CR has
  // nothing behind it, so it becomes a line of its own, while "\n\r\n" gives two empty lines and
  // no data.
  const Case cases[] = {
      {"empty file", "", {}},
      {"LF ends a line, no extra line after it", "a\nb\n", {"a", "b"}},
      {"last line without line end", "a\nb", {"a", "b"}},
      {"CR LF ends a line", "a\r\nb\r\n", {"a", "b"}},
      {"lone CR is data", "a\rb\n\r", {"a\rb", "\r"}},
      {"CR CR LF: the first CR is data", "a\r\r\nb", {"a\r", "b"}},
      {"empty lines", "\n\r\n", {"", ""}},
      {"Ctrl-Z is data",
       "x\nab\x1A"
       "cd\n\x1A",
       {"x",
        "ab\x1A"
        "cd",
        "\x1A"}},
      {"CR-only file is one line", "a\rb\r", {"a\rb\r"}},
      {"LF CR", "a\n\rb", {"a", "\rb"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAllLines(c.bytes, kLinux), c.lines) << c.what;
  }
}

TEST(TextLineReader, LinesAcrossTheBuffer) {
  const std::size_t size = text::kFileBufferSize;
  // One byte short of the buffer, so that the byte appended next is the buffer's last: in fill +
  // "\r\nb" the CR lies at offset size - 1 and the LF at offset size. With a 'y' appended the
  // buffer is exactly full and the line end starts the next one.
  const std::string fill(size - 1, 'x');
  const std::string lines_long(3 * size + 17, 'q');
  struct Case {
    const char* what;
    text::LineRule rule;
    std::string bytes;
    Lines lines;
  };
  const Case cases[] = {
      {"CR last in the buffer, LF first in the next", kDos, fill + "\r\nb", {fill, "b"}},
      {"lone CR last in the buffer", kDos, fill + "\rb", {fill, "b"}},
      {"CR last in the buffer and in the file", kDos, fill + "\r", {fill}},
      {"line end falls on the boundary", kDos, fill + "y\r\nz", {fill + "y", "z"}},
      {"line longer than three buffers", kDos, lines_long + "\r\nend", {lines_long, "end"}},
      {"Ctrl-Z first in the next buffer",
       kDos,
       fill + "y\x1A"
              "after",
       {fill + "y"}},
      {"Ctrl-Z after a line end on the boundary",
       kDos,
       fill + "\r\n\x1A"
              "after",
       {fill}},
      {"CR at the boundary, CR LF next", kDos, fill + "\r\r\nb", {fill, "", "b"}},
      {"CR last in the buffer, LF first in the next", kLinux, fill + "\r\nb", {fill, "b"}},
      {"lone CR last in the buffer", kLinux, fill + "\rb\n", {fill + "\rb"}},
      {"CR last in the buffer and in the file", kLinux, fill + "\r", {fill + "\r"}},
      {"LF last in the buffer", kLinux, fill + "\nz", {fill, "z"}},
      {"line longer than three buffers", kLinux, lines_long + "\r\nend", {lines_long, "end"}},
      {"CR at the boundary, CR LF next", kLinux, fill + "\r\r\nb", {fill + "\r", "b"}},
      {"Ctrl-Z at the boundary is data", kLinux, fill + "\x1A\n", {fill + "\x1A"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAllLines(c.bytes, c.rule), c.lines) << c.what;
  }
}

// The line held stays itself across the next read, whether the buffer is
// refilled meanwhile or not, and whether either line was gathered in spill.
TEST(TextLineReader, ALineHeldStaysValidAcrossTheNextRead) {
  // Two lines of this length cannot lie in one buffer together, as twice size / 2 + 1 is size + 2.
  // The other kind, more than two buffers long, cannot lie in a buffer whole.
  const std::string fill(text::kFileBufferSize / 2 + 1, 'h');
  const std::string longer(2 * text::kFileBufferSize + 5, 'g');
  std::string bytes;
  Lines lines;
  // The number in front makes neighbouring lines differ, so a held view whose bytes were
  // overwritten shows up as a mismatch. The changing lengths, 0 to 96 letters after the number,
  // let refills fall at varied places in a line.
  for (std::size_t i = 0; i < 3000; ++i)
    lines.push_back(std::to_string(i) + std::string(i % 97, 'p'));
  // The two kinds of long line stand next to each other in both orders, fill then longer at 1000
  // and longer then fill at 2000, so each is once the line held while the other is read. Inserting
  // from the front keeps the earlier pair where it is.
  lines.insert(lines.begin() + 1000, fill);
  lines.insert(lines.begin() + 1001, longer);
  lines.insert(lines.begin() + 2000, longer);
  lines.insert(lines.begin() + 2001, fill);
  for (const std::string& line : lines) bytes += line + "\r\n";
  TempDir dir;
  WriteFileBytes(dir.path + "/f", bytes);
  platform::Fd fd;
  ASSERT_EQ(platform::OpenForReading(dir.path + "/f", fd), 0);
  text::LineReader reader;
  text::StartReading(reader, fd, kDos);
  std::string_view held;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string_view line;
    ASSERT_EQ(text::ReadNextLineHolding(reader, line, held), 0);
    ASSERT_EQ(line, lines[i]) << i;
    // In the first round nothing is held yet, so there is no earlier line to compare with.
    if (i > 0) {
      ASSERT_EQ(held, lines[i - 1]) << i;
    }
    // Changed only after both comparisons, so that held is the previous line during each read.
    held = line;
  }
  // ReaderAtEnd is not given the held line, so the last line is put aside first and compared after
  // that call.
  text::HoldAside(reader, held);
  bool at_end = false;
  ASSERT_EQ(text::ReaderAtEnd(reader, at_end), 0);
  EXPECT_TRUE(at_end);
  EXPECT_EQ(held, lines.back());
}

TEST(TextLineReader, LineStartsCountFromTheFirstByteRead) {
  const std::string fill(text::kFileBufferSize - 1, 'x');
  struct Case {
    text::LineRule rule;
    std::string bytes;
    std::vector<std::uint64_t> starts;
  };
  // In "a\r\nbc\rd" the first line takes bytes 0 to 2, "bc" with its lone CR bytes 3 to 5, and "d"
  // starts at 6. After fill the line end takes two bytes, hence + 2; "b" with its end adds three
  // more by the DOS rule, but two where LF alone ends it.
  const Case cases[] = {
      {kDos, "a\r\nbc\rd", {0, 3, 6}},
      {kDos, fill + "\r\nb\r\nc", {0, fill.size() + 2, fill.size() + 5}},
      {kLinux, "a\r\nbc\nd", {0, 3, 6}},
      {kLinux, fill + "\r\nb\nc", {0, fill.size() + 2, fill.size() + 4}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAll(c.bytes, c.rule).starts, c.starts) << c.bytes.size();
  }
}

TEST(TextLineWriter, EndsEveryLineByItsRuleAndWritesLongLinesWhole) {
  const std::string long_line(2 * text::kWriteBufferSize + 3, 'w');
  // The last two lines hold line-end bytes as data. Both rules write "z\n" with its LF kept and
  // the normal end after it. For "c\r" the Linux rule writes CR LF, since a single LF would turn
  // the data CR into part of the line end.
  const std::string_view lines[] = {"a", "", long_line, "z\n", "c\r"};
  struct Case {
    text::LineRule rule;
    std::size_t caller_buffer;  // 0: the writer's own
    std::string expected;
  };
  const Case cases[] = {
      {kDos, 0, "a\r\n\r\n" + long_line + "\r\nz\n\r\nc\r\r\n"},
      {kDos, 3, "a\r\n\r\n" + long_line + "\r\nz\n\r\nc\r\r\n"},
      {kLinux, 0, "a\n\n" + long_line + "\nz\n\nc\r\r\n"},
      {kLinux, 3, "a\n\n" + long_line + "\nz\n\nc\r\r\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.path + "/out";
    platform::Fd fd;
    ASSERT_EQ(platform::CreateFresh(path, 0644, fd), 0);
    text::LineWriter writer;
    // Three bytes are just enough for "a\r\n", while "z\n\r\n" takes four, so with this buffer
    // even short lines are written in pieces. The string has to live until the flush, as the
    // writer works in its memory.
    std::string buffer(c.caller_buffer, '\0');
    if (c.caller_buffer > 0) {
      text::StartWritingThrough(writer, fd, buffer.data(), buffer.size(), c.rule);
    } else {
      text::StartWriting(writer, fd, c.rule);
    }
    for (std::string_view line : lines) ASSERT_EQ(text::WriteLineTo(writer, line), 0);
    // Bytes may still be waiting in the buffer, so the flush has to come before the close and the
    // reading back.
    ASSERT_EQ(text::FlushWriter(writer), 0);
    ASSERT_EQ(platform::CloseFile(fd), 0);
    // Not EXPECT_EQ: a failure would print megabytes.
    EXPECT_TRUE(testing_support::ReadFileBytes(path) == c.expected) << c.caller_buffer;
  }
}

TEST(TextLineWriter, ALineFilledInByPartsGetsTheLineEndOfItsLastByte) {
  struct Case {
    text::LineRule rule;
    std::string expected;
  };
  const Case cases[] = {
      {kDos, "abcde\r\n\r\nxy\r\r\n"},
      {kLinux, "abcde\n\nxy\r\r\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.path + "/out";
    platform::Fd fd;
    ASSERT_EQ(platform::CreateFresh(path, 0644, fd), 0);
    // Smaller than "abcde", so that line needs at least two rounds of RoomIn and Filled before its
    // end is written.
    char buffer[4];
    text::LineWriter writer;
    text::StartWritingThrough(writer, fd, buffer, sizeof buffer, c.rule);
    for (std::string_view line :
         {std::string_view("abcde"), std::string_view(""), std::string_view("xy\r")}) {
      // An empty line skips this loop and goes straight to WriteLineEnd.
      for (std::string_view left = line; !left.empty();) {
        char* at = nullptr;
        std::size_t room = 0;
        ASSERT_EQ(text::RoomIn(writer, at, room), 0);
        // With no room the piece would be 0 bytes long, left would never shrink and the loop would
        // not end.
        ASSERT_GT(room, 0u);
        const std::size_t piece = std::min(room, left.size());
        std::copy_n(left.data(), piece, at);
        // Reports the bytes really copied, which for the last piece of a line can be fewer than
        // the room offered.
        text::Filled(writer, piece);
        left.remove_prefix(piece);
      }
      // WriteLineEnd gets just the last byte, enough to see that "xy\r" needs CR LF by the Linux
      // rule. The empty line is passed as it is, because size() - 1 would wrap around and substr
      // would throw.
      ASSERT_EQ(text::WriteLineEnd(writer, line.empty() ? line : line.substr(line.size() - 1)), 0);
    }
    ASSERT_EQ(text::FlushWriter(writer), 0);
    ASSERT_EQ(platform::CloseFile(fd), 0);
    EXPECT_EQ(testing_support::ReadFileBytes(path), c.expected);
  }
}

// Writers handing their buffers to a write behind: two files on two
// threads, each one's lines in order, a line longer than a buffer among
// them, and each file closed there once written; a writer on a write behind
// without threads writes as before.
TEST(TextLineWriter, WritesBehindEachFileInOrder) {
  for (const unsigned threads : {2u, 0u}) {
    SCOPED_TRACE(threads);
    TempDir dir;
    text::WriteBehind behind;
    if (threads > 0) text::StartWriteBehind(behind, threads);
    platform::Fd fds[2];
    text::LineWriter writers[2];
    std::string expected[2];
    for (int f = 0; f < 2; ++f) {
      ASSERT_EQ(platform::CreateFresh(dir.path + "/" + std::to_string(f), 0644, fds[f]), 0);
      text::StartWriting(writers[f], fds[f], kDos);
      text::WriteBehindFor(writers[f], behind, std::to_string(f));
      // Without threads the writer keeps no pointer to the write behind and does its writing
      // itself.
      EXPECT_EQ(writers[f].behind, threads > 0 ? &behind : nullptr);
    }
    const std::string long_line(text::kWriteBufferSize + 7, 'L');
    for (std::size_t i = 0; i < 200000; ++i) {
      // Every third line goes to file 1 and the others to file 0. As 90000 is divisible by 3, the
      // long line falls into file 1.
      const int f = static_cast<int>(i % 3 == 0);
      // The filler is 'a' for file 0 and 'b' for file 1, so bytes that end up in the wrong file
      // are noticed.
      const std::string line =
          i == 90000 ? long_line
                     : std::to_string(i) + std::string(i % 50, 'a' + static_cast<char>(f));
      ASSERT_EQ(text::WriteLineTo(writers[f], line), 0);
      expected[f] += line + "\r\n";
    }
    for (int f = 0; f < 2; ++f) ASSERT_EQ(text::HandOverClose(writers[f], std::move(fds[f])), 0);
    // Has to return before the files are read, as until then handed-over buffers may still be
    // unwritten. It returns 0 also for a write behind that was never started.
    ASSERT_EQ(text::FinishWriteBehind(behind), 0);
    for (int f = 0; f < 2; ++f) {
      EXPECT_TRUE(testing_support::ReadFileBytes(dir.path + "/" + std::to_string(f)) == expected[f])
          << f;
    }
  }
}

// A write that fails behind stops all writing there, and is told to the
// next writer that hands over or flushes, with its file's name, and by the
// end of the write behind.
TEST(TextLineWriter, AFailureBehindIsToldWithItsFile) {
  // On Linux this device opens normally, but each write to it fails with ENOSPC.
  platform::Fd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_GE(full.value, 0);
  TempDir dir;
  platform::Fd other;
  ASSERT_EQ(platform::CreateFresh(dir.path + "/other", 0644, other), 0);
  text::WriteBehind behind;
  text::StartWriteBehind(behind, 2);
  text::LineWriter to_full, to_other;
  text::StartWriting(to_full, full, kDos);
  text::WriteBehindFor(to_full, behind, "the full one");
  text::StartWriting(to_other, other, kDos);
  text::WriteBehindFor(to_other, behind, "other");
  const std::string line(1000, 'f');
  int error = 0;
  // The failure happens on another thread and reaches the writers only at some later call, so
  // lines are written until one returns it. The limit ends the loop if the error never arrives.
  for (std::size_t i = 0; i < 100000 && error == 0; ++i) {
    error = text::WriteLineTo(to_full, line);
    if (error == 0) error = text::WriteLineTo(to_other, line);
  }
  EXPECT_EQ(error, ENOSPC);
  // This writer's own file has room; it gets the error because both writers share one write
  // behind. The error is not used up by being told, so FinishWriteBehind returns it again.
  EXPECT_EQ(text::FlushWriter(to_other), ENOSPC);
  EXPECT_EQ(text::FinishWriteBehind(behind), ENOSPC);
  EXPECT_TRUE(behind.failed);
  EXPECT_EQ(behind.failed_name, "the full one");
  // The failure came from a write: neither file was handed over for closing.
  EXPECT_FALSE(behind.failed_closing);
}

// Whether the text held a CR and an LF, so that a file whose lines end
// otherwise than the rule says can be told: only the text counts, not what
// follows its end, and a byte far into the file counts as one at its start.
TEST(TextLineReader, TellsWhetherTheTextHeldACrAndAnLf) {
  const std::string far(200 * 1024, 'x');
  // "a\nb\x1A\r\n" stands here under both rules. By the DOS rule the text stops at Ctrl-Z, so only
  // the LF after "a" counts; by the Linux rule Ctrl-Z is data and the CR behind it counts as well.
  const struct {
    const char* what;
    std::string bytes;
    text::LineRule rule;
    bool has_cr, has_lf;
  } cases[] = {
      {"DOS lines", "a\r\nb\r\n", kDos, true, true},
      {"LF lines by the DOS rule", "a\nb\n", kDos, false, true},
      {"lone CRs", "a\rb", kDos, true, false},
      {"neither", "ab", kDos, false, false},
      {"empty", "", kDos, false, false},
      {"a CR after Ctrl-Z is no text", "a\nb\x1A\r\n", kDos, false, true},
      {"an LF after Ctrl-Z is no text", "a\rb\x1A\n", kDos, true, false},
      {"far into the file", far + "\n" + far + "\r", kDos, true, true},
      {"Ctrl-Z is text by the Linux rule", "a\nb\x1A\r\n", kLinux, true, true},
      {"LF lines by the Linux rule", "a\nb\n", kLinux, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ReadLines read = ReadAll(c.bytes, c.rule);
    EXPECT_EQ(read.has_cr, c.has_cr);
    EXPECT_EQ(read.has_lf, c.has_lf);
  }
}

}  // namespace

// Threads read and write apart parts of one file at offsets: two writers
// fill it back to front, readers from a line's start count from the file's
// start and stop where asked, and the descriptor's own offset never moves.
TEST(TextLineReader, ReadsAndWritesAtOffsetsWithoutMovingTheFileOffset) {
  const std::string long_line(text::kFileBufferSize + 5, 'l');
  struct Case {
    text::LineRule rule;
    std::string end;  // of each line written
  };
  for (const Case& c : {Case{kDos, "\r\n"}, Case{kLinux, "\n"}}) {
    TempDir dir;
    platform::Fd fd;
    ASSERT_EQ(platform::CreateNewForReadingAndWriting(dir.path + "/f", 0600, fd), 0);
    // The front part's exact size: "a" and "b" with their ends, then the long line with its end.
    // That is long_line.size() + 8 for DOS and + 5 for Linux. A wrong sum would leave a gap or
    // overwrite "c".
    const std::uint64_t second = 2 * (1 + c.end.size()) + long_line.size() + c.end.size();
    text::LineWriter back;
    text::StartWritingAt(back, fd, second, c.rule);
    for (std::string_view line : {"c", "d"}) EXPECT_EQ(text::WriteLineTo(back, line), 0);
    EXPECT_EQ(text::FlushWriter(back), 0);
    text::LineWriter front;
    text::StartWritingAt(front, fd, 0, c.rule);
    for (std::string_view line :
         {std::string_view("a"), std::string_view(long_line), std::string_view("b")}) {
      EXPECT_EQ(text::WriteLineTo(front, line), 0);
    }
    EXPECT_EQ(text::FlushWriter(front), 0);

    // From the long line up to the second writer's part.
    text::LineReader reader;
    const std::uint64_t long_start = 1 + c.end.size();
    text::StartReadingAt(reader, fd, long_start, c.rule);
    std::vector<std::string> lines;
    std::vector<std::uint64_t> starts;
    // The file goes on with "c" and "d" and the reader was given no stop, so the loop compares
    // where the next line starts instead of asking for the end.
    while (text::NextLineStart(reader) < second) {
      std::string_view line;
      ASSERT_EQ(text::ReadNextLine(reader, line), 0);
      lines.emplace_back(line);
      starts.push_back(reader.line_start);
    }
    EXPECT_EQ(lines, (Lines{long_line, "b"}));
    EXPECT_EQ(starts, (std::vector<std::uint64_t>{long_start,
                                                  long_start + long_line.size() + c.end.size()}));
    EXPECT_EQ(text::NextLineStart(reader), second);

    // Nothing moved the descriptor's offset: a plain read starts at 0.
    char first[2] = {};
    std::size_t got = 0;
    // Reads at the descriptor's own offset, so it gets "a" only if that is still 0. It moves the
    // offset itself and therefore comes after all the positioned reads and writes.
    ASSERT_EQ(platform::ReadSome(fd, first, 1, got), 0);
    EXPECT_EQ(std::string(first, got), "a");
    EXPECT_TRUE(testing_support::ReadFileBytes(dir.path + "/f") ==
                "a" + c.end + long_line + c.end + "b" + c.end + "c" + c.end + "d" + c.end);
  }
}

// Through a caller's small buffer, from one line start up to another: lines
// that cross the buffer's edges or outgrow it, a lone CR right before the
// stop, and nothing of what follows the stop. A file that ends before the
// stop is a failed read.
TEST(TextLineReader, ReadsThroughTheCallersBufferUpToWhereItIsTold) {
  constexpr std::size_t kCapacity = 256;
  std::vector<std::string> lines;
  // Lengths just below, at and above half the capacity and the whole of it, since there a line or
  // its end starts to cross the buffer's edge. Each line has its own letter, so mixed-up lines
  // differ.
  for (std::size_t length : {0u, 1u, 100u, 127u, 128u, 129u, 255u, 256u, 257u, 700u, 3u}) {
    lines.push_back(std::string(length, static_cast<char>('a' + lines.size())));
  }
  struct Case {
    text::LineRule rule;
    std::string end;       // of each line
    std::string last_end;  // of the last line read, right before the stop
  };
  // By the DOS rule the last line ends in a lone CR. The byte after it is the 'a' of "after",
  // beyond the stop, so the reader must end the line without looking for an LF there.
  for (const Case& c : {Case{kDos, "\r\n", "\r"}, Case{kLinux, "\n", "\n"}}) {
    const std::string before = "before" + c.end;
    std::string part;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      part += lines[i] + (i + 1 < lines.size() ? c.end : c.last_end);
    }
    const std::string after = "after" + c.end;
    TempDir dir;
    const std::string path = dir.path + "/f";
    WriteFileBytes(path, before + part + after);
    platform::Fd fd;
    ASSERT_EQ(platform::OpenForReading(path, fd), 0);
    // Longer by kEndBlock than the capacity the reader is told; a change to either size has to
    // keep that extra room.
    std::vector<char> buffer(kCapacity + text::kEndBlock, 'x');
    text::LineReader reader;
    // An offset in the file, not a count of bytes to read, so the part before the start is
    // included.
    const std::uint64_t stop = before.size() + part.size();
    text::StartReadingThrough(reader, fd, buffer.data(), kCapacity, before.size(), stop, c.rule);
    std::vector<std::string> read;
    for (;;) {
      bool at_end = false;
      ASSERT_EQ(text::ReaderAtEnd(reader, at_end), 0);
      if (at_end) break;
      std::string_view line;
      ASSERT_EQ(text::ReadNextLine(reader, line), 0);
      read.emplace_back(line);
    }
    EXPECT_EQ(read, lines);
    EXPECT_EQ(text::NextLineStart(reader), stop);
    // The reader never took a buffer of its own.
    EXPECT_EQ(reader.buffer, nullptr);

    // What follows the old stop is at most 7 bytes, so a stop 100 bytes further lies past the end
    // of the file. The same reader and buffer are started anew.
    text::StartReadingThrough(reader, fd, buffer.data(), kCapacity, before.size(), stop + 100,
                              c.rule);
    int error = 0;
    // Allows 13 rounds: the 11 lines, "after", and one more that has to run into the missing
    // bytes. Either call may report the failure, and the limit ends the loop if neither does.
    for (std::size_t i = 0; i <= lines.size() + 1 && error == 0; ++i) {
      bool at_end = false;
      error = text::ReaderAtEnd(reader, at_end);
      if (error == 0 && !at_end) {
        std::string_view line;
        error = text::ReadNextLine(reader, line);
      }
    }
    EXPECT_EQ(error, EIO);
  }
}
