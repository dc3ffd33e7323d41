// What zelm-mpi shows, on rank 0's terminal (a pseudo-terminal of the
// test's, mpirun's controlling terminal): one line per phase of a complete
// run and nothing from the other ranks, the prompt for a zelm#dir that
// exists answered by one key through mpirun, and zelm's reports, each once
// however many ranks there are; quiet, only the prompt and the reports; the
// --stats table once, on stdout; the progress row of rank 0's own sort.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/cluster_run.h"
#include "tests/support/fault_run.h"
#include "tests/support/run_model.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"

namespace {

using testing_support::ErrorReport;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::ScreenLines;
using testing_support::WholeRun;

constexpr int kRanks = 3;
const std::string kClear = "\x1b[H\x1b[2J";

// The examples, in start/in.
void AddExamples(const WholeRun& run) {
  for (const auto& entry :
       std::filesystem::directory_iterator(std::string(ZELM_SOURCE_DIR) + "/examples")) {
    testing_support::WriteFileBytes(run.inputs + "/" + entry.path().filename().string(),
                                    testing_support::ReadFileBytes(entry.path().string()));
  }
}

RunResult RunOnTerminal(const WholeRun& run, const std::vector<std::string>& args,
                        const std::string& keys = "") {
  RunOptions options = testing_support::ClusterOptions(kRanks, args);
  options.directory = run.start.path;
  options.terminal = true;
  options.keys = keys;
  options.wait_for = keys.empty() ? "" : "any other key to abort: ";
  options.wait_for_key_mode = !keys.empty();
  return testing_support::RunProgram(options);
}

// The lines of a complete run over the examples after its prompt, if any:
// the screen cleared, then each phase.
std::string CompleteRun(const WholeRun& run, const std::vector<std::string>& taken) {
  std::vector<std::string> lines = {"Start!", "Finding the files."};
  for (const std::string& name : taken) lines.push_back("Taking: " + run.inputs + "/" + name);
  for (const char* line :
       {"Sharing out 3 files among 3 ranks.", "Counting the lines of every share.",
        "Sending every line to the rank of its key.", "Sorting the lines of every rank.",
        "Deleting duplicates now, and not ignoring case.", "Writing the results.",
        "Putting the results in place.", "Finish!"}) {
    lines.push_back(line);
  }
  return kClear + ScreenLines(lines);
}

// The names in the order the run took them.
std::vector<std::string> Taken(const std::string& screen) {
  std::vector<std::string> names;
  const std::string tag = "Taking: ";
  for (std::size_t at = screen.find(tag); at != std::string::npos; at = screen.find(tag, at)) {
    at += tag.size();
    const std::string path = screen.substr(at, screen.find("\r\n", at) - at);
    names.push_back(path.substr(path.rfind('/') + 1));
  }
  return names;
}

class ClusterConsole : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why_not = testing_support::WhyNoClusterRuns();
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    AddExamples(run);
  }
  WholeRun run;
};

TEST_F(ClusterConsole, CompleteRunShowsEachPhaseOnce) {
  const RunResult result = RunOnTerminal(run, {run.Spec("*.txt")});
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(Taken(result.screen).size(), 3u);
  EXPECT_EQ(result.screen, CompleteRun(run, Taken(result.screen)));
  // Neither mpirun nor another rank said anything.
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.lflag_after, result.lflag_before);
}

TEST_F(ClusterConsole, PromptTakesOneKeyThroughMpirun) {
  std::filesystem::create_directory(run.storage);
  const std::string prompt = ScreenLines({"Storage directory zelm#dir already exists!"}) +
                             "Press \"y\" to use, any other key to abort: ";
  const RunResult declined = RunOnTerminal(run, {run.Spec("*.txt")}, "n");
  EXPECT_EQ(declined.exit_status, 2);
  EXPECT_EQ(declined.screen, prompt + ErrorReport(2, "unable to create or use storage directory."));
  EXPECT_TRUE(std::filesystem::is_empty(run.storage));
  EXPECT_EQ(declined.lflag_after, declined.lflag_before) << "the terminal's mode was not restored";

  const RunResult taken = RunOnTerminal(run, {run.Spec("*.txt")}, "y");
  EXPECT_EQ(taken.exit_status, 0);
  // Typed in line mode, the key would wait for Enter and echo.
  EXPECT_EQ(taken.lflag_at_keys & ICANON, 0u);
  EXPECT_EQ(taken.screen, prompt + "y\r\n" + CompleteRun(run, Taken(taken.screen)));
  EXPECT_EQ(taken.lflag_after, taken.lflag_before);

  const RunResult answered = RunOnTerminal(run, {"--yes", run.Spec("*.txt")});
  EXPECT_EQ(answered.exit_status, 0);
  EXPECT_EQ(answered.screen, CompleteRun(run, Taken(answered.screen)));
}

TEST_F(ClusterConsole, HelpAndVersionArePrintedOnce) {
  const RunResult help = RunOnTerminal(run, {"--help", run.Spec("*.txt")});
  EXPECT_EQ(help.exit_status, 0);
  EXPECT_TRUE(help.out.starts_with("Usage: mpirun [mpirun option]... zelm-mpi [option]..."))
      << help.out;
  EXPECT_EQ(help.out.find("Usage:", 1), std::string::npos) << "printed more than once";
  EXPECT_EQ(help.screen, "");
  // Every option of zelm's help, with its letter, as zelm's help lists it.
  RunOptions zelm;
  zelm.args = {"--help"};
  zelm.terminal = false;
  const std::string zelm_help = testing_support::RunProgram(zelm).out;
  std::size_t listed = 0;
  for (std::size_t at = 0, end; (end = zelm_help.find('\n', at)) != std::string::npos;
       at = end + 1) {
    const std::string line = zelm_help.substr(at, end - at);
    if (!line.starts_with("      --") && !(line.starts_with("  -") && line.find(", --") == 4)) {
      continue;
    }
    ++listed;
    const std::string entry = line.substr(0, line.find(' ', line.find("--")) + 1);
    EXPECT_NE(help.out.find("\n" + entry), std::string::npos) << entry;
  }
  EXPECT_GE(listed, 9u) << zelm_help;
  // Short forms, and the first of help and version wins, as in zelm.
  EXPECT_EQ(RunOnTerminal(run, {"-h", "--bogus"}).out, help.out);
  for (const char* spelling : {"--version", "-V"}) {
    const RunResult version = RunOnTerminal(run, {spelling, "--help"});
    EXPECT_EQ(version.exit_status, 0);
    EXPECT_EQ(version.out, "zelm-mpi " ZELM_VERSION "\n");
  }
  EXPECT_FALSE(testing_support::FileExists(run.storage));
}

TEST_F(ClusterConsole, ReportsComeOnceFromRank0) {
  const RunResult unknown = RunOnTerminal(run, {"--bogus", run.Spec("*.txt")});
  EXPECT_EQ(unknown.exit_status, 1);
  EXPECT_EQ(unknown.screen, ScreenLines({"Unknown option --bogus."}) +
                                ErrorReport(1, "invalid number of command line parameters."));
  EXPECT_FALSE(testing_support::FileExists(run.storage));

  const RunResult none = RunOnTerminal(run, {run.Spec("*.none")});
  EXPECT_EQ(none.exit_status, 3);
  EXPECT_EQ(none.screen, kClear + ScreenLines({"Start!", "Finding the files."}) +
                             ErrorReport(3, "no files found to process."));
  // A run that finds nothing changes nothing in zelm#dir.
  EXPECT_TRUE(std::filesystem::is_empty(run.storage));

  testing_support::WriteFileBytes(run.storage + "/zelm_del.dat", "earlier\r\n");
  const RunResult clash = RunOnTerminal(run, {"--yes", run.storage + "/*.dat"});
  EXPECT_EQ(clash.exit_status, 5);
  EXPECT_NE(clash.screen.find(ErrorReport(5, "input files clash with storage directory.")),
            std::string::npos)
      << clash.screen;
  EXPECT_EQ(testing_support::ReadFileBytes(run.storage + "/zelm_del.dat"), "earlier\r\n");

  // A directory where a result is to go: zelm's failed create of it, before
  // anything is written or removed.
  std::filesystem::create_directory(run.storage + "/monday.txt");
  const RunResult blocked = RunOnTerminal(run, {"--yes", run.Spec("*.txt")});
  EXPECT_EQ(blocked.exit_status, 5);
  EXPECT_NE(
      blocked.screen.find("\r\nCannot create " + run.storage + "/monday.txt: Is a directory.\r\n"),
      std::string::npos)
      << blocked.screen;
  EXPECT_EQ(blocked.out, "Runtime error 005 at 0002:0015.\r\n");
  EXPECT_EQ(testing_support::EntriesOf(run.storage),
            (std::vector<std::string>{"monday.txt", "zelm_del.dat"}));
  EXPECT_EQ(testing_support::ReadFileBytes(run.storage + "/zelm_del.dat"), "earlier\r\n");

  // Another run holds zelm#dir.
  const int held = ::open(run.storage.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX | LOCK_NB), 0);
  const RunResult locked = RunOnTerminal(run, {"--yes", run.Spec("*.txt")});
  ::close(held);
  EXPECT_EQ(locked.exit_status, 2);
  EXPECT_EQ(locked.screen, ScreenLines({"Storage directory zelm#dir is in use by another run."}) +
                               ErrorReport(2, "unable to create or use storage directory."));
}

// --quiet: a complete run shows nothing at all, not even the clearing; the
// prompt and zelm's reports are shown as without it, and nothing else.
TEST_F(ClusterConsole, QuietShowsOnlyWhatMustBeSeen) {
  const std::string prompt = ScreenLines({"Storage directory zelm#dir already exists!"}) +
                             "Press \"y\" to use, any other key to abort: ";
  const std::string refused = ErrorReport(2, "unable to create or use storage directory.");
  const struct {
    std::string name;
    std::vector<std::string> options;
    std::string pattern;
    bool storage_exists;
    std::string keys;
    int exit_status;
    std::string screen;
  } cases[] = {
      {"complete run", {"--quiet"}, "*.txt", false, "", 0, ""},
      {"reused, answered", {"-q"}, "*.txt", true, "y", 0, prompt + "y\r\n"},
      {"reused, -qy", {"-qy"}, "*.txt", true, "", 0, ""},
      {"prompt declined", {"--quiet"}, "*.txt", true, "n", 2, prompt + refused},
      {"nothing found",
       {"-q"},
       "*.none",
       false,
       "",
       3,
       ErrorReport(3, "no files found to process.")},
      {"unknown option",
       {"-q", "--bogus"},
       "*.txt",
       false,
       "",
       1,
       ScreenLines({"Unknown option --bogus."}) +
           ErrorReport(1, "invalid number of command line parameters.")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WholeRun fresh;
    AddExamples(fresh);
    if (c.storage_exists) std::filesystem::create_directory(fresh.storage);
    std::vector<std::string> args = c.options;
    args.push_back(fresh.Spec(c.pattern));
    const RunResult result = RunOnTerminal(fresh, args, c.keys);
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(result.screen, c.screen);
    EXPECT_EQ(result.out, "");
    // Neither mpirun nor another rank said anything (mpirun notes a status
    // other than 0 there).
    if (c.exit_status == 0) {
      EXPECT_EQ(result.err, "");
    }
    EXPECT_EQ(testing_support::FileExists(fresh.storage + "/monday.txt"), c.exit_status == 0);
  }
}

// --stats: the table once on stdout, rank 0's, after a complete run; the
// console as without it, or nothing with --quiet.
TEST_F(ClusterConsole, StatsTableComesOnceOnStdout) {
  const std::string table =
      "Read Kept Deleted File\n"
      "   4    1       3 monday.txt\n"
      "   4    3       1 tuesday.txt\n"
      "   4    4       0 wednesday.txt\n"
      "  12    8       4 total\n";
  const RunResult shown = RunOnTerminal(run, {"--stats", "--by-name", run.Spec("*.txt")});
  EXPECT_EQ(shown.exit_status, 0);
  EXPECT_EQ(shown.out, table);
  EXPECT_EQ(shown.screen, CompleteRun(run, {"monday.txt", "tuesday.txt", "wednesday.txt"}));

  const RunResult quiet = RunOnTerminal(run, {"-qy", "--by-name", "--stats", run.Spec("*.txt")});
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.out, table);
  EXPECT_EQ(quiet.screen, "");
}

// A sort of rank 0's that lasts more than a second shows zelm's progress row
// under its line until the next one: strace holds rank 0's naming of its
// sorted file back (the sort's last step), however fast the machine.
TEST_F(ClusterConsole, LongSortShowsItsProgressOnRank0) {
  const std::string strace = testing_support::ProgramOnPath("strace");
  if (strace.empty()) GTEST_SKIP() << "this test needs strace";
  testing_support::TempDir scripts;
  const std::string wrapper = scripts.path + "/rank.sh";
  const std::string program = testing_support::ShellQuoted(ZELM_MPI_BINARY);
  testing_support::WriteFileBytes(wrapper,
                                  "#!/bin/sh\nif [ \"$OMPI_COMM_WORLD_RANK\" = 0 ]; then\n  exec " +
                                      testing_support::ShellQuoted(strace) +
                                      " -f --seccomp-bpf -qq -o /dev/null -e trace=linkat"
                                      " -e inject=linkat:delay_exit=1100000 " +
                                      program + " \"$@\"\nfi\nexec " + program + " \"$@\"\n");
  std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
  RunOptions options = testing_support::ClusterOptions(kRanks, {run.Spec("*.txt")}, {}, wrapper);
  options.directory = run.start.path;
  options.terminal = true;
  const RunResult result = testing_support::RunProgram(options);
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;
  // Every row erased again, and one under the sort's line.
  EXPECT_EQ(result.screen, CompleteRun(run, Taken(result.screen)));
  const std::string sorting = "Sorting the lines of every rank.\r\n";
  const std::size_t from = result.raw_screen.find(sorting);
  ASSERT_NE(from, std::string::npos) << result.raw_screen;
  const std::size_t to = result.raw_screen.find("Deleting duplicates", from);
  const std::string under =
      result.raw_screen.substr(from + sorting.size(), to - from - sorting.size());
  EXPECT_NE(under.find("\r100% done.\x1b[K"), std::string::npos) << testing_support::Literal(under);
}

}  // namespace
