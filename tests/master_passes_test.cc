// Each pass over the master on its own, on small fixtures in a scratch
// directory that stands in for the storage directory.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "master/assimilate.h"
#include "master/deassimilate.h"
#include "master/delete_duplicates.h"
#include "master/master_format.h"
#include "master/numbered_writer.h"
#include "master/storage.h"
#include "master/text_file.h"
#include "platform/file.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::FileExists;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using namespace std::string_literals;

// Runs each pass by itself on a small master, written by hand or built from inputs, and compares
// the files it leaves byte for byte. The passes work on fixed names in the current directory, so
// the fixture moves into a fresh one first and back afterwards. Besides the master, an InputIndex
// links the passes: assimilation fills in the marker numbers, their width and the modes, and tests
// of the later passes set these by hand. Errors that end the program are provoked in a child
// process.
unsigned CurrentUmask() {
  // The mask can only be read by setting it, so it is zero until the next call puts it back; a
  // file created by another thread in between would escape it.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

const std::string kMarker(master::kMarkerPrefix);

// Runs each test inside a fresh directory, as the passes run inside the
// storage directory.
class MasterPasses : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(::getcwd(previous_, sizeof previous_), nullptr);
    ASSERT_EQ(::chdir(dir_.path.c_str()), 0);
  }
  void TearDown() override { ASSERT_EQ(::chdir(previous_), 0); }

  TempDir dir_;
  char previous_[4096];
};

TEST_F(MasterPasses, MarkerLineLayout) {
  // The prefix is 9 + 36 + 4 = 49 bytes, so a one-byte name makes a line of 50 and a twelve-byte
  // name one of 61.
  EXPECT_EQ(kMarker.substr(0, 9), "[\xEB\xEC\xF3\xDE\xD3\xDC\xFB\xE4");
  EXPECT_EQ(kMarker.substr(9, 36), "... The following is a new filename:");
  EXPECT_EQ(kMarker.substr(45), " ][ ");
  EXPECT_EQ((kMarker + "A").size(), 50u);
  EXPECT_EQ((kMarker + "ABCDEFGH.TXT").size(), 61u);
  // The first 45 bytes, up to the colon, decide whether a line is a marker: xxxx may stand in
  // place of the closing brackets, but 44 bytes are one too few.
  EXPECT_TRUE(master::IsMarkerLine(kMarker.substr(0, 45)));
  EXPECT_TRUE(master::IsMarkerLine(kMarker.substr(0, 45) + "xxxxname"));
  EXPECT_FALSE(master::IsMarkerLine(kMarker.substr(0, 44)));
  EXPECT_EQ(master::MarkerName(kMarker + "a.txt"), "a.txt");
  EXPECT_EQ(master::MarkerName(kMarker), "");
}

// Lines numbered from first on, each with CR LF, as the master holds them.
std::string Numbered(const std::vector<std::string>& lines, std::uint64_t first = 10001) {
  std::string text;
  std::uint64_t number = first;
  // The blank after the number is written even for an empty line, so an empty second line becomes
  // 10002, a blank and CR LF.
  for (const std::string& line : lines) text += std::to_string(number++) + " " + line + "\r\n";
  return text;
}

// Assimilation as the driver runs it: in the storage directory, which it
// has locked and made the current one.
void AssimilateInStorage(const std::string& spec_directory, const std::string& pattern,
                         master::InputIndex& inputs) {
  ASSERT_EQ(::chdir("zelm#dir"), 0);
  master::StorageDirectory storage;
  ASSERT_EQ(platform::OpenDirectoryItself(".", storage.lock), 0);
  master::AssimilateFiles(spec_directory, pattern, storage, text::LineRule::kDos, inputs);
  ASSERT_EQ(::chdir(".."), 0);
}

TEST_F(MasterPasses, AssimilationWritesMarkersAndLinesNumbered) {
  ASSERT_EQ(::mkdir("zelm#dir", 0777), 0);
  ASSERT_EQ(::mkdir("in", 0777), 0);
  const std::string long_line(300, 'l');
  WriteFileBytes("in/One.TXT", "x\r\n\r\n" + long_line +
                                   "\r\nx\ny\r\nab\x1A"
                                   "cd");
  WriteFileBytes("in/Two.txt", "");
  ASSERT_EQ(::chmod("in/Two.txt", 0640), 0);
  WriteFileBytes("in/other.dat", "not matched\r\n");
  master::InputIndex inputs;
  AssimilateInStorage(dir_.path + "/in/", "*.txt", inputs);
  const std::vector<std::string> one = {kMarker + "One.TXT", "x", "", long_line, "x\ny", "ab"};
  const std::vector<std::string> two = {kMarker + "Two.txt"};
  std::vector<std::string> one_two = one, two_one = two;
  one_two.insert(one_two.end(), two.begin(), two.end());
  two_one.insert(two_one.end(), one.begin(), one.end());
  const std::string master_bytes = ReadFileBytes("zelm#dir/zelm#fil");
  ASSERT_TRUE(master_bytes == Numbered(one_two) || master_bytes == Numbered(two_one))
      << master_bytes;
  // The markers stand at the first line and behind the first file.
  const std::uint64_t second_marker = master_bytes == Numbered(one_two) ? 10007 : 10002;
  EXPECT_EQ(inputs.marker_numbers, (std::vector<std::uint64_t>{10001, second_marker}));
  EXPECT_EQ(inputs.number_width, 5u);
  // What each gave, by the DOS rule: up to the Ctrl-Z, an LF alone no line end.
  EXPECT_EQ(master::LinesReadOf(inputs, 0), second_marker == 10007 ? 5u : 0u);
  EXPECT_EQ(master::LinesReadOf(inputs, 1), second_marker == 10007 ? 0u : 5u);
  ASSERT_EQ(inputs.modes.size(), 2u);
  // The master holds lines of both: only what both let others read.
  EXPECT_EQ(inputs.working_mode, (0640u & 0644u) | 0600u);
}

TEST_F(MasterPasses, NumbersHaveFiveDigitsUpToTheLimitAndTenBeyond) {
  struct Case {
    const char* what;
    std::vector<std::size_t> line_counts;  // per input, its marker not counted
    std::uint64_t first;                   // the number of the master's first line
  };
  const Case cases[] = {
      {"one line below the limit", {55533}, 10001},
      {"at the limit", {55534}, 10001},
      {"one line past the limit", {55535}, 1000000001},
      {"a marker is the line past the limit", {55534, 55534}, 1000000001},
      {"inputs on both sides of the limit", {30000, 30000, 3}, 1000000001},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir run;
    ASSERT_EQ(::chdir(run.path.c_str()), 0);
    ASSERT_EQ(::mkdir("zelm#dir", 0777), 0);
    ASSERT_EQ(::mkdir("in", 0777), 0);
    std::map<std::string, std::vector<std::string>> files;
    for (std::size_t f = 0; f < c.line_counts.size(); ++f) {
      const std::string name(1, static_cast<char>('a' + f));
      std::string bytes;
      for (std::size_t i = 0; i < c.line_counts[f]; ++i) {
        files[name].push_back(name + std::to_string(i));
        bytes += files[name].back() + "\r\n";
      }
      WriteFileBytes("in/" + name, bytes);
      ASSERT_EQ(::chmod(("in/" + name).c_str(), 0640), 0);
    }
    master::InputIndex inputs;
    AssimilateInStorage(run.path + "/in/", "?", inputs);
    const std::string master_bytes = ReadFileBytes("zelm#dir/zelm#fil");
    // The order found shows in the master: its markers, one per input.
    std::vector<std::string> lines;
    std::vector<std::uint64_t> markers;
    for (std::size_t at = master_bytes.find(kMarker); at != std::string::npos;
         at = master_bytes.find(kMarker, at + 1)) {
      const std::string name = master_bytes.substr(at + kMarker.size(), 1);
      // Whichever width the input was written in, its count holds.
      EXPECT_EQ(master::LinesReadOf(inputs, markers.size()), files[name].size()) << name;
      markers.push_back(c.first + lines.size());
      lines.push_back(kMarker + name);
      lines.insert(lines.end(), files[name].begin(), files[name].end());
    }
    EXPECT_EQ(markers.size(), c.line_counts.size());
    EXPECT_TRUE(master_bytes == Numbered(lines, c.first)) << "the master differs";
    EXPECT_EQ(inputs.marker_numbers, markers);
    EXPECT_EQ(inputs.number_width, std::to_string(c.first).size());
    EXPECT_FALSE(FileExists("zelm#dir/qxgibber.tmp"));
    struct stat st;
    ASSERT_EQ(::stat("zelm#dir/zelm#fil", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, inputs.working_mode & ~CurrentUmask());
    EXPECT_EQ(inputs.working_mode, 0640u);
    ASSERT_EQ(::chdir(dir_.path.c_str()), 0);
  }
}

// A writer as it stands once a run has numbered its lines up to number in
// the form's width, first_number its master's first line: nine billion
// lines cannot be written in a test.
void SetNumbering(master::NumberedWriter& writer, master::InputIndex& inputs,
                  const master::NumberForm& form, std::uint64_t first_number,
                  std::uint64_t number) {
  inputs.number_width = form.width;
  writer.form = form;
  writer.first_number = first_number;
  writer.number = number;
  zelmsort::FormatNumberPrefix(writer.number, writer.form.width, writer.prefix);
}

// Past the last ten-digit number the master written so far is rewritten in
// nineteen digits, every number moved by the same amount, its markers too,
// and the run goes on there; nothing of the widening is left beside it.
TEST_F(MasterPasses, MasterThatOutgrowsTenDigitsGoesOnInNineteen) {
  constexpr std::uint64_t kFirst = master::kTenDigits.last - 4;
  constexpr std::uint64_t kShift = master::kNineteenDigits.first - master::kTenDigits.first;
  // The lines of the master once widened: kFirst's, and each after it.
  const std::vector<std::string> lines = {
      kMarker + "a", "x", kMarker + "b", "", "last of ten", "first of nineteen", kMarker + "c"};
  // Widened from the master into the scratch file, or (as a second widening
  // does) from the scratch file back into the master's own name.
  for (const bool from_scratch : {false, true}) {
    SCOPED_TRACE(from_scratch ? "ten digits in the scratch file" : "ten digits in the master");
    master::TextFile master;
    master::NumberedWriter writer;
    master::StartNumbering(writer, master, "zelm#fil", "qxgibber.tmp");
    if (from_scratch) {
      // What the first widening left under the master's name.
      WriteFileBytes("zelm#fil", Numbered({kMarker + "a"}));
      master::CreateForWritingOrHalt(writer.scratch, "qxgibber.tmp", 0600, text::LineRule::kDos);
      writer.out = &writer.scratch;
    } else {
      master::CreateForWritingOrHalt(master, "zelm#fil", 0600, text::LineRule::kDos);
    }
    master::InputIndex inputs;
    SetNumbering(writer, inputs, master::kTenDigits, kFirst, kFirst - 1);
    for (const std::string& line : lines) {
      EXPECT_EQ(inputs.number_width, writer.number <= master::kTenDigits.last ? 10u : 19u);
      if (line.starts_with(kMarker)) {
        master::WriteNumberedOrHalt(writer, inputs, kMarker, line.substr(kMarker.size()));
        inputs.marker_numbers.push_back(writer.number);
      } else {
        master::WriteNumberedLineOrHalt(writer, inputs, line);
      }
    }
    master::FinishNumberingOrHalt(writer, 0640);
    EXPECT_EQ(inputs.number_width, 19u);
    EXPECT_EQ(
        inputs.marker_numbers,
        (std::vector<std::uint64_t>{kFirst + kShift, kFirst + 2 + kShift, kFirst + 6 + kShift}));
    EXPECT_EQ(std::to_string(kFirst + kShift), "1000000008999999995");
    EXPECT_EQ(ReadFileBytes("zelm#fil"), Numbered(lines, kFirst + kShift));
    EXPECT_FALSE(FileExists("qxgibber.tmp"));
    struct stat st;
    ASSERT_EQ(::stat("zelm#fil", &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
}

// Only past the last nineteen-digit number is there no wider form.
TEST_F(MasterPasses, MasterThatOutgrowsNineteenDigitsIsErrorFour) {
  master::TextFile master;
  master::CreateForWritingOrHalt(master, "zelm#fil", 0600, text::LineRule::kDos);
  master::NumberedWriter writer;
  master::StartNumbering(writer, master, "zelm#fil", "qxgibber.tmp");
  master::InputIndex inputs;
  SetNumbering(writer, inputs, master::kNineteenDigits, master::kNineteenDigits.first,
               master::kNineteenDigits.last - 1);
  master::WriteNumberedOrHalt(writer, inputs, "la", "st");
  EXPECT_EXIT(master::WriteNumberedLineOrHalt(writer, inputs, "one too many"),
              ::testing::ExitedWithCode(4), "");
  master::FinishNumberingOrHalt(writer, 0600);
  EXPECT_EQ(ReadFileBytes("zelm#fil"), "9999999999999999999 last\r\n");
}

TEST_F(MasterPasses, DeleteDuplicatesKeepsTheLastOfEveryRun) {
  const std::string marker_a = "10001 " + kMarker + "a.txt";
  const std::string marker_upper = "10002 " + kMarker + "A.TXT";
  struct Case {
    const char* what;
    master::CaseMode mode;
    std::string master;
    std::string kept;
    std::string deleted;
    std::vector<std::uint64_t> markers = {};  // the numbers of the run's own marker lines
    std::size_t width = 5;                    // of the numbers
    master::EmptyLines empty = master::EmptyLines::kDuplicates;
  };
  using master::CaseMode;
  using master::EmptyLines;
  const Case cases[] = {
      {"one line", CaseMode::kSensitive, "10001 x\r\n", "10001 x\r\n", ""},
      {"A A A", CaseMode::kSensitive, "10003 A\r\n10005 A\r\n10009 A\r\n", "10009 A\r\n",
       "A\r\nA\r\n"},
      {"A A B B", CaseMode::kSensitive, "10001 A\r\n10002 A\r\n10003 B\r\n10004 B\r\n",
       "10002 A\r\n10004 B\r\n", "A\r\nB\r\n"},
      {"case kept apart", CaseMode::kSensitive, "10001 abc\r\n10002 ABC\r\n",
       "10001 abc\r\n10002 ABC\r\n", ""},
      {"case ignored, deleted line in its own case", CaseMode::kInsensitive,
       "10001 abc\r\n10002 ABC\r\n", "10002 ABC\r\n", "abc\r\n"},
      {"folded code-page letters", CaseMode::kInsensitive,
       "10001 \x82t\x84\r\n10002 \x90T\x8E\r\n10003 \x85\r\n10004 \xB7\r\n",
       "10002 \x90T\x8E\r\n10003 \x85\r\n10004 \xB7\r\n", "\x82t\x84\r\n"},
      {"empty keys are equal", CaseMode::kSensitive, "10002 \r\n10007 \r\n10008 x\r\n",
       "10007 \r\n10008 x\r\n", "\r\n"},
      {"keys compare byte for byte, NUL bytes too", CaseMode::kSensitive,
       "10001 a\0b\r\n10002 a\0c\r\n10003 a\0c\r\n10004 abc \r\n10005 abc\r\n"s,
       "10001 a\0b\r\n10003 a\0c\r\n10004 abc \r\n10005 abc\r\n"s, "a\0c\r\n"s},
      {"only the key counts, not the number", CaseMode::kSensitive, "10001 same\r\n10010 same\r\n",
       "10010 same\r\n", "same\r\n"},
      {"marker lines are not folded",
       CaseMode::kInsensitive,
       marker_a + "\r\n" + marker_upper + "\r\n",
       marker_a + "\r\n" + marker_upper + "\r\n",
       "",
       {10001, 10002}},
      {"a run's marker is never a duplicate of a line that looks like it",
       CaseMode::kSensitive,
       "10001 " + kMarker + "a.txt\r\n10005 " + kMarker + "a.txt\r\n10007 " + kMarker + "a.txt\r\n",
       "10005 " + kMarker + "a.txt\r\n10007 " + kMarker + "a.txt\r\n",
       kMarker + "a.txt\r\n",
       {10005}},
      {"lines around a marker compare with each other",
       CaseMode::kSensitive,
       "10002 A\r\n10009 " + kMarker + "b\r\n10004 A\r\n10006 B\r\n",
       "10009 " + kMarker + "b\r\n10004 A\r\n10006 B\r\n",
       "A\r\n",
       {10009}},
      {"only markers at the end",
       CaseMode::kSensitive,
       "10001 x\r\n10002 x\r\n10003 " + kMarker + "b\r\n",
       "10003 " + kMarker + "b\r\n10002 x\r\n",
       "x\r\n",
       {10003}},
      // Read as five digits, these keys would differ in the number's rest.
      {"ten digits: the key starts after the eleventh byte",
       CaseMode::kSensitive,
       "1000000007 A\r\n1000055536 A\r\n1000055537 \r\n",
       "1000055536 A\r\n1000055537 \r\n",
       "A\r\n",
       {},
       10},
      {"ten digits, case ignored",
       CaseMode::kInsensitive,
       "1000000002 \xC3\xA9t\xC3\xA9\r\n1000060000 \xC3\x89T\xC3\x89\r\n",
       "1000060000 \xC3\x89T\xC3\x89\r\n",
       "\xC3\xA9t\xC3\xA9\r\n",
       {},
       10},
      {"nineteen digits: the key starts after the twentieth byte",
       CaseMode::kSensitive,
       "1000000000000000007 A\r\n1000000009000000000 A\r\n9999999999999999999 \r\n",
       "1000000009000000000 A\r\n9999999999999999999 \r\n",
       "A\r\n",
       {},
       19},
      {"nineteen digits, case ignored, around the run's marker",
       CaseMode::kInsensitive,
       "1000000000000000002 abc\r\n1000000000000000009 " + kMarker +
           "b\r\n1000000009000000000 ABC\r\n",
       "1000000000000000009 " + kMarker + "b\r\n1000000009000000000 ABC\r\n",
       "abc\r\n",
       {1000000000000000009},
       19},
      {"ten digits: the run's marker between duplicates, and one like it",
       CaseMode::kSensitive,
       "1000000003 x\r\n1000055536 " + kMarker + "b\r\n1000055540 x\r\n1000070000 " + kMarker +
           "b\r\n",
       "1000055536 " + kMarker + "b\r\n1000055540 x\r\n1000070000 " + kMarker + "b\r\n",
       "x\r\n",
       {1000000001, 1000055536},
       10},
      // Kept, empty lines are never duplicates; all else is as without.
      {"empty lines kept, every one",
       CaseMode::kSensitive,
       "10002 \r\n10007 \r\n10009 \r\n10010 x\r\n",
       "10002 \r\n10007 \r\n10009 \r\n10010 x\r\n",
       "",
       {},
       5,
       EmptyLines::kKept},
      {"empty lines kept, other duplicates deleted",
       CaseMode::kSensitive,
       "10002 \r\n10004 \r\n10005 a\r\n10006 a\r\n",
       "10002 \r\n10004 \r\n10006 a\r\n",
       "a\r\n",
       {},
       5,
       EmptyLines::kKept},
      {"a line of blanks is no empty line",
       CaseMode::kSensitive,
       "10001  \r\n10003  \r\n10004 \t\r\n10005 \t\r\n",
       "10003  \r\n10005 \t\r\n",
       " \r\n\t\r\n",
       {},
       5,
       EmptyLines::kKept},
      {"empty lines kept, case ignored",
       CaseMode::kInsensitive,
       "10001 \r\n10002 \r\n10003 A\r\n10004 a\r\n",
       "10001 \r\n10002 \r\n10004 a\r\n",
       "A\r\n",
       {},
       5,
       EmptyLines::kKept},
      {"empty lines kept around the run's marker",
       CaseMode::kSensitive,
       "10002 \r\n10009 " + kMarker + "b\r\n10004 \r\n",
       "10009 " + kMarker + "b\r\n10002 \r\n10004 \r\n",
       "",
       {10009},
       5,
       EmptyLines::kKept},
      {"empty lines kept in ten digits",
       CaseMode::kSensitive,
       "1000000003 \r\n1000055536 \r\n1000055537 \r\n",
       "1000000003 \r\n1000055536 \r\n1000055537 \r\n",
       "",
       {},
       10,
       EmptyLines::kKept},
      {"empty lines kept in nineteen digits, case ignored",
       CaseMode::kInsensitive,
       "1000000000000000002 \r\n9999999999999999999 \r\n",
       "1000000000000000002 \r\n9999999999999999999 \r\n",
       "",
       {},
       19,
       EmptyLines::kKept},
  };
  for (const Case& c : cases) {
    WriteFileBytes("zelm#fil", c.master);
    master::InputIndex inputs;
    inputs.marker_numbers = c.markers;
    inputs.number_width = c.width;
    master::DeleteDuplicates(c.mode, text::LineRule::kDos, inputs, c.empty);
    EXPECT_EQ(ReadFileBytes("zelm#fil"), c.kept) << c.what;
    EXPECT_EQ(ReadFileBytes("zelm_del.dat"), c.deleted) << c.what;
    EXPECT_FALSE(FileExists("qxgibber.tmp")) << c.what;
  }
}

// The index the run would have for a master whose markers carry these
// numbers, with every result file readable and writable by its owner.
master::InputIndex IndexWithMarkers(const std::vector<std::uint64_t>& numbers) {
  master::InputIndex inputs;
  inputs.marker_numbers = numbers;
  // One mode per marker, at the same position. number_width keeps its default, so a test with ten
  // digits has to set it.
  inputs.modes.assign(numbers.size(), 0600);
  return inputs;
}

TEST_F(MasterPasses, DeAssimilationSplitsAtMarkerLinesAndTakesTheNumbersOff) {
  const std::string long_line(300, 'l');
  // The seven lines get 10001 to 10007, with markers at 10001, 10003 and 10004; 10008 is added by
  // hand because Numbered cannot write a number without a blank.
  WriteFileBytes("zelm#fil", Numbered({kMarker + "a.txt", "x", kMarker + "empty", kMarker + "b.txt",
                                       "hello", "", long_line}) +
                                 "10008\r\n10009 " + kMarker + "last\r\n");
  WriteFileBytes("b.txt", "from an earlier run, overwritten\r\n");
  master::InputIndex inputs = IndexWithMarkers({10001, 10003, 10004, 10009});
  inputs.modes[2] = 0640;
  master::DeAssimilateMaster(text::LineRule::kDos, inputs);
  EXPECT_EQ(ReadFileBytes("a.txt"), "x\r\n");
  EXPECT_EQ(ReadFileBytes("empty"), "");
  // A line of six bytes or fewer is empty once the number is off.
  EXPECT_EQ(ReadFileBytes("b.txt"), "hello\r\n\r\n" + long_line + "\r\n\r\n");
  EXPECT_EQ(ReadFileBytes("last"), "");
  struct stat st;
  ASSERT_EQ(::stat("b.txt", &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u & ~CurrentUmask());
  EXPECT_TRUE(FileExists("zelm#fil"));  // the driver erases it
}

// The lines each input gave are told by where the markers stand, in every
// width of the numbers: an empty input's marker is followed by the next.
TEST_F(MasterPasses, LinesReadAreToldByTheMarkers) {
  struct Case {
    const char* what;
    std::vector<std::uint64_t> markers;
    std::uint64_t master_lines;
    std::vector<std::uint64_t> read;
  };
  const Case cases[] = {
      {"one input of no lines", {10001}, 1, {0}},
      {"one input", {10001}, 6, {5}},
      {"empty inputs first, between and last", {10001, 10002, 10005, 10006}, 6, {0, 2, 0, 0}},
      {"ten digits", {1000000001, 1000055530, 1000055537}, 55540, {55528, 6, 3}},
      {"nineteen digits, widened from ten",
       {1000000008999999995, 1000000008999999997, 1000000009000000001},
       7,
       {1, 3, 0}},
      {"the last nineteen-digit number",
       {1000000000000000001},
       8999999999999999999u,
       {8999999999999999998u}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    master::InputIndex inputs;
    inputs.marker_numbers = c.markers;
    inputs.master_lines = c.master_lines;
    std::vector<std::uint64_t> read;
    for (std::size_t i = 0; i < c.markers.size(); ++i)
      read.push_back(master::LinesReadOf(inputs, i));
    EXPECT_EQ(read, c.read);
  }
}

// Asked to, the split tells each input's name and the lines its result got,
// in the order of the index, empty results and lines like markers included.
TEST_F(MasterPasses, DeAssimilationCountsTheLinesOfEachResult) {
  WriteFileBytes("zelm#fil",
                 Numbered({kMarker + "a.txt", "x", "", kMarker + "none", kMarker + "b\x1B.txt",
                           kMarker + "a.txt", "y", kMarker + "last"}));
  master::ResultLines results;
  results.kept = {7};  // whatever it held is replaced
  master::DeAssimilateMaster(text::LineRule::kDos, IndexWithMarkers({10001, 10004, 10005, 10008}),
                             &results);
  EXPECT_EQ(results.kept, (std::vector<std::uint64_t>{2, 0, 2, 0}));
  EXPECT_EQ(results.names, "a.txt\0none\0b\x1B.txt\0last\0"s);
  EXPECT_EQ(ReadFileBytes("b\x1B.txt"), kMarker + "a.txt\r\ny\r\n");

  // A marker of the run that is not there leaves the lines after it with
  // the input before: counted, they would be told of the wrong input.
  WriteFileBytes("zelm#fil", Numbered({kMarker + "a.txt", "x", "y"}));
  EXPECT_EXIT(
      master::DeAssimilateMaster(text::LineRule::kDos, IndexWithMarkers({10001, 10002}), &results),
      ::testing::ExitedWithCode(9), "");
  // Without counting, the split goes on as it always has.
  master::DeAssimilateMaster(text::LineRule::kDos, IndexWithMarkers({10001, 10002}));
  EXPECT_EQ(ReadFileBytes("a.txt"), "x\r\ny\r\n");
}

TEST_F(MasterPasses, DeAssimilationTakesTenDigitNumbersOff) {
  // The second marker's number would read as 10000 in five digits.
  WriteFileBytes("zelm#fil", "1000000001 " + kMarker + "a.txt\r\n1000000002 x\r\n1000010000 " +
                                 kMarker + "b.txt\r\n1000055536 \r\n1000055537 " + kMarker +
                                 "c.txt\r\n1000055538 y\r\n");
  master::InputIndex inputs = IndexWithMarkers({1000000001, 1000010000, 1000055537});
  inputs.number_width = 10;
  master::DeAssimilateMaster(text::LineRule::kDos, inputs);
  EXPECT_EQ(ReadFileBytes("a.txt"), "x\r\n");
  EXPECT_EQ(ReadFileBytes("b.txt"), "\r\n");
  EXPECT_EQ(ReadFileBytes("c.txt"), "y\r\n");
}

// A master of long lines, large enough for the deletion and the
// de-assimilation to write behind: markers for three inputs, and data lines
// of a few hundred bytes in pairs of equal keys, as the sort by text leaves
// them (numbers out of order, the last of each pair the higher).
struct LongLineMaster {
  std::string bytes;
  std::vector<std::uint64_t> markers;
  std::string kept, deleted;  // what the deletion leaves and takes
  std::uint64_t lines = 0;
};

LongLineMaster MakeLongLineMaster() {
  LongLineMaster m;
  const auto add = [&](std::uint64_t number, const std::string& key, bool keep, bool marker) {
    const std::string line = std::to_string(number) + " " + key + "\r\n";
    m.bytes += line;
    (keep ? m.kept : m.deleted) += keep ? line : key + "\r\n";
    if (marker) m.markers.push_back(number);
    ++m.lines;
  };
  std::uint64_t number = 1000000001;
  for (int input = 0; input < 3; ++input)
    add(number++, kMarker + "r" + std::to_string(input), true, true);
  for (std::size_t run = 0; run < 16000; ++run) {
    const std::string key =
        std::to_string(run) + std::string(300 + run % 500, static_cast<char>('a' + run % 26));
    for (int i = 0; i < 2; ++i)
      add(number + 1 - static_cast<std::uint64_t>(i) + 2 * run, key, i == 1, false);
  }
  std::sort(m.markers.begin(), m.markers.end());
  return m;
}

// Written behind, the deletion and de-assimilation give what they give
// written in turn; a write that fails there (the file-size limit, here)
// ends the run as a failed write, as it does in turn.
TEST_F(MasterPasses, PassesOverALargeMasterOfLongLinesWriteBehindAlike) {
  const LongLineMaster m = MakeLongLineMaster();
  ASSERT_TRUE(master::IsWorthWritingBehind(m.kept.size(), m.lines));
  master::InputIndex inputs;
  inputs.marker_numbers = m.markers;
  inputs.modes.assign(m.markers.size(), 0600);
  inputs.number_width = 10;
  inputs.master_lines = m.lines;
  WriteFileBytes("zelm#fil", m.bytes);
  master::DeleteDuplicates(master::CaseMode::kSensitive, text::LineRule::kDos, inputs);
  EXPECT_TRUE(ReadFileBytes("zelm#fil") == m.kept) << "the lines kept differ";
  EXPECT_TRUE(ReadFileBytes("zelm_del.dat") == m.deleted) << "the lines deleted differ";
  EXPECT_FALSE(FileExists("qxgibber.tmp"));

  // Back in number order, the data lines all belong to the last input.
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < m.kept.size();) {
    const std::size_t end = m.kept.find("\r\n", at) + 2;
    lines.push_back(m.kept.substr(at, end - at));
    at = end;
  }
  std::sort(lines.begin(), lines.end());
  std::string number_order, last_result;
  for (const std::string& line : lines) {
    number_order += line;
    if (line.find(kMarker) == std::string::npos) last_result += line.substr(11);
  }
  WriteFileBytes("zelm#fil", number_order);
  master::DeAssimilateMaster(text::LineRule::kDos, inputs);
  EXPECT_EQ(ReadFileBytes("r0"), "");
  EXPECT_EQ(ReadFileBytes("r1"), "");
  EXPECT_TRUE(ReadFileBytes("r2") == last_result) << "the last result differs";

  const auto under_file_size_limit = [](auto pass) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit = {master::kWriteBehindFrom / 4 * 3, master::kWriteBehindFrom / 4 * 3};
    ::setrlimit(RLIMIT_FSIZE, &limit);
    pass();
  };
  WriteFileBytes("zelm#fil", m.bytes);
  EXPECT_EXIT(under_file_size_limit([&] {
                master::DeleteDuplicates(master::CaseMode::kSensitive, text::LineRule::kDos,
                                         inputs);
              }),
              ::testing::ExitedWithCode(101), "");
  WriteFileBytes("zelm#fil", number_order);
  EXPECT_EXIT(
      under_file_size_limit([&] { master::DeAssimilateMaster(text::LineRule::kDos, inputs); }),
      ::testing::ExitedWithCode(101), "");
}

TEST_F(MasterPasses, DeAssimilationTakesNineteenDigitNumbersOff) {
  // Read as ten digits, the markers' numbers would all be 1000000000.
  WriteFileBytes("zelm#fil", "1000000000000000001 " + kMarker +
                                 "a.txt\r\n1000000000000000002 x\r\n" + "1000000009000000000 " +
                                 kMarker + "b.txt\r\n" +
                                 "1000000009000000001 \r\n9999999999999999999 y\r\n");
  master::InputIndex inputs = IndexWithMarkers({1000000000000000001, 1000000009000000000});
  inputs.number_width = 19;
  master::DeAssimilateMaster(text::LineRule::kDos, inputs);
  EXPECT_EQ(ReadFileBytes("a.txt"), "x\r\n");
  EXPECT_EQ(ReadFileBytes("b.txt"), "\r\ny\r\n");
}

TEST_F(MasterPasses, LinesThatLookLikeMarkersStayOrdinaryLines) {
  // Each name goes into a line with the marker text but no number in the index, so it must stay
  // content of a.txt. Taken as file names, some would reach outside the directory, overwrite the
  // passes' own files or restart a result. The length given with the tenth name keeps what follows
  // its zero byte.
  const std::string lookalikes[] = {
      "",         ".",         "..",           "../evil",      "sub/x",
      "/tmp/abs", "zelm#fil",  "qxgibber.tmp", "zelm_del.dat", std::string("a\0b", 3),
      "a.txt",    "plain.txt", "other.txt"};
  std::vector<std::string> lines = {kMarker + "a.txt"};
  std::string expected = "";
  for (const std::string& name : lookalikes) {
    lines.push_back(kMarker + name);
    expected += kMarker + name + "\r\n";
  }
  lines.push_back(kMarker + "plain.txt");
  lines.push_back("after");
  const std::string master_bytes = Numbered(lines);
  WriteFileBytes("zelm#fil", master_bytes);
  // The 13 lookalikes take 10002 to 10014, so the marker of plain.txt is 10001 + 13 + 1 = 10015.
  master::DeAssimilateMaster(
      text::LineRule::kDos,
      IndexWithMarkers({10001, 10001 + static_cast<unsigned>(std::size(lookalikes)) + 1}));
  EXPECT_EQ(ReadFileBytes("a.txt"), expected);
  EXPECT_EQ(ReadFileBytes("plain.txt"), "after\r\n");
  EXPECT_EQ(ReadFileBytes("zelm#fil"), master_bytes);
  EXPECT_FALSE(FileExists("other.txt"));
  EXPECT_FALSE(FileExists("a"));
}

TEST_F(MasterPasses, DeAssimilationWithoutTheRunsFirstMarkerIsErrorNine) {
  // A marker needs both its number and its text. Here 10001 is listed but the line lacks the
  // marker text; in the second master the first line has the text but 10001 is not listed.
  WriteFileBytes("zelm#fil", Numbered({"not a marker", kMarker + "a.txt"}));
  EXPECT_EXIT(master::DeAssimilateMaster(text::LineRule::kDos, IndexWithMarkers({10001, 10002})),
              ::testing::ExitedWithCode(9), "");
  WriteFileBytes("zelm#fil", Numbered({kMarker + "x.txt", kMarker + "a.txt"}));
  EXPECT_EXIT(master::DeAssimilateMaster(text::LineRule::kDos, IndexWithMarkers({10002})),
              ::testing::ExitedWithCode(9), "");
  // The child processes worked in this same directory, so a file they made before giving up would
  // be found here.
  EXPECT_FALSE(FileExists("a.txt"));
  EXPECT_FALSE(FileExists("x.txt"));
}

}  // namespace
