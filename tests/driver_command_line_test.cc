// The command line: the options before the file argument, the parameters
// after them and the comparison mode they select.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "driver/command_line.h"
#include "tests/support/run_model.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"
#include "text/line_rule.h"

namespace {

using testing_support::DosLines;
using testing_support::EntriesOf;
using testing_support::ScreenLines;

// Calls the parser function directly with the parameter count and the second parameter, so no
// program is started. Only the whole text /i or /I selects the insensitive mode; anything else
// quietly falls back to the exact one instead of being refused.
TEST(DriverCommandLine, CaseModeComesFromTheSecondParameter) {
  using master::CaseMode;
  EXPECT_EQ(driver::CaseModeFromParameters(2, "/i"), CaseMode::kInsensitive);
  EXPECT_EQ(driver::CaseModeFromParameters(2, "/I"), CaseMode::kInsensitive);
  EXPECT_EQ(driver::CaseModeFromParameters(2, "/x"), CaseMode::kSensitive);
  // A trailing blank is enough to lose the match, since the parameter is compared as it stands and
  // not trimmed.
  EXPECT_EQ(driver::CaseModeFromParameters(2, "/i "), CaseMode::kSensitive);
  EXPECT_EQ(driver::CaseModeFromParameters(2, "-i"), CaseMode::kSensitive);
  // With a count of 1 there is no second parameter, and the empty text fills its place.
  EXPECT_EQ(driver::CaseModeFromParameters(1, ""), CaseMode::kSensitive);
}

TEST(DriverCommandLine, OptionsEndAtTheFirstParameterOrAtDoubleDash) {
  const struct {
    std::vector<std::string_view> args;
    bool help, version, yes;
    std::string_view unknown;
    std::vector<std::string_view> parameters;
  } cases[] = {
      {{}, false, false, false, "", {}},
      {{"*.txt"}, false, false, false, "", {"*.txt"}},
      {{"*.txt", "/i"}, false, false, false, "", {"*.txt", "/i"}},
      {{"--yes", "*.txt", "/i"}, false, false, true, "", {"*.txt", "/i"}},
      // The first help, version or unknown option ends the reading.
      {{"--help", "extra"}, true, false, false, "", {}},
      {{"--version", "--help"}, false, true, false, "", {}},
      {{"--help", "--bogus"}, true, false, false, "", {}},
      {{"--yes", "--bogus", "--help", "*.txt"}, false, false, true, "--bogus", {}},
      // After the first parameter nothing is an option.
      {{"*.txt", "--yes"}, false, false, false, "", {"*.txt", "--yes"}},
      {{"--", "--help"}, false, false, false, "", {"--help"}},
      {{"--yes", "--", "--", "/i"}, false, false, true, "", {"--", "/i"}},
      {{"--"}, false, false, false, "", {}},
      // One dash and letters, each an option, as with getopt; a lone dash is
      // a file argument.
      {{"-h"}, true, false, false, "", {}},
      {{"-V", "-h"}, false, true, false, "", {}},
      {{"-y", "*.txt"}, false, false, true, "", {"*.txt"}},
      {{"-qy", "*.txt"}, false, false, true, "", {"*.txt"}},
      {{"-yh", "*.txt"}, true, false, true, "", {}},
      {{"-yxh"}, false, false, true, "-x", {}},
      {{"-hx"}, true, false, false, "", {}},
      {{"-x", "*.txt"}, false, false, false, "-x", {}},
      {{"-Y"}, false, false, false, "-Y", {}},
      {{"-yes"}, false, false, true, "-e", {}},
      {{"--", "-h"}, false, false, false, "", {"-h"}},
      {{"-"}, false, false, false, "", {"-"}},
      // The first unknown one is named, however many follow.
      {{"--bogus", "--other", "*.txt"}, false, false, false, "--bogus", {}},
      {{"--Help"}, false, false, false, "--Help", {}},
      {{"--yes=no"}, false, false, false, "--yes=no", {}},
      {{"---"}, false, false, false, "---", {}},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (std::string_view arg : c.args) shown += "[" + std::string(arg) + "]";
    SCOPED_TRACE(shown);
    const driver::CommandLine line = driver::ReadCommandLine(c.args);
    EXPECT_EQ(line.help, c.help);
    EXPECT_EQ(line.version, c.version);
    EXPECT_EQ(line.yes, c.yes);
    EXPECT_EQ(line.unknown_option, c.unknown);
    EXPECT_EQ(line.parameters, c.parameters);
  }
}

const std::string kReportHead = ScreenLines(testing_support::ReportHeadLines());
// The escape sequences move the cursor home and clear the screen. They are expected only of runs
// that get past the command line; a refused command line shows its report without them.
const std::string kStarted = "\x1b[H\x1b[2J" + ScreenLines({"Start!", "Constructing master file."});

std::string Report(int number) {
  return kReportHead +
         ScreenLines({number == 1   ? "ERROR: (#1) - invalid number of command line parameters."
                      : number == 2 ? "ERROR: (#2) - unable to create or use storage directory."
                                    : "ERROR: (#3) - no files found to process."});
}

// What each command line shows, where, with which status, and whether the
// storage directory was made.
TEST(DriverCommandLine, WhatEachCommandLineDoes) {
  const struct {
    std::vector<std::string> args;
    int exit_status;
    std::string out_begins;
    std::string screen;
    bool storage_made;
  } cases[] = {
      {{"--help"}, 0, "Usage: zelm [option]... 'file_spec' [/i]\n", "", false},
      {{"--version"}, 0, "zelm 1.0.0\n", "", false},
      {{"--help", "extra"}, 0, "Usage: zelm ", "", false},
      {{"--help", "/i"}, 0, "Usage: zelm ", "", false},
      {{"--version", "x", "y"}, 0, "zelm 1.0.0\n", "", false},
      {{"--yes", "--help", "a", "b", "c"}, 0, "Usage: zelm ", "", false},
      // Each option acts as it is read: what follows --help or --version is
      // not looked at, an unknown option before them ends the run first.
      {{"--help", "--bogus"}, 0, "Usage: zelm ", "", false},
      {{"--version", "--help"}, 0, "zelm 1.0.0\n", "", false},
      {{"--help", "--version"}, 0, "Usage: zelm ", "", false},
      {{"--bogus", "--help"}, 1, "", ScreenLines({"Unknown option --bogus."}) + Report(1), false},
      {{"--bogus"}, 1, "", ScreenLines({"Unknown option --bogus."}) + Report(1), false},
      {{"--bogus", "*.txt"}, 1, "", ScreenLines({"Unknown option --bogus."}) + Report(1), false},
      {{"--yes", "--bogus", "*.txt", "/i"},
       1,
       "",
       ScreenLines({"Unknown option --bogus."}) + Report(1),
       false},
      {{"--Help"}, 1, "", ScreenLines({"Unknown option --Help."}) + Report(1), false},
      {{"--x\x1b[2J"}, 1, "", ScreenLines({"Unknown option --x?[2J."}) + Report(1), false},
      {{"--"}, 1, "", Report(1), false},
      {{"--yes"}, 1, "", Report(1), false},
      {{"--yes", "a", "b", "c"}, 1, "", Report(1), false},
      {{"-h"}, 0, "Usage: zelm [option]... 'file_spec' [/i]\n", "", false},
      {{"-V", "x", "y", "z"}, 0, "zelm 1.0.0\n", "", false},
      {{"-qh", "--bogus"}, 0, "Usage: zelm ", "", false},
      {{"-qx", "*.txt"}, 1, "", ScreenLines({"Unknown option -x."}) + Report(1), false},
      {{"-H"}, 1, "", ScreenLines({"Unknown option -H."}) + Report(1), false},
      {{"-y\x1b"}, 1, "", ScreenLines({"Unknown option -?."}) + Report(1), false},
      {{"-q", "-y"}, 1, "", Report(1), false},
      // A file argument, as it always was.
      {{"--", "-h"}, 3, "", kStarted + Report(3), true},
      {{"--", "--help"}, 3, "", kStarted + Report(3), true},
      {{"*.txt", "--bogus"}, 3, "", kStarted + Report(3), true},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& arg : c.args) shown += "[" + arg + "]";
    SCOPED_TRACE(shown);
    testing_support::TempDir dir;
    testing_support::RunOptions options;
    options.args = c.args;
    options.directory = dir.path;
    const testing_support::RunResult result = testing_support::RunProgram(options);
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_TRUE(result.out.starts_with(c.out_begins)) << result.out;
    if (c.out_begins.empty()) {
      EXPECT_EQ(result.out, "");
    }
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(result.screen, c.screen);
    EXPECT_EQ(EntriesOf(dir.path),
              c.storage_made ? std::vector<std::string>{"zelm#dir"} : std::vector<std::string>{});
  }
}

// Every option the program knows is in its help, with its letter if it
// has one, and is read as known; the manual is named.
TEST(DriverCommandLine, HelpListsEveryOption) {
  const std::string help(driver::HelpText());
  const struct {
    std::string_view letter, name;
  } options[] = {{"", "--lf"},         {"-y", "--yes"},  {"", "--by-name"},
                 {"", "--keep-empty"}, {"", "--stats"},  {"-q", "--quiet"},
                 {"", "--"},           {"-h", "--help"}, {"-V", "--version"}};
  for (const auto& option : options) {
    SCOPED_TRACE(option.name);
    const std::string entry = option.letter.empty() ? "\n      " + std::string(option.name) + " "
                                                    : "\n  " + std::string(option.letter) + ", " +
                                                          std::string(option.name) + " ";
    EXPECT_NE(help.find(entry), std::string::npos);
    EXPECT_EQ(driver::ReadCommandLine({option.name}).unknown_option, "");
    if (!option.letter.empty()) {
      EXPECT_EQ(driver::ReadCommandLine({option.letter}).unknown_option, "");
    }
  }
  EXPECT_NE(help.find("man zelm"), std::string::npos);
  const driver::CommandLine line = driver::ReadCommandLine({"--keep-empty", "--stats", "x"});
  EXPECT_TRUE(line.keep_empty);
  EXPECT_TRUE(line.stats);
  EXPECT_EQ(line.parameters, std::vector<std::string_view>{"x"});
  EXPECT_FALSE(driver::ReadCommandLine({"x"}).keep_empty);
  EXPECT_FALSE(driver::ReadCommandLine({"x"}).stats);
}

// A help or version text that cannot be written is a failure, told on
// stderr.
TEST(DriverCommandLine, HelpOrVersionThatCannotBeWrittenFails) {
  // On Linux every write to /dev/full fails with ENOSPC, which gives a full disk without filling
  // one.
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "there is no /dev/full";
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    testing_support::TempDir dir;
    testing_support::RunOptions options;
    options.args = {option};
    options.directory = dir.path;
    // Puts the full device in place of stdout before the program runs. _exit skips the exit
    // handlers and buffers inherited from the test process, and 125 cannot be mistaken for the
    // expected status 1.
    options.in_child = [] {
      const int full = ::open("/dev/full", O_WRONLY);
      if (full < 0 || ::dup2(full, STDOUT_FILENO) < 0) ::_exit(125);
    };
    const testing_support::RunResult result = testing_support::RunProgram(options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.err, "zelm: cannot write to standard output: No space left on device\n");
    EXPECT_EQ(result.screen, "");
    EXPECT_EQ(EntriesOf(dir.path), std::vector<std::string>{});
  }
}

// A file named like an option is reached behind "--"; without it the run
// ends before anything is made.
TEST(DriverCommandLine, DoubleDashLetsAFileArgumentBeginWithTwoDashes) {
  testing_support::TempDir dir;
  // The first and third lines are equal and the last occurrence survives, so two, one is the
  // result and the first one goes to zelm_del.dat.
  const std::string input = "one\r\ntwo\r\none\r\n";
  testing_support::WriteFileBytes(dir.path + "/--odd.txt", input);

  testing_support::RunOptions refused;
  refused.directory = dir.path;
  refused.args = {"--odd.txt"};
  const testing_support::RunResult unknown = testing_support::RunProgram(refused);
  EXPECT_EQ(unknown.exit_status, 1);
  EXPECT_EQ(unknown.screen, ScreenLines({"Unknown option --odd.txt."}) + Report(1));
  // The refused run must leave no zelm#dir behind, as the second run uses the same directory and
  // expects the screen of a run that finds no earlier storage.
  EXPECT_EQ(EntriesOf(dir.path), std::vector<std::string>{"--odd.txt"});

  testing_support::RunOptions options = refused;
  options.args = {"--", "--odd.txt"};
  const testing_support::RunResult result = testing_support::RunProgram(options);
  EXPECT_EQ(result.exit_status, 0) << result.screen;
  EXPECT_EQ(result.screen,
            testing_support::CompleteRunScreen(dir.path + "/", {"--odd.txt"}, false));
  EXPECT_EQ(testing_support::FilesIn(dir.path + "/zelm#dir"),
            (std::map<std::string, std::string>{{"--odd.txt", DosLines({"two", "one"})},
                                                {"zelm_del.dat", DosLines({"one"})}}));
  // Results are written under zelm#dir only; the input keeps its bytes, duplicate included.
  EXPECT_EQ(testing_support::ReadFileBytes(dir.path + "/--odd.txt"), input);
}

// --yes answers for the user: a storage directory left from an earlier run
// is used without the prompt, with or without /i, and what else is in it
// stays.
TEST(DriverCommandLine, YesUsesAnExistingStorageDirectoryWithoutThePrompt) {
  for (bool ignoring_case : {false, true}) {
    SCOPED_TRACE(ignoring_case ? "/i" : "exact");
    testing_support::WholeRun run;
    ASSERT_EQ(::mkdir(run.storage.c_str(), 0777), 0);
    // The two files cover both fates of old content: old.txt matches no input and must stay, while
    // a.txt shares its name with the input and must be replaced, not appended to.
    testing_support::WriteFileBytes(run.storage + "/old.txt", "old result\r\n");
    testing_support::WriteFileBytes(run.storage + "/a.txt", "stale\r\n");
    // The lines differ in either mode, so nothing is deleted. Ignoring case, apple sorts before
    // Pear, so getting Pear first under /i also shows that the lines were put back in input order.
    run.AddInputs({{"a.txt", DosLines({"Pear", "apple"})}});
    std::vector<std::string> args = {"--yes", run.Spec("a.txt")};
    if (ignoring_case) args.push_back("/i");
    const testing_support::FinishedRun finished =
        testing_support::RunToFinish(run, args, ignoring_case);
    EXPECT_EQ(finished.order, std::vector<std::string>{"a.txt"});
    // zelm_del.dat is expected even though no line was deleted; it is then an empty file.
    EXPECT_EQ(finished.storage,
              (std::map<std::string, std::string>{{"a.txt", DosLines({"Pear", "apple"})},
                                                  {"old.txt", "old result\r\n"},
                                                  {"zelm_del.dat", ""}}));
  }
}

// --quiet: a complete run shows nothing at all (no clearing, no line, no
// progress line); the prompt, an error report and a runtime error are shown
// as without it, and nothing else of the run.
TEST(DriverCommandLine, QuietShowsOnlyWhatMustBeSeen) {
  const std::string prompt =
      "Storage directory zelm#dir already exists!\r\n"
      "Press \"y\" to use, any other key to abort: ";
  const struct {
    std::string name;
    std::vector<std::string> args;
    bool storage_exists, master_in_the_way;
    std::string keys;
    int exit_status;
    std::string screen;  // with the start directory as START
    std::string out;
  } cases[] = {
      {"complete run", {"--quiet", "*.txt"}, false, false, "", 0, "", ""},
      {"complete run with /i", {"--quiet", "*.txt", "/i"}, false, false, "", 0, "", ""},
      {"reused, answered", {"--quiet", "*.txt"}, true, false, "y", 0, prompt + "y\r\n", ""},
      {"reused, --yes", {"--quiet", "--yes", "*.txt"}, true, false, "", 0, "", ""},
      {"reused, -qy", {"-qy", "*.txt"}, true, false, "", 0, "", ""},
      {"reused, -y -q", {"-y", "-q", "*.txt"}, true, false, "", 0, "", ""},
      {"prompt declined", {"--quiet", "*.txt"}, true, false, "n", 2, prompt + Report(2), ""},
      {"nothing found", {"--quiet", "*.none"}, false, false, "", 3, Report(3), ""},
      {"unknown option",
       {"--quiet", "--bogus"},
       false,
       false,
       "",
       1,
       ScreenLines({"Unknown option --bogus."}) + Report(1),
       ""},
      {"runtime error",
       {"--quiet", "--yes", "*.txt"},
       true,
       true,
       "",
       5,
       ScreenLines({"Cannot create START/zelm#dir/zelm#fil: Is a directory."}),
       "Runtime error 005 at 0002:0015.\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempDir dir;
    // An input with LF line ends only, which the console would note.
    testing_support::WriteFileBytes(dir.path + "/a.txt", "one\r\ntwo\r\none\r\n");
    testing_support::WriteFileBytes(dir.path + "/b.txt", "linux\nline\n");
    if (c.storage_exists) {
      ASSERT_EQ(::mkdir((dir.path + "/zelm#dir").c_str(), 0777), 0);
    }
    if (c.master_in_the_way) {
      ASSERT_EQ(::mkdir((dir.path + "/zelm#dir/zelm#fil").c_str(), 0777), 0);
    }
    testing_support::RunOptions options;
    options.args = c.args;
    options.directory = dir.path;
    options.keys = c.keys;
    options.wait_for = c.keys.empty() ? "" : "abort: ";
    const testing_support::RunResult result = testing_support::RunProgram(options);
    std::string screen = c.screen;
    if (const std::size_t at = screen.find("START"); at != std::string::npos) {
      screen.replace(at, 5, dir.path);
    }
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_EQ(result.raw_screen, screen);
    EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, "");
    if (c.exit_status == 0) {
      EXPECT_EQ(testing_support::FilesIn(dir.path + "/zelm#dir"),
                (std::map<std::string, std::string>{{"a.txt", DosLines({"two", "one"})},
                                                    {"b.txt", DosLines({"linux\nline\n"})},
                                                    {"zelm_del.dat", DosLines({"one"})}}));
    }
  }
}

// --by-name takes the inputs in byte order of their names, whatever order
// the directory lists them in: capitals before small letters, a blank
// before the dot, bytes of 0x80 and above last. That order decides which
// copy of a line survives, with /i or without.
TEST(DriverCommandLine, ByNameTakesTheInputsInByteOrderOfTheirNames) {
  // Made in this order, which is none of the directory orders of the usual
  // file systems (tmpfs lists the newest first, ext4 by a hash).
  const std::vector<std::string> made = {
      "b.txt", "a.txt", "\xC3\xA9t\xC3\xA9.txt", "B.txt", "a b.txt", "_.txt", "ab.txt"};
  std::vector<std::string> by_name = made;
  std::sort(by_name.begin(), by_name.end());
  ASSERT_EQ(by_name, (std::vector<std::string>{"B.txt", "_.txt", "a b.txt", "a.txt", "ab.txt",
                                               "b.txt", "\xC3\xA9t\xC3\xA9.txt"}));
  for (bool ignoring_case : {false, true}) {
    SCOPED_TRACE(ignoring_case ? "/i" : "exact");
    testing_support::WholeRun run;
    std::map<std::string, testing_support::InputFile> inputs;
    for (std::size_t i = 0; i < made.size(); ++i) {
      const testing_support::InputFile file = {
          made[i], DosLines({"shared", i % 2 ? "Shared" : "SHARED", "own " + made[i], "shared"})};
      run.AddInput(file);
      inputs[made[i]] = file;
    }
    std::vector<std::string> args = {"--by-name", run.Spec("*.txt")};
    if (ignoring_case) args.push_back("/i");
    const testing_support::FinishedRun finished =
        testing_support::RunToFinish(run, args, ignoring_case);
    EXPECT_EQ(finished.order, by_name);
    std::vector<testing_support::InputFile> in_order;
    for (const std::string& name : by_name) in_order.push_back(inputs[name]);
    EXPECT_EQ(finished.storage, testing_support::ModelStorage(in_order, ignoring_case));
  }
}

}  // namespace

namespace {

using testing_support::InputFile;

// The inputs the tables below count: a file of no bytes, a last line without
// a line end, text after a Ctrl-Z, LF line ends (one line by the DOS rule),
// empty lines, a name with an escape sequence and one with a blank.
const std::vector<InputFile> kCounted = {
    {"a.txt", "one\r\ntwo\r\none\r\n\r\n"},
    {"empty.txt", ""},
    {"no end.txt", "Two\r\n\r\nlast"},
    {"ctrl-z.txt",
     "one\r\n\x1A"
     "hidden\r\n"},
    {"e\x1B[2J.txt", "two\r\n\r\n"},
    {"lf.txt", "linux\nline\n\n"},
};

// The inputs in the order a run took them, named as its screen shows them.
std::vector<InputFile> InOrder(const std::vector<InputFile>& files,
                               const std::vector<std::string>& shown) {
  std::vector<InputFile> in_order;
  for (const std::string& name : shown) {
    for (const InputFile& file : files) {
      if (testing_support::ShownOnConsole(file.name) == name) in_order.push_back(file);
    }
  }
  EXPECT_EQ(in_order.size(), files.size());
  return in_order;
}

// --stats: after a complete run, one row per input in the order taken and
// the total, on stdout; the console and the files as without it, whatever
// else the run is asked for.
TEST(DriverCommandLine, StatsCountTheLinesOfEveryInput) {
  const struct {
    std::vector<std::string> options;
    std::string table;
  } literal[] = {
      {{"--stats", "--by-name"},
       "Read Kept Deleted File\n"
       "   4    0       4 a.txt\n"
       "   1    1       0 ctrl-z.txt\n"
       "   2    1       1 e?[2J.txt\n"
       "   0    0       0 empty.txt\n"
       "   1    1       0 lf.txt\n"
       "   3    3       0 no end.txt\n"
       "  11    6       5 total\n"},
      {{"--by-name", "--keep-empty", "--stats"},
       "Read Kept Deleted File\n"
       "   4    1       3 a.txt\n"
       "   1    1       0 ctrl-z.txt\n"
       "   2    2       0 e?[2J.txt\n"
       "   0    0       0 empty.txt\n"
       "   1    1       0 lf.txt\n"
       "   3    3       0 no end.txt\n"
       "  11    8       3 total\n"},
  };
  for (const auto& c : literal) {
    testing_support::WholeRun run;
    run.AddInputs(kCounted);
    std::vector<std::string> args = c.options;
    args.push_back(run.Spec("*.txt"));
    EXPECT_EQ(testing_support::RunToFinish(run, args, false).out, c.table);
  }
  // Every other option, checked against the model of a run.
  const struct {
    std::vector<std::string> options;
    bool ignoring_case, lf, keep_empty;
  } cases[] = {
      {{"--stats"}, false, false, false},
      {{"--stats", "/i"}, true, false, false},
      {{"--lf", "--stats"}, false, true, false},
      {{"--stats", "--keep-empty", "--lf", "/i"}, true, true, true},
      {{"--stats", "--keep-empty", "/i"}, true, false, true},
  };
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& arg : c.options) shown += "[" + arg + "]";
    SCOPED_TRACE(shown);
    testing_support::WholeRun run;
    run.AddInputs(kCounted);
    std::vector<std::string> args;
    for (const std::string& option : c.options) {
      if (option.starts_with("-")) args.push_back(option);
    }
    args.push_back(run.Spec("*.txt"));
    if (c.ignoring_case) args.push_back("/i");
    const text::LineRule rule = c.lf ? text::LineRule::kLinux : text::LineRule::kDos;
    const testing_support::FinishedRun finished =
        testing_support::RunToFinish(run, args, c.ignoring_case);
    const std::vector<InputFile> in_order = InOrder(kCounted, finished.order);
    EXPECT_EQ(finished.out,
              testing_support::ModelStatsTable(in_order, c.ignoring_case, rule, c.keep_empty));
    EXPECT_EQ(finished.storage,
              testing_support::ModelStorage(in_order, c.ignoring_case, rule, c.keep_empty));
  }
  // Quiet, the console shows nothing; stdout is no console. A storage
  // directory used by --yes keeps what else it holds.
  testing_support::WholeRun run;
  run.AddInputs(kCounted);
  ASSERT_EQ(::mkdir(run.storage.c_str(), 0777), 0);
  testing_support::WriteFileBytes(run.storage + "/old.txt", "old\r\n");
  const testing_support::RunResult quiet =
      run.Run({"-qy", "--stats", "--by-name", run.Spec("*.txt")});
  EXPECT_EQ(quiet.exit_status, 0);
  EXPECT_EQ(quiet.raw_screen, "");
  EXPECT_EQ(quiet.out, literal[0].table);
  EXPECT_EQ(testing_support::EntriesOf(run.storage).size(), kCounted.size() + 2);
}

// However many inputs, each is one row, in the order taken: the table is
// written in several pieces here.
TEST(DriverCommandLine, StatsOfManyInputsComeInTheOrderTaken) {
  testing_support::WholeRun run;
  std::vector<InputFile> files;
  for (int i = 0; i < 2500; ++i) {
    files.push_back(
        {"input " + std::to_string(i) + ".txt",
         DosLines({"shared", "own " + std::to_string(i), "shared " + std::to_string(i % 7)})});
  }
  run.AddInputs(files);
  const testing_support::FinishedRun finished =
      testing_support::RunToFinish(run, {"--stats", run.Spec("*.txt")}, false);
  EXPECT_GT(finished.out.size(), 64u * 1024);
  EXPECT_TRUE(finished.out ==
              testing_support::ModelStatsTable(InOrder(files, finished.order), false))
      << finished.out.substr(0, 400);
}

// A table that does not reach stdout does not pass for a complete run: the
// results are written, and the failed write ends the run with its number,
// named on the console (quiet or not).
TEST(DriverCommandLine, StatsThatCannotBeWrittenFailTheRun) {
  if (::access("/dev/full", W_OK) != 0) GTEST_SKIP() << "there is no /dev/full";
  const struct {
    const char* what;
    bool full;  // /dev/full, or a pipe whose reader is gone
    bool quiet;
    int exit_status;
    std::string line;
  } cases[] = {
      {"a full disk", true, false, 101, "Cannot write /dev/stdout: No space left on device."},
      {"a closed pipe", false, false, 162, "Cannot write /dev/stdout: Broken pipe."},
      {"a closed pipe, quiet", false, true, 162, "Cannot write /dev/stdout: Broken pipe."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::WholeRun run;
    run.AddInputs({{"a.txt", DosLines({"one", "two", "one"})}});
    testing_support::RunOptions options;
    const bool full = c.full;
    options.in_child = [full] {
      int fd = -1;
      if (full) {
        fd = ::open("/dev/full", O_WRONLY);
      } else {
        int ends[2];
        if (::pipe(ends) == 0 && ::close(ends[0]) == 0) fd = ends[1];
      }
      if (fd < 0 || ::dup2(fd, STDOUT_FILENO) < 0) ::_exit(125);
    };
    std::vector<std::string> args = {"--stats", run.Spec("a.txt")};
    if (c.quiet) args.insert(args.begin(), "--quiet");
    const testing_support::RunResult result = run.Run(args, options);
    EXPECT_EQ(result.exit_status, c.exit_status);
    const std::string complete =
        c.quiet ? "" : testing_support::CompleteRunScreen(run.inputs + "/", {"a.txt"}, false);
    EXPECT_EQ(result.screen, complete + ScreenLines({c.line}));
    EXPECT_EQ(result.err, "");
    EXPECT_EQ(testing_support::FilesIn(run.storage),
              (std::map<std::string, std::string>{{"a.txt", DosLines({"two", "one"})},
                                                  {"zelm_del.dat", DosLines({"one"})}}));
  }
}

// --keep-empty: every empty line stays where it was and none is deleted,
// with /i and --lf too; a line of blanks is no empty line, and every other
// line is kept or deleted as without it.
TEST(DriverCommandLine, KeepEmptyKeepsEveryEmptyLineWhereItWas) {
  using Files = std::map<std::string, std::string>;
  const struct {
    const char* what;
    std::vector<std::string> options;
    std::string a, b;  // the inputs, taken in this order
    Files storage;
  } cases[] = {
      {"without it, one empty line stays",
       {"--by-name"},
       "Title\r\n\r\nPara one.\r\n \r\n\r\n\r\nEnd\r\n",
       "\r\nTitle\r\n\r\n \r\nEnd\r\n",
       {{"a", "Para one.\r\n"},
        {"b", "Title\r\n\r\n \r\nEnd\r\n"},
        {"zelm_del.dat", "\r\n\r\n\r\n\r\n \r\nEnd\r\nTitle\r\n"}}},
      {"kept",
       {"--by-name", "--keep-empty"},
       "Title\r\n\r\nPara one.\r\n \r\n\r\n\r\nEnd\r\n",
       "\r\nTitle\r\n\r\n \r\nEnd\r\n",
       {{"a", "\r\nPara one.\r\n\r\n\r\n"},
        {"b", "\r\nTitle\r\n\r\n \r\nEnd\r\n"},
        {"zelm_del.dat", " \r\nEnd\r\nTitle\r\n"}}},
      {"kept, ignoring case",
       {"--by-name", "--keep-empty", "/i"},
       "TITLE\r\n\r\nPara one.\r\n\r\nend\r\n",
       "\r\nTitle\r\n\r\nEND\r\n",
       {{"a", "\r\nPara one.\r\n\r\nend\r\n"},
        {"b", "\r\nTitle\r\n\r\n"},
        {"zelm_del.dat", "END\r\nTITLE\r\n"}}},
      {"kept, Linux text",
       {"--by-name", "--keep-empty", "--lf"},
       "Title\n\nPara one.\r\n\r\n\nEnd\n",
       "\nTitle\n\nEnd",
       {{"a", "\nPara one.\n\n\n"}, {"b", "\nTitle\n\nEnd\n"}, {"zelm_del.dat", "End\nTitle\n"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::WholeRun run;
    run.AddInputs({{"a", c.a}, {"b", c.b}});
    std::vector<std::string> args;
    for (const std::string& option : c.options) {
      if (option.starts_with("-")) args.push_back(option);
    }
    args.push_back(run.Spec("?"));
    const bool ignoring_case =
        std::find(c.options.begin(), c.options.end(), "/i") != c.options.end();
    if (ignoring_case) args.push_back("/i");
    const testing_support::FinishedRun finished =
        testing_support::RunToFinish(run, args, ignoring_case);
    EXPECT_EQ(finished.order, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(finished.storage, c.storage);
  }
}

}  // namespace
