// The run control of the whole program, seen from the user's terminal.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"

namespace {

using testing_support::FileExists;
using testing_support::ReadFileBytes;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;
using testing_support::ScreenLines;
using testing_support::TempDir;
using testing_support::WriteFileBytes;

// Built once at start-up and shared by Report, which sets one error line under it. Screen
// comparisons are exact, so a change to the heading lines moves every expectation built on it.
const std::string kReportHead = ScreenLines(testing_support::ReportHeadLines());

TEST(DriverRun, WrongParameterCountIsErrorOneAndCreatesNothing) {
  // The first element is spelled out because it alone gives the braced list its element type; the
  // bare braces of the second then convert to a vector. The two cases lie on either side of the
  // accepted one and two parameters.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"a", "b", "c"}}) {
    TempDir dir;
    RunOptions options;
    options.directory = dir.path;
    options.args = args;
    auto result = RunProgram(options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(
        result.screen,
        kReportHead + ScreenLines({"ERROR: (#1) - invalid number of command line parameters."}));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    // The count has to be checked before the storage directory is made, otherwise a wrong call
    // would leave an empty directory behind.
    EXPECT_FALSE(FileExists(dir.path + "/zelm#dir"));
  }
}

}  // namespace

namespace {

TEST(DriverRun, RefusedPromptIsErrorTwoOnThePromptLine) {
  TempDir dir;
  // The directory has to exist before the run, since its presence is what brings up the prompt.
  ASSERT_EQ(::mkdir((dir.path + "/zelm#dir").c_str(), 0777), 0);
  RunOptions options;
  options.directory = dir.path;
  options.args = {"*.txt"};
  options.keys = "n";
  options.wait_for = "abort: ";
  auto result = RunProgram(options);
  EXPECT_EQ(result.exit_status, 2);
  // No line end stands between the prompt and the report heading: a refusing key is not echoed and
  // the cursor is not moved to a new line. An accepted key differs, being echoed and followed by a
  // line end.
  EXPECT_EQ(result.screen,
            "Storage directory zelm#dir already exists!\r\n"
            "Press \"y\" to use, any other key to abort: " +
                kReportHead +
                ScreenLines({"ERROR: (#2) - unable to create or use storage directory."}));
  EXPECT_EQ(result.lflag_after, result.lflag_before);
}

}  // namespace

namespace {

// Ends without a line end because either the echoed answer or the report follows on the same line.
// The tests add that part themselves.
const std::string kPrompt =
    "Storage directory zelm#dir already exists!\r\n"
    "Press \"y\" to use, any other key to abort: ";
// The screen from the clearing up to the first file of the master.
const std::string kStarted = "\x1b[H\x1b[2J" + ScreenLines({"Start!", "Constructing master file."});

// Gives the wording for the error numbers the tests expect. There is no entry for 4, so asking for
// it lands on the failure at the end.
std::string ErrorLine(int number) {
  switch (number) {
    case 1:
      return "ERROR: (#1) - invalid number of command line parameters.";
    case 2:
      return "ERROR: (#2) - unable to create or use storage directory.";
    case 3:
      return "ERROR: (#3) - no files found to process.";
    case 5:
      return "ERROR: (#5) - input files clash with storage directory.";
  }
  // ADD_FAILURE records the failure and carries on, which a function returning a string needs; the
  // fatal forms of the macro can only be used where the return type is void.
  ADD_FAILURE() << "no report line for error " << number;
  return "";
}

std::string Report(int number) { return kReportHead + ScreenLines({ErrorLine(number)}); }

// The same report as it reaches stderr when there is no terminal.
std::string PlainReport(int number) {
  // Lines end in a bare line feed here, where Report has the line ends of a terminal screen.
  return testing_support::PlainLines(testing_support::ReportHeadLines()) + ErrorLine(number) + "\n";
}

RunOptions StartIn(const TempDir& dir, std::vector<std::string> args) {
  RunOptions options;
  options.directory = dir.path;
  options.args = std::move(args);
  // Bounds a run that waits for a key that never comes. It then shows up as timed_out, which
  // ExpectCleanEnd rejects, instead of hanging the test.
  options.timeout_seconds = 20;
  return options;
}

// A run that will meet the prompt, answered once the program reads keys.
RunOptions StartAnswering(const TempDir& dir, std::vector<std::string> args, std::string keys) {
  RunOptions options = StartIn(dir, std::move(args));
  options.keys = std::move(keys);
  // These are the last characters of the prompt, so by the time they have been seen the whole
  // question is on the screen.
  options.wait_for = "abort: ";
  // The prompt text alone is not enough to wait for: the program could have printed it and still
  // be in line mode, where a typed key stays in the line buffer. KeyTypedBeforeThePromptAnswersIt
  // covers that situation on purpose.
  options.wait_for_key_mode = true;
  return options;
}

std::string StoragePath(const TempDir& dir) { return dir.path + "/zelm#dir"; }

bool IsDirectory(const std::string& path) {
  struct stat st;
  // A path that is missing makes stat fail, and the test of st_mode is then skipped, so st is
  // never read unfilled. stat follows links, so a link to a directory counts as a directory too.
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool IsEmptyDirectory(const std::string& path) {
  // The order matters: is_empty throws for a path that does not exist, and the first test turns
  // that into a plain false.
  return IsDirectory(path) && std::filesystem::is_empty(path);
}

// The run ended by itself, within its time, with nothing written to the
// standard streams beyond expected_out.
void ExpectCleanEnd(const RunResult& result, const std::string& expected_out = "") {
  // Non-fatal checks, so one bad run reports everything that is wrong with it. Exit status and
  // screen differ from case to case and are left to the caller.
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.end_signal, 0);
  EXPECT_EQ(result.out, expected_out);
  EXPECT_EQ(result.err, "");
}

// A storage directory left from an earlier run, with a result in it.
void MakeOldStorage(const TempDir& dir) {
  // A fatal assertion leaves only this helper. The test that called it is marked as failed but
  // continues with its next statement.
  ASSERT_EQ(::mkdir(StoragePath(dir).c_str(), 0777), 0);
  WriteFileBytes(StoragePath(dir) + "/old.txt", "old result\r\n");
}

// Nothing added to it, nothing taken from it.
void ExpectOldStorageKept(const TempDir& dir) {
  // Fatal, because the directory iterator below throws when the directory is gone.
  ASSERT_TRUE(IsDirectory(StoragePath(dir)));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(StoragePath(dir))) {
    names.push_back(entry.path().filename().string());
  }
  // Iteration order is unspecified, but that cannot matter with a single expected name. An extra
  // file makes the list longer and a removed one leaves it empty; both fail here.
  EXPECT_EQ(names, std::vector<std::string>{"old.txt"});
  EXPECT_EQ(ReadFileBytes(StoragePath(dir) + "/old.txt"), "old result\r\n");
}

struct KeyCase {
  const char* name;
  // The bytes the terminal delivers, which may be several for one key: cursor up is the three
  // bytes ESC, [ and A.
  std::string keys;
};

TEST(DriverRun, EveryKeyButYRefusesTheStorageDirectory) {
  // Ctrl-C, Ctrl-S and Ctrl-Z are keys a terminal normally acts on itself, by interrupting,
  // stopping output or suspending. They have to arrive as ordinary bytes here and refuse like an
  // n, giving status 2 and no end signal.
  const KeyCase cases[] = {
      {"n", "n"},
      {"Enter", "\r"},
      {"Esc", "\x1b"},
      {"cursor up", "\x1b[A"},
      {"cursor right, application mode", "\x1bOC"},
      {"Ctrl-C", "\x03"},
      {"Ctrl-S", "\x13"},
      {"Ctrl-Z", "\x1a"},
      {"a non-ASCII letter in UTF-8", "\xc3\xbf"},
  };
  for (const KeyCase& key : cases) {
    SCOPED_TRACE(key.name);
    TempDir dir;
    MakeOldStorage(dir);
    RunOptions options = StartAnswering(dir, {"*.txt"}, key.keys);
    // A key that reached the screen without the program echoing it would
    // show up between the prompt and the report.
    options.terminal_echo = true;
    auto result = RunProgram(options);
    EXPECT_EQ(result.exit_status, 2);
    // The prompt is followed directly by the report, so neither the key nor the tail of a
    // multi-byte key may appear between them.
    EXPECT_EQ(result.screen, kPrompt + Report(2));
    ExpectCleanEnd(result);
    EXPECT_EQ(result.lflag_after, result.lflag_before);
    ExpectOldStorageKept(dir);
  }
}

TEST(DriverRun, KeyIsReadAloneWithoutEchoOrSignalsAndTheModeIsRestored) {
  TempDir dir;
  MakeOldStorage(dir);
  RunOptions options = StartAnswering(dir, {"*.txt"}, "n");
  options.terminal_echo = true;
  auto result = RunProgram(options);
  EXPECT_EQ(result.exit_status, 2);
  // With ICANON off a key is delivered without Enter, with ECHO off the terminal does not show it,
  // and with ISIG off Ctrl-C is a byte and not a signal. The masked value is zero only when all
  // three are off.
  EXPECT_EQ(result.lflag_at_keys & (ICANON | ECHO | ISIG), 0u);
  EXPECT_EQ(result.lflag_after, result.lflag_before);
  // Guards the check above: had echo been off from the start, finding it off at the prompt would
  // prove nothing about the program.
  EXPECT_NE(result.lflag_before & ECHO, 0u);
}

TEST(DriverRun, YInEitherCaseIsEchoedAndTheRunGoesOn) {
  for (std::string key : {"y", "Y"}) {
    SCOPED_TRACE(key);
    TempDir dir;
    MakeOldStorage(dir);
    auto result = RunProgram(StartAnswering(dir, {"*.txt"}, key));
    // Status 3 shows that the run got past the prompt. The only .txt file lies inside the storage
    // directory, and the pattern looks in the start directory alone, so nothing is found.
    EXPECT_EQ(result.exit_status, 3);
    // The echo keeps the case that was typed, so Y must show as Y.
    EXPECT_EQ(result.screen, kPrompt + key + "\r\n" + kStarted + Report(3));
    ExpectCleanEnd(result);
    EXPECT_EQ(result.lflag_after, result.lflag_before);
    ExpectOldStorageKept(dir);
  }
}

// A directory that is there already is asked about; a name that is no
// directory of its own is refused at once, before anything is made.
TEST(DriverRun, AnyFailureToMakeTheStorageDirectoryAsksOrIsRefused) {
  // One kind of entry occupying the storage name: make puts it there, kept tells whether it
  // survived the run untouched, and before_report is what the screen shows ahead of the error
  // report. The lambdas capture nothing, which is what lets them convert to plain function
  // pointers.
  struct Blocker {
    const char* name;
    void (*make)(const std::string& storage);
    bool (*kept)(const std::string& storage);
    std::string before_report;
  };
  const Blocker blockers[] = {
      {"a directory",
       [](const std::string& storage) { ASSERT_EQ(::mkdir(storage.c_str(), 0777), 0); },
       [](const std::string& storage) { return IsEmptyDirectory(storage); }, kPrompt},
      {"a regular file", [](const std::string& storage) { WriteFileBytes(storage, "mine"); },
       [](const std::string& storage) { return ReadFileBytes(storage) == "mine"; },
       "Storage directory zelm#dir is not a directory.\r\n"},
      {"a dangling symbolic link",
       [](const std::string& storage) { ASSERT_EQ(::symlink("nowhere", storage.c_str()), 0); },
       [](const std::string& storage) {
         // is_symlink examines the link itself, so it holds although the target does not exist. It
         // also keeps read_symlink from throwing if the link has been replaced.
         return std::filesystem::is_symlink(storage) &&
                std::filesystem::read_symlink(storage) == "nowhere";
       },
       "Storage directory zelm#dir is a symbolic link.\r\n"},
  };
  for (const Blocker& blocker : blockers) {
    SCOPED_TRACE(blocker.name);
    TempDir dir;
    blocker.make(StoragePath(dir));
    // The n is prepared for all three entries but only the directory leads to the prompt. For the
    // file and the link the run must end without asking, as their expected screens contain no
    // prompt.
    auto result = RunProgram(StartAnswering(dir, {"*.txt"}, "n"));
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.screen, blocker.before_report + Report(2));
    ExpectCleanEnd(result);
    EXPECT_TRUE(blocker.kept(StoragePath(dir)));
  }
}

// Root may read and write anything, so the cases that need a plain user run
// the program as nobody when the test runs as root: setpriv gives up root
// between the test and the program. The test's directory becomes nobody's;
// what is in it stays root's. Returns why that cannot be done here, or
// nothing once options run the program as nobody.
std::string RunAsNobody(const TempDir& dir, RunOptions& options) {
  const char* const setpriv = "/usr/bin/setpriv";
  const struct passwd* nobody = ::getpwnam("nobody");
  if (nobody == nullptr) return "there is no user nobody";
  if (::access(setpriv, X_OK) != 0) return "setpriv is not installed";
  const std::string uid = std::to_string(nobody->pw_uid);
  // Only the directory changes hands, not its contents. In UnreadableInputIsAnInputOutputReport
  // that lets nobody make the storage directory while a.txt, still root's with mode 0, stays
  // closed to it.
  if (::chown(dir.path.c_str(), nobody->pw_uid, nobody->pw_gid) != 0) {
    return "cannot give " + dir.path + " to nobody";
  }
  // The closing -- ends setpriv's own options; what follows is the command to run. The same prefix
  // serves the probe and the real run, so the probe tries out exactly what will be used.
  std::vector<std::string> drop = {"--reuid=" + uid, "--regid=" + std::to_string(nobody->pw_gid),
                                   "--clear-groups", "--"};
  // Every directory above the test's must let nobody through.
  RunOptions probe;
  probe.program = setpriv;
  probe.args = drop;
  // After the script, "sh" becomes $0, the user id $1 and the directory $2. Passing them as
  // arguments keeps the shell from interpreting characters in the path. The script succeeds only
  // if the user really changed and the directory can be entered and written to.
  probe.args.insert(probe.args.end(),
                    {"/bin/sh", "-c", "test \"$(id -u)\" = \"$1\" && cd \"$2\" && test -w .", "sh",
                     uid, dir.path});
  probe.terminal = false;
  probe.timeout_seconds = 10;
  const RunResult probed = RunProgram(probe);
  // Up to this point options is untouched, so a caller that gets a reason back still holds its
  // original command, though the directory may already belong to nobody.
  if (probed.exit_status != 0) {
    return "cannot run as nobody in " + dir.path + " (exit " + std::to_string(probed.exit_status) +
           ") " + probed.err;
  }
  // The old program and arguments must be appended before both fields are overwritten below. A run
  // of P with --yes *.txt becomes setpriv with the prefix, then P --yes *.txt.
  drop.push_back(options.program);
  drop.insert(drop.end(), options.args.begin(), options.args.end());
  options.program = setpriv;
  options.args = std::move(drop);
  return "";
}

// Where the program must meet a refusal: as nobody when the test runs as
// root, else as this user, unless the path is open to it after all.
// Returns why the case cannot be run here, or nothing.
std::string RunRefused(const TempDir& dir, RunOptions& options, const std::string& path, int mode,
                       const std::string& open_anyway) {
  // Root passes nearly any access check, so path and mode would say nothing here and are ignored
  // in this branch.
  if (::geteuid() == 0) return RunAsNobody(dir, options);
  // A successful access call means the permission bits do not stop this user, so the expected
  // refusal would not happen; the caller's wording is then returned as the reason to skip.
  return ::access(path.c_str(), mode) == 0 ? open_anyway : std::string();
}

// A directory that cannot be made for another reason than an entry of its
// name: the cause is told before the prompt, which stays as it is; --yes
// goes on without it.
TEST(DriverRun, UnwritableStartDirectorySaysWhyAndAsks) {
  const std::string why = ScreenLines({"Cannot create zelm#dir: Permission denied."});
  // Empty keys mark the row that meets no prompt; the loop picks the matching way to start from
  // that.
  const struct {
    const char* name;
    std::vector<std::string> args;
    std::string keys;
    int status;
    std::string screen;
  } cases[] = {
      {"n", {"*.txt"}, "n", 2, why + kPrompt + Report(2)},
      {"y", {"*.txt"}, "y", 3, why + kPrompt + "y\r\n" + kStarted + Report(3)},
      {"--yes", {"--yes", "*.txt"}, "", 3, why + kStarted + Report(3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string start = dir.path + "/start";
    // A separate directory is needed because RunAsNobody gives dir.path itself to nobody, who
    // could then write there. This one keeps its owner, and mode 0555 grants write permission to
    // no one.
    ASSERT_EQ(::mkdir(start.c_str(), 0555), 0);
    RunOptions options =
        c.keys.empty() ? StartIn(dir, c.args) : StartAnswering(dir, c.args, c.keys);
    // Both ways of building the options set dir.path as the start directory, so this has to come
    // after them.
    options.directory = start;
    const std::string why_not = RunRefused(
        dir, options, start, W_OK, "this user may write to a directory without write permission");
    // Skipping returns from the whole test, not just from this case; the reason would be the same
    // for the remaining rows.
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    auto result = RunProgram(options);
    EXPECT_EQ(result.exit_status, c.status);
    EXPECT_EQ(result.screen, c.screen);
    ExpectCleanEnd(result);
    EXPECT_FALSE(FileExists(start + "/zelm#dir"));
  }
}

TEST(DriverRun, KeyTypedBeforeThePromptAnswersIt) {
  TempDir dir;
  MakeOldStorage(dir);
  RunOptions options = StartIn(dir, {"*.txt"});
  // It waits in the line buffer: the terminal is in line mode until the
  // prompt switches it.
  options.typeahead = "y";
  auto result = RunProgram(options);
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.screen, kPrompt + "y\r\n" + kStarted + Report(3));
  ExpectCleanEnd(result);
  EXPECT_EQ(result.lflag_after, result.lflag_before);
}

// The program runs under a shell that then reads, key by key, whatever the
// program left unread on the terminal.
RunOptions RunThenReadLeftKeys(const TempDir& dir, const std::string& redirection,
                               std::string keys) {
  // The arguments are left empty because they are replaced below; what is kept is the waiting for
  // the prompt and for key mode.
  RunOptions options = StartAnswering(dir, {}, std::move(keys));
  options.program = "/bin/sh";
  // The binary is passed as $0 and the pattern is quoted so that the shell does not expand it. The
  // status is saved before stty and cat replace it. With min 0 and time 5, a read gives up after
  // half a second, so cat ends when no keys are left. The redirection covers the program only; cat
  // still reads the terminal.
  options.args = {
      "-c",
      "\"$0\" '*.txt' " + redirection + "; status=$?; stty -icanon min 0 time 5; cat; exit $status",
      ZELM_BINARY};
  return options;
}

TEST(DriverRun, RestOfAMultiByteKeyIsSwallowed) {
  struct LeftCase {
    const char* name;
    std::string keys;
    // What cat must find afterwards. For nxyz the n answers the prompt and xyz stays; for cursor
    // up the ESC answers and the remaining [A must be consumed, or the shell would receive it as
    // typed text.
    std::string left;
  };
  const LeftCase cases[] = {
      // Keys after an ordinary one stay for the shell.
      {"n and more", "nxyz", "xyz"},
      {"cursor up", "\x1b[A", ""},
      {"F5", "\x1b[15~", ""},
      {"a non-ASCII letter in UTF-8", "\xc3\xbf", ""},
  };
  for (const LeftCase& left : cases) {
    SCOPED_TRACE(left.name);
    TempDir dir;
    MakeOldStorage(dir);
    auto result = RunProgram(RunThenReadLeftKeys(dir, "", left.keys));
    EXPECT_EQ(result.exit_status, 2);
    EXPECT_EQ(result.screen, kPrompt + Report(2));
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.out, left.left);
  }
}

TEST(DriverRun, KeyComesFromTheTerminalEvenWithStandardInputRedirected) {
  TempDir dir;
  MakeOldStorage(dir);
  // The program's standard input is at its end at once, which would count as a refusal if it were
  // read there. Status 3 therefore shows that the y came from the terminal.
  auto result = RunProgram(RunThenReadLeftKeys(dir, "</dev/null", "y"));
  EXPECT_EQ(result.exit_status, 3);
  EXPECT_EQ(result.screen, kPrompt + "y\r\n" + kStarted + Report(3));
  EXPECT_FALSE(result.timed_out);
  // The y itself was used up by the prompt, so nothing is left for cat.
  EXPECT_EQ(result.out, "");
}

TEST(DriverRun, InterruptSignalIsIgnored) {
  TempDir dir;
  MakeOldStorage(dir);
  RunOptions options = StartAnswering(dir, {"*.txt"}, "n");
  // The signal is sent first and the n afterwards. The key still being answered with status 2, and
  // no end signal, shows that the prompt outlived the interrupt.
  options.signal_before_keys = SIGINT;
  auto result = RunProgram(options);
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.screen, kPrompt + Report(2));
  ExpectCleanEnd(result);
}

TEST(DriverRun, TerminationWhileAwaitingTheKeyRestoresTheTerminal) {
  for (int signal_number : {SIGTERM, SIGHUP, SIGQUIT}) {
    SCOPED_TRACE(signal_number);
    TempDir dir;
    MakeOldStorage(dir);
    // No key is given, so only the signal can end the wait.
    RunOptions options = StartAnswering(dir, {"*.txt"}, "");
    options.signal_before_keys = signal_number;
    options.terminal_echo = true;
    auto result = RunProgram(options);
    // The program must die of the very signal it received, not exit with a status, so that its
    // parent sees the true cause.
    EXPECT_EQ(result.end_signal, signal_number);
    // Shows that the terminal had left line mode when the signal came; without that, finding the
    // old mode afterwards would prove nothing.
    EXPECT_EQ(result.lflag_at_keys & ICANON, 0u);
    EXPECT_EQ(result.lflag_after, result.lflag_before);
    EXPECT_EQ(result.screen, kPrompt);
    ExpectOldStorageKept(dir);
  }
}

TEST(DriverRun, StorageDirectoryIsMadeWithTheUmaskApplied) {
  for (mode_t mask : {mode_t{022}, mode_t{077}, mode_t{0}, mode_t{027}}) {
    SCOPED_TRACE(testing::Message() << "umask " << std::oct << mask);
    TempDir dir;
    // The mask belongs to the whole process and is inherited by the program. It is set after the
    // test's own directory is made and put back right after the run, before any assertion can
    // leave the test.
    const mode_t previous = ::umask(mask);
    auto result = RunProgram(StartIn(dir, {"*.txt"}));
    ::umask(previous);
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.screen, kStarted + Report(3));
    ExpectCleanEnd(result);
    struct stat st;
    ASSERT_EQ(::stat(StoragePath(dir).c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    // Of the 0777 asked for, the mask removes its bits: 022 gives 0755, 077 gives 0700, 027 gives
    // 0750 and 0 leaves 0777. Comparing under 07777 also catches a stray set-id or sticky bit.
    EXPECT_EQ(st.st_mode & 07777, 0777 & ~mask);
  }
}

TEST(DriverRun, SpecThatYieldsNoInputEndsTheRunBeforeTheMasterIsMade) {
  struct SpecCase {
    const char* name;
    std::string spec;  // "@" stands for the start directory
    int error;
  };
  // Both non-UTF-8 specs are invalid by their bytes: ff and fe never occur in UTF-8, and c3 must
  // be followed by a continuation byte, which ( is not. They must end as nothing found, not as a
  // crash or another error.
  const SpecCase cases[] = {
      {"no match", "*.txt", 3},
      {"a directory, relative", "sub", 3},
      {"a directory, absolute", "@/sub", 3},
      {"a trailing slash", "sub/", 3},
      {"a trailing slash, absolute", "@/sub/", 3},
      {"a directory that does not exist", "missing/*.txt", 3},
      {"a file taken for a directory", "sub/a.txt/*.txt", 3},
      {"an empty file argument", "", 3},
      {"a name far longer than a name may be", std::string(5000, 'a'), 3},
      {"a path far longer than a path may be",
       [] {
         std::string spec;
         // 2500 times two characters plus the pattern gives 5005, beyond the 4096 of a Linux path,
         // while each single name stays one letter long. The row before it has one 5000-letter
         // name instead, beyond the usual 255.
         for (int i = 0; i < 2500; ++i) spec += "a/";
         return spec + "*.txt";
       }(),
       3},
      {"a pattern that is not UTF-8", "\xff\xfe*.txt", 3},
      {"a directory that is not UTF-8", "\xc3(/*.txt", 3},
      {"the storage directory", "zelm#dir/*.txt", 5},
      {"the storage directory, absolute, without a pattern", "@/./zelm#dir/", 5},
  };
  for (const SpecCase& spec_case : cases) {
    SCOPED_TRACE(spec_case.name);
    TempDir dir;
    ASSERT_EQ(::mkdir((dir.path + "/sub").c_str(), 0777), 0);
    // These two files are near misses: a.txt would be found if naming a directory meant its
    // contents, and b.doc if the pattern were ignored.
    WriteFileBytes(dir.path + "/sub/a.txt", "a\r\n");
    WriteFileBytes(dir.path + "/b.doc", "b\r\n");
    std::string spec = spec_case.spec;
    // The path is known only once the directory exists, so the table holds a placeholder: @/sub/
    // becomes dir.path followed by /sub/. With @/./zelm#dir/ the result differs in spelling from
    // the storage path, so a plain text comparison would miss the clash.
    if (spec.starts_with("@")) spec = dir.path + spec.substr(1);
    auto result = RunProgram(StartIn(dir, {spec}));
    EXPECT_EQ(result.exit_status, spec_case.error);
    EXPECT_EQ(result.screen, kStarted + Report(spec_case.error));
    ExpectCleanEnd(result);
    // The directory is made before the spec is looked at, so it remains, but no master may be in
    // it.
    EXPECT_TRUE(IsEmptyDirectory(StoragePath(dir)));
    EXPECT_EQ(ReadFileBytes(dir.path + "/sub/a.txt"), "a\r\n");
    EXPECT_EQ(ReadFileBytes(dir.path + "/b.doc"), "b\r\n");
  }
}

TEST(DriverRun, SecondParameterOfAnyKindIsAccepted) {
  for (std::string second : {"/i", "/I", "x"}) {
    SCOPED_TRACE(second);
    TempDir dir;
    auto result = RunProgram(StartIn(dir, {"*.txt", second}));
    // With no .txt file present, status 3 means the search was reached; a rejected parameter would
    // have given status 1.
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.screen, kStarted + Report(3));
    ExpectCleanEnd(result);
  }
}

// A storage directory the master cannot be made in, accepted by the user.
TEST(DriverRun, FailureToMakeTheMasterIsAnInputOutputReport) {
  TempDir dir;
  ASSERT_EQ(::mkdir(StoragePath(dir).c_str(), 0777), 0);
  // A directory under the master's name makes opening it for writing fail, even for root.
  ASSERT_EQ(::mkdir((StoragePath(dir) + "/zelm#fil").c_str(), 0777), 0);
  // An input is needed to get as far as the master; without one the run would end with error 3
  // first.
  WriteFileBytes(dir.path + "/a.txt", "one\r\n");
  auto result = RunProgram(StartAnswering(dir, {"*.txt"}, "y"));
  // The same status as the clash error, but from another route: no numbered report appears. The
  // cause is on the screen and the runtime error line, with the same 5 in it, goes to standard
  // output.
  EXPECT_EQ(result.exit_status, 5);
  EXPECT_EQ(result.screen,
            kPrompt + "y\r\n" + kStarted +
                ScreenLines({"Cannot create " + dir.path + "/zelm#dir/zelm#fil: Is a directory."}));
  ExpectCleanEnd(result, "Runtime error 005 at 0002:0015.\r\n");
  EXPECT_EQ(ReadFileBytes(dir.path + "/a.txt"), "one\r\n");
  EXPECT_TRUE(IsEmptyDirectory(StoragePath(dir) + "/zelm#fil"));
}

// A storage directory that could not be made and is not there: accepted by
// the user, it only shows once there is something to put in it, as a path
// not found; with nothing to process the run ends with error 3 first.
TEST(DriverRun, MissingStorageDirectoryShowsOnlyWithSomethingToProcess) {
  for (bool with_input : {false, true}) {
    SCOPED_TRACE(with_input ? "an input" : "nothing to process");
    TempDir dir;
    const std::string start = dir.path + "/start";
    ASSERT_EQ(::mkdir(start.c_str(), 0755), 0);
    if (with_input) WriteFileBytes(start + "/a.txt", "one\r\n");
    // The permission is taken away only after the input is written, since a plain user could not
    // add the file afterwards.
    ASSERT_EQ(::chmod(start.c_str(), 0555), 0);
    RunOptions options = StartAnswering(dir, {"*.txt"}, "y");
    options.directory = start;
    const std::string why_not = RunRefused(
        dir, options, start, W_OK, "this user may write to a directory without write permission");
    if (!why_not.empty()) GTEST_SKIP() << why_not;
    auto result = RunProgram(options);
    // Both cases end with 3 for different reasons, nothing found or path not found, so only the
    // screen and standard output below tell them apart.
    EXPECT_EQ(result.exit_status, 3);
    const std::string why = ScreenLines({"Cannot create zelm#dir: Permission denied."});
    if (with_input) {
      EXPECT_EQ(result.screen, why + kPrompt + "y\r\n" + kStarted +
                                   ScreenLines({"Cannot create " + start +
                                                "/zelm#dir/zelm#fil: No such file or directory."}));
      ExpectCleanEnd(result, "Runtime error 003 at 0002:0002.\r\n");
    } else {
      EXPECT_EQ(result.screen, why + kPrompt + "y\r\n" + kStarted + Report(3));
      ExpectCleanEnd(result);
    }
    EXPECT_FALSE(FileExists(start + "/zelm#dir"));
  }
}

// A run that finds nothing has nothing to write: a master left over from an
// earlier run, or a link of that name, stays as it is.
TEST(DriverRun, NothingToProcessLeavesALeftOverMasterAlone) {
  for (bool as_link : {false, true}) {
    SCOPED_TRACE(as_link ? "a link" : "a left-over master");
    TempDir dir;
    ASSERT_EQ(::mkdir(StoragePath(dir).c_str(), 0777), 0);
    const std::string master = StoragePath(dir) + "/zelm#fil";
    if (as_link) {
      WriteFileBytes(dir.path + "/precious", "precious\r\n");
      // A relative target is resolved from the directory holding the link, so ../precious names
      // the file beside the storage directory.
      ASSERT_EQ(::symlink("../precious", master.c_str()), 0);
    } else {
      WriteFileBytes(master, "keep me\r\n");
    }
    auto result = RunProgram(StartAnswering(dir, {"nothing*.txt"}, "y"));
    EXPECT_EQ(result.exit_status, 3);
    EXPECT_EQ(result.screen, kPrompt + "y\r\n" + kStarted + Report(3));
    ExpectCleanEnd(result);
    // Reading follows the link, so in the link case this checks the file it points to; the next
    // line checks that the link was not replaced by a file.
    EXPECT_EQ(ReadFileBytes(master), as_link ? "precious\r\n" : "keep me\r\n");
    EXPECT_EQ(std::filesystem::is_symlink(master), as_link);
  }
}

TEST(DriverRun, UnreadableInputIsAnInputOutputReport) {
  TempDir dir;
  WriteFileBytes(dir.path + "/a.txt", "one\r\n");
  ASSERT_EQ(::chmod((dir.path + "/a.txt").c_str(), 0), 0);
  RunOptions options = StartIn(dir, {"*.txt"});
  // Only the input is closed to the program. The start directory stays writable, so the run gets
  // past making the storage directory and fails when it opens a.txt.
  const std::string why_not = RunRefused(dir, options, dir.path + "/a.txt", R_OK,
                                         "this user may read a file without read permission");
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  auto result = RunProgram(options);
  EXPECT_EQ(result.exit_status, 5);
  EXPECT_EQ(result.screen,
            kStarted + ScreenLines({"Cannot open " + dir.path + "/a.txt: Permission denied."}));
  ExpectCleanEnd(result, "Runtime error 005 at 0001:000D.\r\n");
}

// Under cron and the like: stderr, plain line ends, the key from stdin.
TEST(DriverRun, WithoutATerminalMessagesGoToStandardError) {
  const std::string prompt =
      "Storage directory zelm#dir already exists!\n"
      "Press \"y\" to use, any other key to abort: ";
  const std::string started = "Start!\nConstructing master file.\n";
  struct PlainCase {
    const char* name;
    std::vector<std::string> args;
    bool old_storage;
    std::string stdin_bytes;
    int status;
    std::string err;
  };
  // One byte decides: of Yes only the Y is taken and echoed. An empty line and the end of input
  // both refuse, so an unattended run with nothing on standard input does not wait for an answer.
  const PlainCase cases[] = {
      {"no parameter", {}, false, "", 1, PlainReport(1)},
      {"no storage directory yet", {"*.txt"}, false, "", 3, started + PlainReport(3)},
      {"y", {"*.txt"}, true, "y", 3, prompt + "y\n" + started + PlainReport(3)},
      {"Y and more", {"*.txt"}, true, "Yes", 3, prompt + "Y\n" + started + PlainReport(3)},
      {"n", {"*.txt"}, true, "n", 2, prompt + PlainReport(2)},
      {"an empty line", {"*.txt"}, true, "\n", 2, prompt + PlainReport(2)},
      {"end of input", {"*.txt"}, true, "", 2, prompt + PlainReport(2)},
  };
  for (const PlainCase& plain : cases) {
    SCOPED_TRACE(plain.name);
    TempDir dir;
    if (plain.old_storage) MakeOldStorage(dir);
    RunOptions options = StartIn(dir, plain.args);
    options.terminal = false;
    // Without a terminal these bytes are the program's standard input, so there is no prompt or
    // key mode to wait for.
    options.keys = plain.stdin_bytes;
    auto result = RunProgram(options);
    EXPECT_FALSE(result.timed_out);
    EXPECT_EQ(result.exit_status, plain.status);
    EXPECT_EQ(result.err, plain.err);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.screen, "");
    // The row without parameters is the only one that must leave no storage directory; in the
    // others it is either there beforehand or made by the run.
    EXPECT_EQ(FileExists(StoragePath(dir)), !plain.args.empty());
  }
}

TEST(DriverRun, WithoutATerminalAnInputOutputFailureSplitsItsReport) {
  TempDir dir;
  ASSERT_EQ(::mkdir(StoragePath(dir).c_str(), 0777), 0);
  ASSERT_EQ(::mkdir((StoragePath(dir) + "/zelm#fil").c_str(), 0777), 0);
  WriteFileBytes(dir.path + "/a.txt", "one\r\n");
  RunOptions options = StartIn(dir, {"*.txt"});
  options.terminal = false;
  options.keys = "y";
  auto result = RunProgram(options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 5);
  // Prompt, progress and the cause of the failure all share standard error, in the order in which
  // they arise.
  EXPECT_EQ(result.err,
            "Storage directory zelm#dir already exists!\n"
            "Press \"y\" to use, any other key to abort: y\n"
            "Start!\nConstructing master file.\n"
            "Cannot create " +
                dir.path + "/zelm#dir/zelm#fil: Is a directory.\n");
  // This line stays on standard output and keeps its carriage return even without a terminal,
  // unlike the plain line ends above.
  EXPECT_EQ(result.out, "Runtime error 005 at 0002:0015.\r\n");
  EXPECT_TRUE(IsEmptyDirectory(StoragePath(dir) + "/zelm#fil"));
}

}  // namespace
