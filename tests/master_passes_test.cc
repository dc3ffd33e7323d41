// Each pass over the master on its own, on small fixtures in a scratch
// directory that stands in for the storage directory.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "master/assimilate.h"
#include "master/deassimilate.h"
#include "master/delete_duplicates.h"
#include "master/master_format.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::FileExists;
using testing_support::ReadFileBytes;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using namespace std::string_literals;

unsigned CurrentUmask() {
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
  EXPECT_EQ(kMarker.substr(0, 9), "[\xEB\xEC\xF3\xDE\xD3\xDC\xFB\xE4");
  EXPECT_EQ(kMarker.substr(9, 36), "... The following is a new filename:");
  EXPECT_EQ(kMarker.substr(45), " ][ ");
  EXPECT_EQ((kMarker + "A").size(), 50u);
  EXPECT_EQ((kMarker + "ABCDEFGH.TXT").size(), 61u);
  EXPECT_TRUE(master::IsMarkerLine(kMarker.substr(0, 45)));
  EXPECT_TRUE(master::IsMarkerLine(kMarker.substr(0, 45) + "xxxxname"));
  EXPECT_FALSE(master::IsMarkerLine(kMarker.substr(0, 44)));
  EXPECT_EQ(master::MarkerName(kMarker + "a.txt"), "a.txt");
  EXPECT_EQ(master::MarkerName(kMarker), "");
}

// Lines numbered from 10001 on, each with CR LF, as the master holds them.
std::string Numbered(const std::vector<std::string>& lines) {
  std::string text;
  unsigned number = 10001;
  for (const std::string& line : lines) text += std::to_string(number++) + " " + line + "\r\n";
  return text;
}

TEST_F(MasterPasses, AssimilationWritesMarkersAndLinesNumbered) {
  ASSERT_EQ(::mkdir("zelm#dir", 0777), 0);
  ASSERT_EQ(::mkdir("in", 0777), 0);
  const std::string long_line(300, 'l');
  WriteFileBytes("in/One.TXT", "x\r\n\r\n" + long_line + "\r\nx\ny\r\nab\x1A" "cd");
  WriteFileBytes("in/Two.txt", "");
  ASSERT_EQ(::chmod("in/Two.txt", 0640), 0);
  WriteFileBytes("in/other.dat", "not matched\r\n");
  master::InputIndex inputs;
  master::AssimilateFiles(dir_.path + "/in/", "*.txt", inputs);
  const std::vector<std::string> one = {kMarker + "One.TXT", "x", "", long_line, "x\ny", "ab"};
  const std::vector<std::string> two = {kMarker + "Two.txt"};
  std::vector<std::string> one_two = one, two_one = two;
  one_two.insert(one_two.end(), two.begin(), two.end());
  two_one.insert(two_one.end(), one.begin(), one.end());
  const std::string master_bytes = ReadFileBytes("zelm#dir/zelm#fil");
  ASSERT_TRUE(master_bytes == Numbered(one_two) || master_bytes == Numbered(two_one))
      << master_bytes;
  // The markers stand at the first line and behind the first file.
  const unsigned second_marker = master_bytes == Numbered(one_two) ? 10007 : 10002;
  EXPECT_EQ(inputs.marker_numbers.count(), 2u);
  EXPECT_TRUE(inputs.marker_numbers.test(10001));
  EXPECT_TRUE(inputs.marker_numbers.test(second_marker));
  ASSERT_EQ(inputs.modes.size(), 2u);
  // The master holds lines of both: only what both let others read.
  EXPECT_EQ(inputs.working_mode, (0640u & 0644u) | 0600u);
}

TEST_F(MasterPasses, NumbersRunToFiveDigitsAtTheLimit) {
  ASSERT_EQ(::mkdir("zelm#dir", 0777), 0);
  ASSERT_EQ(::mkdir("in", 0777), 0);
  std::string lines;
  for (unsigned long i = 1; i < master::kMaxMasterLines; ++i) lines += "l\r\n";
  WriteFileBytes("in/a", lines);
  master::InputIndex inputs;
  master::AssimilateFiles(dir_.path + "/in/", "a", inputs);
  const std::string numbered = ReadFileBytes("zelm#dir/zelm#fil");
  EXPECT_EQ(numbered.substr(numbered.size() - 9), "65535 l\r\n");
  // One line more cannot be numbered.
  WriteFileBytes("in/a", lines + "l\r\n");
  EXPECT_EXIT(master::AssimilateFiles(dir_.path + "/in/", "a", inputs),
              ::testing::ExitedWithCode(4), "");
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
    std::vector<unsigned> markers = {};  // the numbers of the run's own marker lines
  };
  using master::CaseMode;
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
      {"only the key counts, not the number", CaseMode::kSensitive,
       "10001 same\r\n10010 same\r\n", "10010 same\r\n", "same\r\n"},
      {"marker lines are not folded", CaseMode::kInsensitive,
       marker_a + "\r\n" + marker_upper + "\r\n", marker_a + "\r\n" + marker_upper + "\r\n", "",
       {10001, 10002}},
      {"a run's marker is never a duplicate of a line that looks like it", CaseMode::kSensitive,
       "10001 " + kMarker + "a.txt\r\n10005 " + kMarker + "a.txt\r\n10007 " + kMarker +
           "a.txt\r\n",
       "10005 " + kMarker + "a.txt\r\n10007 " + kMarker + "a.txt\r\n", kMarker + "a.txt\r\n",
       {10005}},
      {"lines around a marker compare with each other", CaseMode::kSensitive,
       "10002 A\r\n10009 " + kMarker + "b\r\n10004 A\r\n10006 B\r\n",
       "10009 " + kMarker + "b\r\n10004 A\r\n10006 B\r\n", "A\r\n", {10009}},
      {"only markers at the end", CaseMode::kSensitive,
       "10001 x\r\n10002 x\r\n10003 " + kMarker + "b\r\n",
       "10003 " + kMarker + "b\r\n10002 x\r\n", "x\r\n", {10003}},
  };
  for (const Case& c : cases) {
    WriteFileBytes("zelm#fil", c.master);
    master::InputIndex inputs;
    for (unsigned number : c.markers) inputs.marker_numbers.set(number);
    master::DeleteDuplicates(c.mode, inputs);
    EXPECT_EQ(ReadFileBytes("zelm#fil"), c.kept) << c.what;
    EXPECT_EQ(ReadFileBytes("zelm_del.dat"), c.deleted) << c.what;
    EXPECT_FALSE(FileExists("qxgibber.tmp")) << c.what;
  }
}

// The index the run would have for a master whose markers carry these
// numbers, with every result file readable and writable by its owner.
master::InputIndex IndexWithMarkers(const std::vector<unsigned>& numbers) {
  master::InputIndex inputs;
  for (unsigned number : numbers) inputs.marker_numbers.set(number);
  inputs.modes.assign(numbers.size(), 0600);
  return inputs;
}

TEST_F(MasterPasses, DeAssimilationSplitsAtMarkerLinesAndTakesTheNumbersOff) {
  const std::string long_line(300, 'l');
  WriteFileBytes("zelm#fil",
                 Numbered({kMarker + "a.txt", "x", kMarker + "empty", kMarker + "b.txt", "hello",
                           "", long_line}) +
                     "10008\r\n10009 " + kMarker + "last\r\n");
  WriteFileBytes("b.txt", "from an earlier run, overwritten\r\n");
  master::InputIndex inputs = IndexWithMarkers({10001, 10003, 10004, 10009});
  inputs.modes[2] = 0640;
  master::DeAssimilateMaster(inputs);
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

TEST_F(MasterPasses, LinesThatLookLikeMarkersStayOrdinaryLines) {
  const std::string lookalikes[] = {"",         ".",        "..",           "../evil",
                                    "sub/x",    "/tmp/abs", "zelm#fil",     "qxgibber.tmp",
                                    "zelm_del.dat", std::string("a\0b", 3), "a.txt", "plain.txt",
                                    "other.txt"};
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
  master::DeAssimilateMaster(
      IndexWithMarkers({10001, 10001 + static_cast<unsigned>(std::size(lookalikes)) + 1}));
  EXPECT_EQ(ReadFileBytes("a.txt"), expected);
  EXPECT_EQ(ReadFileBytes("plain.txt"), "after\r\n");
  EXPECT_EQ(ReadFileBytes("zelm#fil"), master_bytes);
  EXPECT_FALSE(FileExists("other.txt"));
  EXPECT_FALSE(FileExists("a"));
}

TEST_F(MasterPasses, DeAssimilationWithoutTheRunsFirstMarkerIsErrorNine) {
  WriteFileBytes("zelm#fil", Numbered({"not a marker", kMarker + "a.txt"}));
  EXPECT_EXIT(master::DeAssimilateMaster(IndexWithMarkers({10001, 10002})),
              ::testing::ExitedWithCode(9), "");
  WriteFileBytes("zelm#fil", Numbered({kMarker + "x.txt", kMarker + "a.txt"}));
  EXPECT_EXIT(master::DeAssimilateMaster(IndexWithMarkers({10002})),
              ::testing::ExitedWithCode(9), "");
  EXPECT_FALSE(FileExists("a.txt"));
  EXPECT_FALSE(FileExists("x.txt"));
}

}  // namespace
