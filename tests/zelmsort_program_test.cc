// The real zelmsort program on files in a scratch directory: both orders,
// the line rules, the merge of many runs, replacing the file in one step,
// wrong use, and cleaning up when a signal ends it.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "master/master_format.h"
#include "platform/signals.h"
#include "zelmsort/sort_file.h"
#include "zelmsort/sort_runs.h"
#include "zelmsort/temp_files.h"
#include "tests/support/reference_order.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::ReferenceSorted;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

const std::string kMaster(master::kMasterName);
const std::string kMarker(master::kMarkerPrefix);

struct SortRun {
  std::vector<std::string> args;                    // after the program's name
  std::optional<std::string> budget = std::nullopt;  // ZELMSORT_BUDGET, unset if none
  rlim_t file_size_limit = RLIM_INFINITY;
};

struct SortResult {
  int exit_status = -1;
  int end_signal = 0;
  std::string err;
};

// Starts zelmsort in directory; its stderr goes to *err_fd.
pid_t StartZelmsort(const std::string& directory, const SortRun& run, int* err_fd) {
  int err_pipe[2];
  if (::pipe(err_pipe) != 0) return -1;
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(err_pipe[0]);
    int null_fd = ::open("/dev/null", O_RDWR);
    ::dup2(null_fd, STDIN_FILENO);
    ::dup2(null_fd, STDOUT_FILENO);
    ::dup2(err_pipe[1], STDERR_FILENO);
    if (::chdir(directory.c_str()) != 0) ::_exit(127);
    if (run.budget) {
      ::setenv("ZELMSORT_BUDGET", run.budget->c_str(), 1);
    } else {
      ::unsetenv("ZELMSORT_BUDGET");
    }
    if (run.file_size_limit != RLIM_INFINITY) {
      // Past the limit a write fails with EFBIG instead of ending the
      // process: a failure that even root cannot avoid.
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {run.file_size_limit, run.file_size_limit};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) ::signal(signal_number, SIG_DFL);
    std::vector<char*> argv = {const_cast<char*>("zelmsort")};
    for (const std::string& arg : run.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv(ZELMSORT_BINARY, argv.data());
    ::_exit(127);
  }
  ::close(err_pipe[1]);
  *err_fd = err_pipe[0];
  return child;
}

SortResult FinishZelmsort(pid_t child, int err_fd) {
  SortResult result;
  char buffer[4096];
  ssize_t n;
  while ((n = ::read(err_fd, buffer, sizeof buffer)) > 0) result.err.append(buffer, static_cast<std::size_t>(n));
  ::close(err_fd);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status)) result.exit_status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.end_signal = WTERMSIG(status);
  return result;
}

SortResult RunZelmsort(const std::string& directory, const SortRun& run) {
  int err_fd = -1;
  const pid_t child = StartZelmsort(directory, run, &err_fd);
  EXPECT_GT(child, 0);
  if (child <= 0) return SortResult{};
  return FinishZelmsort(child, err_fd);
}

// Every file in the directory with its bytes and permission bits.
std::map<std::string, std::pair<std::string, unsigned>> Contents(const std::string& directory) {
  std::map<std::string, std::pair<std::string, unsigned>> contents;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    struct stat st;
    ::stat(entry.path().c_str(), &st);
    const std::string name = entry.path().filename();
    contents[name] = {entry.is_regular_file() ? ReadFileBytes(entry.path()) : "<dir>",
                      static_cast<unsigned>(st.st_mode & 07777)};
  }
  return contents;
}

std::set<std::string> Names(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename());
  }
  return names;
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string bytes;
  for (const std::string& line : lines) bytes += line + "\r\n";
  return bytes;
}

// A master of typical numbered text with many case variants and twins.
std::vector<std::string> NumberedLines(std::size_t count, unsigned seed) {
  const std::vector<std::string> words = {"alpha", "Alpha", "ALPHA", "beta", "gamma delta",
                                          "Gamma Delta", "", "x", "the quick brown fox",
                                          "The Quick Brown Fox", "\x84rger", "\x8ERGER"};
  std::mt19937 random(seed);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    std::string text = words[random() % words.size()];
    if (random() % 3 == 0) text += " " + std::to_string(random() % 50);
    lines.push_back(std::to_string(master::kFirstNumber + i) + " " + text);
  }
  return lines;
}

TEST(ZelmsortProgram, SortsByKeyThenRestoresNumberOrder) {
  TempDir dir;
  const std::vector<std::string> master = {
      "10001 Hello", "10002 hello", "10003 HELLO", "10004 world", "10005 hello", "10006 ",
      "10007 \x84rger", "10008 \x8ERGER", "10009 " + kMarker + "a.txt",
      "10010 " + kMarker + "A.TXT", "10011 Hello"};
  const std::vector<std::string> by_key = {
      "10006 ", "10003 HELLO", "10001 Hello", "10011 Hello", "10002 hello", "10005 hello",
      "10004 world", "10010 " + kMarker + "A.TXT", "10009 " + kMarker + "a.txt",
      "10007 \x84rger", "10008 \x8ERGER"};
  WriteFileBytes(dir.path + "/" + kMaster, Joined(master));

  SortResult result = RunZelmsort(dir.path, {{kMaster}});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(ReadFileBytes(dir.path + "/" + kMaster), Joined(by_key));

  result = RunZelmsort(dir.path, {{kMaster, "/u"}});
  EXPECT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(ReadFileBytes(dir.path + "/" + kMaster), Joined(master));
}

TEST(ZelmsortProgram, ReadsAndWritesByTheTextRules) {
  struct Case {
    const char* what;
    std::string input;
    std::string by_number;
  };
  const Case cases[] = {
      {"lone CR ends a line", "10002 b\r10001 a\r\n", "10001 a\r\n10002 b\r\n"},
      {"LF is data, no final line end", "10002 b\n c\r\n10001 a", "10001 a\r\n10002 b\n c\r\n"},
      {"Ctrl-Z ends the file", "10002 b\r\n10001 a\r\n\x1A" "10000 z\r\n", "10001 a\r\n10002 b\r\n"},
      {"Ctrl-Z inside a line", "10002 b\r\n10001 a\x1Ax\r\n", "10001 a\r\n10002 b\r\n"},
      {"empty file", "", ""},
      {"only Ctrl-Z", "\x1A", ""},
      {"one empty line", "\r\n", "\r\n"},
      {"empty lines", "b\r\n\r\na", "\r\na\r\nb\r\n"},
      {"CR CR is two lines", "b\r\ra\r", "\r\na\r\nb\r\n"},
      {"NUL is data", std::string("10002 \0b\r\n10001 \0a", 18),
       std::string("10001 \0a\r\n10002 \0b\r\n", 20)},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string path = dir.path + "/" + kMaster;
    WriteFileBytes(path, c.input);
    SortResult result = RunZelmsort(dir.path, {{kMaster, "/u"}});
    EXPECT_EQ(result.exit_status, 0) << c.what << ": " << result.err;
    EXPECT_EQ(ReadFileBytes(path), c.by_number) << c.what;
    // By key the same lines come out, every one ending in CR LF.
    WriteFileBytes(path, c.input);
    result = RunZelmsort(dir.path, {{kMaster}});
    EXPECT_EQ(result.exit_status, 0) << c.what << ": " << result.err;
    const std::string by_key = ReadFileBytes(path);
    EXPECT_EQ(by_key.size(), c.by_number.size()) << c.what;
    EXPECT_TRUE(by_key.empty() || by_key.ends_with("\r\n")) << c.what;
  }
}

TEST(ZelmsortProgram, ManyRunsMergeToTheInMemoryResult) {
  std::vector<std::string> lines = NumberedLines(6000, 1);
  // Lines larger than the budget are runs of their own; one outgrows the
  // reader's buffer too.
  lines.push_back("16001 " + std::string(3000, 'q'));
  lines.push_back("16002 " + std::string(300 * 1024, 'Q'));
  lines.push_back("16003 " + std::string(3000, 'Q'));
  std::shuffle(lines.begin(), lines.end(), std::mt19937(2));

  for (bool by_key : {true, false}) {
    const std::vector<std::string> expected = ReferenceSorted(lines, by_key);
    std::vector<std::string> args = {kMaster};
    if (!by_key) args.push_back("/u");

    TempDir in_memory;
    WriteFileBytes(in_memory.path + "/" + kMaster, Joined(lines));
    SortResult result = RunZelmsort(in_memory.path, {args});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(ReadFileBytes(in_memory.path + "/" + kMaster), Joined(expected)) << by_key;

    TempDir merged;
    WriteFileBytes(merged.path + "/" + kMaster, Joined(lines));
    result = RunZelmsort(merged.path, {args, "1000"});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    EXPECT_EQ(ReadFileBytes(merged.path + "/" + kMaster), Joined(expected)) << by_key;
    EXPECT_EQ(Names(merged.path), std::set<std::string>{kMaster});
  }
}

// The same sort in this process, to see how it went about it. Lines of 16
// bytes take 40 with their records: a budget of 1000 holds exactly 25, and
// 767 runs (0x2FF) leave 2 + 15 + 15 runs on three levels for the end.
TEST(ZelmsortProgram, SmallBudgetMergesInSeveralPassesOfAtMostSixteen) {
  ASSERT_EQ(sizeof(zelmsort::LineRecord), 24u);
  const std::vector<std::string> words = {"alpha-beta", "Alpha-Beta", "ALPHA-BETA", "gamma-zeta",
                                          "Gamma-Zeta", "eta--theta", "ETA--THETA"};
  std::mt19937 random(3);
  std::vector<std::string> lines;
  for (unsigned i = 0; i < 767 * 25; ++i) {
    lines.push_back(std::to_string(master::kFirstNumber + i) + " " + words[random() % words.size()]);
  }
  std::shuffle(lines.begin(), lines.end(), random);
  TempDir dir;
  const std::string path = dir.path + "/" + kMaster;
  WriteFileBytes(path, Joined(lines));
  zelmsort::SortCounts counts;
  zelmsort::Failure failure;
  ASSERT_TRUE(zelmsort::SortFile(path, text::SortOrder::kByText, 1000, counts, failure))
      << failure.message;
  EXPECT_EQ(ReadFileBytes(path), Joined(ReferenceSorted(lines, true)));
  EXPECT_EQ(counts.lines, lines.size());
  EXPECT_EQ(counts.runs_written, 767u);
  EXPECT_GE(counts.merges, 767u / 16 + 767u / 256 + 1);
  EXPECT_EQ(counts.widest_merge, 16u) << counts.merges;
  EXPECT_EQ(zelmsort::LiveTempFiles(), 0u);
  EXPECT_EQ(Names(dir.path), std::set<std::string>{kMaster});
}

TEST(ZelmsortProgram, ReplacesTheFileAndTouchesNothingElse) {
  TempDir dir;
  const std::string path = dir.path + "/" + kMaster;
  WriteFileBytes(path, "10002 b\r\n10001 a\r\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  WriteFileBytes(dir.path + "/qxgibber.tmp", "other\r\n");
  WriteFileBytes(dir.path + "/zelmsort.keep", "looks like ours\r\n");
  ASSERT_EQ(::mkdir((dir.path + "/sub").c_str(), 0755), 0);
  auto before = Contents(dir.path);

  for (std::optional<std::string> budget : {std::optional<std::string>(), std::optional<std::string>("20")}) {
    WriteFileBytes(path, "10002 b\r\n10001 a\r\n");
    const SortResult result = RunZelmsort(dir.path, {{kMaster, "/u"}, budget});
    EXPECT_EQ(result.exit_status, 0) << result.err;
    auto after = Contents(dir.path);
    EXPECT_EQ(after[kMaster], std::make_pair(std::string("10001 a\r\n10002 b\r\n"), 0640u));
    after.erase(kMaster);
    auto others = before;
    others.erase(kMaster);
    EXPECT_EQ(after, others);
  }
}

TEST(ZelmsortProgram, FailureLeavesTheFileAsItWasAndNoTemporaryFile) {
  const std::vector<std::string> lines = NumberedLines(8000, 4);
  const std::string input = Joined(lines);
  ASSERT_GT(input.size(), 100000u);
  struct Case {
    const char* what;
    std::optional<std::string> budget;
  };
  const Case cases[] = {{"in memory", std::nullopt}, {"with runs", std::string("4096")}};
  for (const Case& c : cases) {
    TempDir dir;
    WriteFileBytes(dir.path + "/" + kMaster, input);
    WriteFileBytes(dir.path + "/other", "x");
    const auto before = Contents(dir.path);
    const SortResult result = RunZelmsort(dir.path, {{kMaster}, c.budget, 64 * 1024});
    EXPECT_EQ(result.exit_status, 1) << c.what;
    EXPECT_TRUE(result.err.starts_with("zelmsort: cannot write ")) << c.what << ": " << result.err;
    EXPECT_TRUE(result.err.ends_with(": File too large\n")) << c.what << ": " << result.err;
    EXPECT_EQ(Contents(dir.path), before) << c.what;
  }
}

TEST(ZelmsortProgram, ReadOnlyDirectoryFailsBeforeAnyChange) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may create files in a read-only directory";
  TempDir dir;
  const std::string path = dir.path + "/" + kMaster;
  WriteFileBytes(path, "10002 b\r\n10001 a\r\n");
  ASSERT_EQ(::chmod(dir.path.c_str(), 0555), 0);
  const auto before = Contents(dir.path);
  const SortResult result = RunZelmsort(dir.path, {{kMaster}});
  EXPECT_EQ(result.exit_status, 1);
  EXPECT_EQ(result.err, "zelmsort: cannot create a temporary file in .: Permission denied\n");
  EXPECT_EQ(Contents(dir.path), before);
  // TempDir gives permissions back to what is inside, not to itself.
  ASSERT_EQ(::chmod(dir.path.c_str(), 0700), 0);
}

TEST(ZelmsortProgram, WrongUseGetsOneLineAndAStatus) {
  struct Case {
    std::vector<std::string> args;
    std::optional<std::string> budget;
    int status;
    std::string err;
  };
  const std::string usage = "usage: zelmsort FILE [/u]\n";
  const std::string bad_budget = "zelmsort: ZELMSORT_BUDGET must be a positive number of bytes\n";
  const Case cases[] = {
      {{}, std::nullopt, 2, usage},
      {{kMaster, "/u", "/u"}, std::nullopt, 2, usage},
      {{kMaster, "/x"}, std::nullopt, 2, usage},
      {{kMaster, "/U"}, std::nullopt, 2, usage},
      {{"/u"}, std::nullopt, 2, usage},
      {{"/u", kMaster}, std::nullopt, 2, usage},
      {{kMaster}, std::string("0"), 2, bad_budget},
      {{kMaster}, std::string(""), 2, bad_budget},
      {{kMaster}, std::string("12k"), 2, bad_budget},
      {{kMaster}, std::string("-5"), 2, bad_budget},
      {{kMaster}, std::string("99999999999999999999999"), 2, bad_budget},
      {{"missing"}, std::nullopt, 1,
       "zelmsort: cannot open missing: No such file or directory\n"},
      {{"sub"}, std::nullopt, 1, "zelmsort: cannot read sub: Is a directory\n"},
      {{"sub", "/u"}, std::nullopt, 1, "zelmsort: cannot read sub: Is a directory\n"},
      {{"fifo"}, std::nullopt, 1, "zelmsort: cannot sort fifo: not a regular file\n"},
  };
  TempDir dir;
  WriteFileBytes(dir.path + "/" + kMaster, "10002 b\r\n10001 a\r\n");
  ASSERT_EQ(::mkdir((dir.path + "/sub").c_str(), 0755), 0);
  ASSERT_EQ(::mkfifo((dir.path + "/fifo").c_str(), 0644), 0);
  const auto before = Names(dir.path);
  const std::string master_before = ReadFileBytes(dir.path + "/" + kMaster);
  for (const Case& c : cases) {
    const std::string what = ::testing::PrintToString(c.args);
    const SortResult result = RunZelmsort(dir.path, {c.args, c.budget});
    EXPECT_EQ(result.exit_status, c.status) << what;
    EXPECT_EQ(result.err, c.err) << what;
    EXPECT_EQ(Names(dir.path), before) << what;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path + "/sub")) << what;
    EXPECT_EQ(ReadFileBytes(dir.path + "/" + kMaster), master_before) << what;
  }
}

// In a child process of this test: temporary files are registered, then
// the ending signal comes. The child must die by that very signal with
// every temporary file gone. Held signals wait until the hold ends.
TEST(ZelmsortProgram, EndingSignalRemovesTemporaryFilesThenEndsTheProcess) {
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    for (bool held : {false, true}) {
      TempDir dir;
      const std::string keep = dir.path + "/keep";
      WriteFileBytes(keep, "x");
      const pid_t child = ::fork();
      if (child == 0) {
        for (int s : {SIGINT, SIGTERM, SIGHUP}) ::signal(s, SIG_DFL);
        zelmsort::RemoveTempFilesOnEndingSignals();
        zelmsort::TempFile run, output;
        if (zelmsort::CreateTempFile(dir.path + "/zelmsort-run.XXXXXX", run) != 0) ::_exit(10);
        if (held) {
          platform::EndingSignalsHeld hold;
          if (zelmsort::CreateTempFile(dir.path + "/zelmsort.XXXXXX", output) != 0) ::_exit(11);
          ::kill(::getpid(), signal_number);
          // Still alive under the hold: leave a sign of it.
          WriteFileBytes(dir.path + "/held", "");
        } else {
          if (zelmsort::CreateTempFile(dir.path + "/zelmsort.XXXXXX", output) != 0) ::_exit(11);
          ::kill(::getpid(), signal_number);
        }
        ::_exit(12);  // not reached: the signal ends the process
      }
      ASSERT_GT(child, 0);
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status)) << "signal " << signal_number << " exit "
                                       << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      EXPECT_EQ(WTERMSIG(status), signal_number);
      std::set<std::string> expected = {"keep"};
      if (held) expected.insert("held");
      EXPECT_EQ(Names(dir.path), expected) << "signal " << signal_number << " held " << held;
    }
  }
}

// The real program, ended while it works: the master is either untouched or
// completely sorted (if the signal came after the rename) and no temporary
// file is left.
TEST(ZelmsortProgram, TerminatedProgramLeavesNoTemporaryFile) {
  TempDir dir;
  const std::string path = dir.path + "/" + kMaster;
  const std::vector<std::string> lines = NumberedLines(400000, 5);
  const std::string input = Joined(lines);
  WriteFileBytes(path, input);
  int err_fd = -1;
  const pid_t child = StartZelmsort(dir.path, {{kMaster}, "65536"}, &err_fd);
  ASSERT_GT(child, 0);
  // Waits for the first temporary file, which exists from before the first
  // line is read until the end; the sort takes far longer than the wait.
  bool seen = false;
  for (int i = 0; i < 20000 && !seen; ++i) {
    for (const std::string& name : Names(dir.path)) seen |= name.starts_with("zelmsort");
    if (!seen) ::usleep(100);
  }
  ::kill(child, SIGTERM);
  const SortResult result = FinishZelmsort(child, err_fd);
  if (result.end_signal == 0) {
    GTEST_SKIP() << "the sort ended before the signal came (exit " << result.exit_status << ")";
  }
  EXPECT_EQ(result.end_signal, SIGTERM);
  EXPECT_EQ(Names(dir.path), std::set<std::string>{kMaster});
  const std::string now = ReadFileBytes(path);
  EXPECT_TRUE(now == input || now == Joined(ReferenceSorted(lines, true)));
}

}  // namespace
