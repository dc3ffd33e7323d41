// The DOS text rules of the line reader, including lines that cross the
// reader's buffer.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/support/temp_dir.h"
#include "text/line_reader.h"
#include "text/line_writer.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFileBytes;

std::vector<std::string> ReadAllLines(const std::string& bytes) {
  TempDir dir;
  const std::string path = dir.path + "/f";
  WriteFileBytes(path, bytes);
  platform::Fd fd;
  EXPECT_EQ(platform::OpenForReading(path, fd), 0);
  text::LineReader reader;
  text::StartReading(reader, fd);
  std::vector<std::string> lines;
  for (;;) {
    bool at_end = false;
    EXPECT_EQ(text::ReaderAtEnd(reader, at_end), 0);
    if (at_end) break;
    std::string_view line;
    EXPECT_EQ(text::ReadNextLine(reader, line), 0);
    lines.emplace_back(line);
  }
  // Past the end the reader keeps giving the empty line.
  std::string_view line = "not read";
  EXPECT_EQ(text::ReadNextLine(reader, line), 0);
  EXPECT_EQ(line, "");
  return lines;
}

using Lines = std::vector<std::string>;

TEST(TextLineReader, DosLineRules) {
  struct Case {
    const char* what;
    std::string bytes;
    Lines lines;
  };
  const Case cases[] = {
      {"empty file", "", {}},
      {"CR LF ends a line, no extra line after it", "a\r\nb\r\n", {"a", "b"}},
      {"last line without line end", "a\r\nb", {"a", "b"}},
      {"lone CR ends a line", "a\rb\r", {"a", "b"}},
      {"CR CR LF is a line and an empty line", "a\r\r\nb", {"a", "", "b"}},
      {"LF is data", "a\nb\r\nc\n", {"a\nb", "c\n"}},
      {"LF-only file is one line", "a\nb\nc\n", {"a\nb\nc\n"}},
      {"empty lines", "\r\n\r\n", {"", ""}},
      {"Ctrl-Z ends the file", "x\r\nab\x1A" "cd\r\n", {"x", "ab"}},
      {"Ctrl-Z after a line end", "x\r\n\x1Ay\r\n", {"x"}},
      {"Ctrl-Z first", "\x1A" "abc", {}},
      {"NUL, TAB and high bytes are data", std::string("\0\t\x80\xFF\r\n", 6), {std::string("\0\t\x80\xFF", 4)}},
      {"LF CR", "a\n\rb", {"a\n", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAllLines(c.bytes), c.lines) << c.what;
  }
}

TEST(TextLineReader, LinesAcrossTheBuffer) {
  const std::size_t size = text::kFileBufferSize;
  const std::string fill(size - 1, 'x');
  struct Case {
    const char* what;
    std::string bytes;
    Lines lines;
  };
  const Case cases[] = {
      {"CR last in the buffer, LF first in the next", fill + "\r\nb", {fill, "b"}},
      {"lone CR last in the buffer", fill + "\rb", {fill, "b"}},
      {"CR last in the buffer and in the file", fill + "\r", {fill}},
      {"line end falls on the boundary", fill + "y\r\nz", {fill + "y", "z"}},
      {"line longer than three buffers", std::string(3 * size + 17, 'q') + "\r\nend",
       {std::string(3 * size + 17, 'q'), "end"}},
      {"Ctrl-Z first in the next buffer", fill + "y\x1A" "after", {fill + "y"}},
      {"Ctrl-Z after a line end on the boundary", fill + "\r\n\x1A" "after", {fill}},
      {"CR at the boundary, CR LF next", fill + "\r\r\nb", {fill, "", "b"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ReadAllLines(c.bytes), c.lines) << c.what;
  }
}

TEST(TextLineWriter, EndsEveryLineWithCrLfAndWritesLongLinesWhole) {
  TempDir dir;
  const std::string path = dir.path + "/out";
  platform::Fd fd;
  ASSERT_EQ(platform::CreateFresh(path, 0644, fd), 0);
  text::LineWriter writer;
  text::StartWriting(writer, fd);
  const std::string long_line(2 * text::kWriteBufferSize + 3, 'w');
  std::string expected;
  for (std::string_view line : {std::string_view("a"), std::string_view(""),
                                std::string_view(long_line), std::string_view("z\n")}) {
    ASSERT_EQ(text::WriteLineTo(writer, line), 0);
    expected += std::string(line) + "\r\n";
  }
  ASSERT_EQ(text::FlushWriter(writer), 0);
  ASSERT_EQ(platform::CloseFile(fd), 0);
  EXPECT_EQ(testing_support::ReadFileBytes(path), expected);
}

}  // namespace
