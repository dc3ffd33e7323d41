// Inputs no one writes on purpose: binary data, files of one kind of byte,
// odd names, a huge file argument, a directory deeper than a path may be.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/line_model.h"
#include "tests/support/run_program.h"
#include "tests/support/whole_run.h"

namespace {

using testing_support::DosLines;
using testing_support::FinishedRun;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::RunToFinish;
using testing_support::WholeRun;

struct ContentCase {
  const char* what;
  std::string bytes;
  std::string result;  // what the run leaves of it, alone
};

TEST(DriverBadInput, FilesOfAnyBytesComeBackByTheLineRules) {
  std::string binary;
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>((i * 37 + 11) % 256);
  // By the line rules: up to the first Ctrl-Z, a line at each CR (an LF
  // right after it is part of the line end); each line's last occurrence
  // stays.
  const std::vector<std::string> lines = testing_support::ModelLines(binary);
  std::string binary_result;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    bool later = false;
    for (std::size_t j = i + 1; j < lines.size() && !later; ++j) later = lines[j] == lines[i];
    if (!later) binary_result += lines[i] + "\r\n";
  }
  const ContentCase cases[] = {
      {"empty", "", ""},
      {"only CRs: empty lines, of which one stays", std::string(100, '\r'), "\r\n"},
      {"only LFs: one line", std::string(100, '\n'), std::string(100, '\n') + "\r\n"},
      {"only Ctrl-Z: nothing", std::string(100, '\x1A'), ""},
      {"NUL bytes are data", std::string("a\0b\r\na\0c\r\na\0b\r\n", 15),
       std::string("a\0c\r\na\0b\r\n", 10)},
      {"bytes that are no UTF-8", "\xFF\xFE\r\n\xC0\xAF\r\n\xFF\xFE\r\n",
       "\xC0\xAF\r\n\xFF\xFE\r\n"},
      {"binary data", binary, binary_result},
  };
  for (const ContentCase& c : cases) {
    SCOPED_TRACE(c.what);
    WholeRun run;
    run.AddInput({"a.dat", c.bytes});
    FinishedRun finished = RunToFinish(run, {run.Spec("a.dat")}, false);
    EXPECT_EQ(finished.storage["a.dat"], c.result);
  }
}

TEST(DriverBadInput, OddNamesAreInputsLikeAnyOther) {
  const std::vector<std::string> names = {
      "with blanks.txt", "new\nline.txt", "esc\x1b[8m.txt", "\xFF\xFEnot-utf8.txt", "-leading.txt",
  };
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    WholeRun run;
    run.AddInputs({{name, DosLines({"x", "y"})}, {"other.txt", DosLines({"y"})}});
    FinishedRun finished = RunToFinish(run, {run.Spec("*.txt")}, false);
    ASSERT_EQ(finished.order.size(), 2u);
    const bool odd_first = finished.order.front() != "other.txt";
    EXPECT_EQ(finished.storage[name], odd_first ? DosLines({"x"}) : DosLines({"x", "y"}));
    EXPECT_EQ(finished.storage["other.txt"], odd_first ? DosLines({"y"}) : "");
  }
}

TEST(DriverBadInput, NamesDifferingInCaseStayTwoFilesUnderSlashI) {
  WholeRun run;
  run.AddInputs({{"list.txt", DosLines({"Apple", "pear"})}, {"LIST.TXT", DosLines({"apple"})}});
  FinishedRun finished = RunToFinish(run, {run.Spec("*.txt"), "/i"}, true);
  EXPECT_EQ(finished.order.size(), 2u);
  // Apple sorts before apple byte for byte: apple survives.
  EXPECT_EQ(finished.storage["list.txt"], DosLines({"pear"}));
  EXPECT_EQ(finished.storage["LIST.TXT"], DosLines({"apple"}));
  EXPECT_EQ(finished.storage["zelm_del.dat"], DosLines({"Apple"}));
}

TEST(DriverBadInput, HugeFileArgumentMatchesNothing) {
  WholeRun run;
  run.AddInput({"a.txt", DosLines({"x"})});
  const std::string spec = run.inputs + "/" + std::string(10000, 'a') + "*.txt";
  RunOptions options;
  RunResult result = run.Run({spec}, options);
  EXPECT_EQ(result.exit_status, 3) << result.screen;
  EXPECT_NE(result.screen.find("ERROR: (#3) - no files found to process."), std::string::npos);
}

TEST(DriverBadInput, DirectoryDeeperThanAPathMayBe) {
  WholeRun run;
  // Made step by step, the directory lies below more than 4096 bytes of
  // path; its name as a whole is too long for the system.
  const std::string component(200, 'd');
  int directory = ::open(run.inputs.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(directory, 0);
  std::string deep = run.inputs;
  for (int i = 0; i < 25; ++i) {
    ASSERT_EQ(::mkdirat(directory, component.c_str(), 0777), 0) << i;
    const int next = ::openat(directory, component.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(directory);
    ASSERT_GE(next, 0) << i;
    directory = next;
    deep += "/" + component;
  }
  const int file = ::openat(directory, "a.txt", O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(file, 0);
  ASSERT_EQ(::write(file, "x\r\n", 3), 3);
  ::close(file);
  ::close(directory);
  ASSERT_GT(deep.size(), 4096u);
  // A file argument naming it leads nowhere the system can follow.
  RunResult result = run.Run({deep + "/*.txt"});
  EXPECT_EQ(result.exit_status, 3) << result.screen << result.out;
  EXPECT_NE(result.screen.find("ERROR: (#3) - no files found to process."), std::string::npos);
  // Removed the way it was made, one level at a time.
  RunOptions remove;
  remove.program = "/bin/rm";
  remove.args = {"-rf", component};
  remove.directory = run.inputs;
  remove.terminal = false;
  EXPECT_EQ(testing_support::RunProgram(remove).exit_status, 0);
}

}  // namespace
