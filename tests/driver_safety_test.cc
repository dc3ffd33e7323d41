// Runs in a hostile place: a reused storage directory holding links and
// pipes, other runs in the same directory, closed or broken standard
// streams, names that would steer the terminal.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fault_run.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"

namespace {

using testing_support::DosLines;
using testing_support::EntriesOf;
using testing_support::FileExists;
using testing_support::FilesIn;
using testing_support::FinishedRun;
using testing_support::ReadFileBytes;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::RunToFinish;
using testing_support::SnapshotDifference;
using testing_support::SnapshotTree;
using testing_support::WholeRun;
using testing_support::WriteFileBytes;
using Files = std::map<std::string, std::string>;

// Runs a bash script in the run's start directory without a terminal, with
// $Z the program and $SPEC the file argument naming every *.txt input, and
// the variables of environment.
RunResult RunScript(const WholeRun& run, const std::string& script, int timeout_seconds = 60,
                    const std::vector<std::string>& environment = {}) {
  RunOptions options;
  options.program = "/bin/bash";
  options.terminal = false;
  options.timeout_seconds = timeout_seconds;
  options.environment = {std::string("Z=") + ZELM_BINARY, "SPEC=" + run.Spec("*.txt")};
  options.environment.insert(options.environment.end(), environment.begin(), environment.end());
  return run.Run({"-c", script}, options);
}

// The bare names of the "Assimilating: " lines of a run without a terminal.
std::vector<std::string> FoundOrder(const std::string& console) {
  std::vector<std::string> names;
  const std::string tag = "Assimilating: ";
  for (std::size_t at = 0; (at = console.find(tag, at)) != std::string::npos;) {
    if (at > 0 && console[at - 1] != '\n') {
      at += tag.size();
      continue;
    }
    const std::size_t end = console.find('\n', at);
    const std::string path = console.substr(at + tag.size(), end - at - tag.size());
    names.push_back(path.substr(path.rfind('/') + 1));
    at = end;
  }
  return names;
}

mode_t ModeOf(const std::string& path) {
  struct stat st;
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode;
}

const std::vector<testing_support::InputFile> kTwoInputs = {
    {"a.txt", DosLines({"one", "shared", "two"})}, {"b.txt", DosLines({"shared", "three"})}};

// The results of kTwoInputs, in whichever order the directory listed them.
Files TwoInputResults(const std::vector<std::string>& order) {
  const bool a_first = order.empty() || order.front() == "a.txt";
  return Files{{"a.txt", a_first ? DosLines({"one", "two"}) : DosLines({"one", "shared", "two"})},
               {"b.txt", a_first ? DosLines({"shared", "three"}) : DosLines({"three"})},
               {"zelm_del.dat", DosLines({"shared"})}};
}

TEST(DriverSafety, PlantedLinksAndPipesInTheStorageDirectoryAreReplacedNotWrittenThrough) {
  WholeRun run;
  run.AddInputs(kTwoInputs);
  const std::string victims = run.start.path + "/victims";
  std::filesystem::create_directory(victims);
  std::filesystem::create_directory(run.storage);
  const Files victim_files = {
      {"master", "keep 1\r\n"}, {"scratch", "keep 2\r\n"}, {"deleted", "keep 3\r\n"}};
  for (const auto& [name, bytes] : victim_files) WriteFileBytes(victims + "/" + name, bytes);
  std::filesystem::create_symlink(run.inputs + "/a.txt", run.storage + "/a.txt");
  std::filesystem::create_symlink(victims + "/master", run.storage + "/zelm#fil");
  std::filesystem::create_symlink(victims + "/scratch", run.storage + "/qxgibber.tmp");
  std::filesystem::create_symlink(victims + "/deleted", run.storage + "/zelm_del.dat");
  ASSERT_EQ(::mkfifo((run.storage + "/b.txt").c_str(), 0644), 0);

  RunOptions options;
  options.keys = "y";
  options.wait_for = "abort: ";
  RunResult result = run.Run({run.Spec("*.txt")}, options);
  ASSERT_EQ(result.exit_status, 0) << result.screen << result.out;
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(FilesIn(run.inputs),
            (Files{{"a.txt", kTwoInputs[0].bytes}, {"b.txt", kTwoInputs[1].bytes}}));
  EXPECT_EQ(FilesIn(victims), victim_files);
  EXPECT_EQ(FilesIn(run.storage),
            TwoInputResults(testing_support::AssimilatedNames(result.screen)));
  EXPECT_EQ(EntriesOf(run.storage), (std::vector<std::string>{"a.txt", "b.txt", "zelm_del.dat"}));
}

TEST(DriverSafety, DirectoryInTheWayOfAResultIsAFailedCreate) {
  WholeRun run;
  run.AddInputs(kTwoInputs);
  std::filesystem::create_directories(run.storage + "/b.txt/inside");
  RunResult result = RunScript(run, "echo y | \"$Z\" \"$SPEC\"");
  EXPECT_EQ(result.exit_status, 5) << result.err;
  EXPECT_NE(result.out.find("Runtime error 005 at 0002:"), std::string::npos) << result.out;
  EXPECT_TRUE(FileExists(run.storage + "/b.txt/inside"));
}

TEST(DriverSafety, InputThatIsAFileOfTheStorageDirectoryIsAClash) {
  for (bool hard_link : {false, true}) {
    SCOPED_TRACE(hard_link ? "hard link" : "symbolic link");
    WholeRun run;
    run.AddInputs(kTwoInputs);
    std::filesystem::create_directory(run.storage);
    WriteFileBytes(run.storage + "/old.txt", "from an earlier run\r\n");
    if (hard_link) {
      std::filesystem::create_hard_link(run.storage + "/old.txt", run.inputs + "/c.txt");
    } else {
      std::filesystem::create_symlink(run.storage + "/old.txt", run.inputs + "/c.txt");
    }
    RunResult result = RunScript(run, "echo y | \"$Z\" \"$SPEC\"");
    EXPECT_EQ(result.exit_status, 5) << result.err;
    EXPECT_NE(result.err.find("ERROR: (#5) - input files clash with storage directory."),
              std::string::npos);
    EXPECT_EQ(ReadFileBytes(run.storage + "/old.txt"), "from an earlier run\r\n");
  }
}

TEST(DriverSafety, SecondRunWhileTheFirstWaitsAtItsPromptChangesNothing) {
  WholeRun run;
  run.AddInputs(kTwoInputs);
  std::filesystem::create_directory(run.storage);
  WriteFileBytes(run.storage + "/a.txt", "earlier\r\n");
  // The first run holds the directory at its prompt until the second has
  // ended: its key comes once the file "go" is there. The second starts once
  // the first has shown its prompt, however long that takes.
  const std::string go = run.start.path + "/go", prompted = run.start.path + "/prompted";
  RunResult first;
  std::thread holder([&] {
    first = RunScript(run,
                      "(until [ -e go ]; do sleep 0.01; done; printf y) | "
                      "\"$Z\" \"$SPEC\" 2> >(tee prompted >&2)");
  });
  const auto shown = [&] { return FileExists(prompted) ? ReadFileBytes(prompted) : std::string(); };
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (shown().find("abort: ") == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const std::string first_screen = shown();
  RunOptions options;
  options.keys = "y";
  options.wait_for = "abort: ";
  options.timeout_seconds = 10;
  RunResult second = run.Run({run.Spec("*.txt")}, options);
  const Files while_held = FilesIn(run.storage);
  WriteFileBytes(go, "");
  holder.join();

  ASSERT_NE(first_screen.find("abort: "), std::string::npos) << "the first run never prompted";

  EXPECT_EQ(second.exit_status, 2);
  EXPECT_NE(second.screen.find("Storage directory zelm#dir is in use by another run.\r\n"),
            std::string::npos)
      << second.screen;
  EXPECT_NE(second.screen.find("ERROR: (#2) - unable to create or use storage directory."),
            std::string::npos);
  EXPECT_EQ(second.screen.find("Start!"), std::string::npos);
  EXPECT_EQ(while_held, (Files{{"a.txt", "earlier\r\n"}}));
  EXPECT_EQ(first.exit_status, 0) << first.err;
  EXPECT_EQ(FilesIn(run.storage), TwoInputResults(FoundOrder(first.err)));
}

TEST(DriverSafety, RunsStartedTogetherNeverReportSuccessWithTheOthersResults) {
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE(round);
    WholeRun run;
    const std::string other = run.start.path + "/other";
    std::filesystem::create_directory(other);
    run.AddInputs(kTwoInputs);
    WriteFileBytes(other + "/a.txt", DosLines({"x", "x", "y"}));
    RunResult mine, theirs;
    std::thread a([&] { mine = RunScript(run, "echo y | \"$Z\" \"$SPEC\""); });
    std::thread b([&] { theirs = RunScript(run, "echo y | \"$Z\" \"$PWD\"/other/a.txt"); });
    a.join();
    b.join();
    ASSERT_TRUE(mine.exit_status == 0 || mine.exit_status == 2) << mine.err;
    ASSERT_TRUE(theirs.exit_status == 0 || theirs.exit_status == 2) << theirs.err;
    ASSERT_TRUE(mine.exit_status == 0 || theirs.exit_status == 0);
    const Files left = FilesIn(run.storage);
    const Files my_results = TwoInputResults(FoundOrder(mine.err));
    const Files their_results = {{"a.txt", DosLines({"x", "y"})},
                                 {"zelm_del.dat", DosLines({"x"})}};
    if (mine.exit_status == 0 && theirs.exit_status != 0) {
      EXPECT_EQ(left, my_results);
    }
    if (theirs.exit_status == 0 && mine.exit_status != 0) {
      EXPECT_EQ(left, their_results);
    }
    if (mine.exit_status == 0 && theirs.exit_status == 0) {
      // One after the other: the later one's results, over what the first left.
      Files mine_then_theirs = my_results;
      for (const auto& [name, bytes] : their_results) mine_then_theirs[name] = bytes;
      EXPECT_TRUE(left == mine_then_theirs || left == my_results);
    }
  }
}

// A script's wait, at most a minute, until the sort program $sort has ended
// (a zombie holds nothing, once its other threads are gone too: the first
// thread of a process is a zombie while the others may still be ending,
// with its descriptors open): the run after it must then find the storage
// directory free, however long the ending took on a busy machine.
const std::string kUntilTheSortIsGone =
    "for i in $(seq 6000); do\n"
    "  state=$(cut -d' ' -f3 /proc/$sort/stat 2>/dev/null) || break\n"
    "  [ \"$state\" = Z ] && [ \"$(ls /proc/$sort/task 2>/dev/null | wc -l)\" -le 1 ] && break\n"
    "  sleep 0.01\n"
    "done\n";

// Lines that, under the tiny budget of ScriptCatchingTheSort, the real sort
// takes through runs and their merge.
std::vector<std::string> LinesOfALongSort() {
  std::vector<std::string> lines;
  const std::string padding(150, '.');
  for (int i = 0; i < 50000; ++i) {
    lines.push_back("line " + std::to_string((i * 7919) % 30000) + padding);
  }
  return lines;
}

// A sort program that is at work for as long as the test likes, beside a
// copy of zelm in start/programs: it tells the test its process id through
// the FIFO $SORT_SEEN, then waits on the FIFO $SORT_NEVER, which nobody
// ever writes, with the lock and everything else a sort holds. Returns the
// variables for RunScript: $ZS, that copy of zelm, and the two FIFOs.
std::vector<std::string> PlaceSortStandIn(const WholeRun& run) {
  const std::string programs = run.start.path + "/programs";
  std::filesystem::create_directory(programs);
  std::filesystem::copy_file(ZELM_BINARY, programs + "/zelm");
  WriteFileBytes(programs + "/zelmsort",
                 "#!/bin/bash\n"
                 "echo $$ > \"$SORT_SEEN\"\n"
                 "read -r < \"$SORT_NEVER\"\n");
  std::filesystem::permissions(programs + "/zelmsort", std::filesystem::perms::owner_all);
  for (const char* fifo : {"/seen", "/never"}) {
    EXPECT_EQ(::mkfifo((programs + fifo).c_str(), 0600), 0) << fifo;
  }
  return {"ZS=" + programs + "/zelm", "SORT_SEEN=" + programs + "/seen",
          "SORT_NEVER=" + programs + "/never"};
}

// Runs the copy of zelm beside the sort stand-in, waits until its sort
// program has started (the stand-in's word, not a sample of the process
// table), does at_the_sort to it ($sort) and ends the run by SIGTERM; then
// runs the real zelm again at once and once the sort is gone, under a tiny
// budget. Prints first=, rerun= and last= with their exit statuses.
std::string ScriptCatchingTheSort(const std::string& at_the_sort) {
  return "export ZELMSORT_BUDGET=4096\n"
         "\"$ZS\" \"$SPEC\" 2>/dev/null & zelm=$!\n"
         // Read and write: the open does not wait for the stand-in, the read does.
         "read -r -t 60 sort <> \"$SORT_SEEN\" || echo 'no sort seen'\n" +
         at_the_sort +
         "kill -TERM $zelm; wait $zelm; first=$?\n"
         "echo \"first=$first\"\n"
         "echo y | \"$Z\" \"$SPEC\" >/dev/null 2>&1; echo \"rerun=$?\"\n" +
         kUntilTheSortIsGone + "echo y | \"$Z\" \"$SPEC\" >/dev/null 2>&1; echo \"last=$?\"\n";
}

TEST(DriverSafety, RunEndedDuringTheSortTakesItsSortProgramAlong) {
  WholeRun run;
  const std::vector<std::string> lines = LinesOfALongSort();
  // Each line's last occurrence survives.
  std::vector<std::string> kept;
  std::set<std::string> seen;
  for (auto line = lines.rbegin(); line != lines.rend(); ++line) {
    if (seen.insert(*line).second) kept.insert(kept.begin(), *line);
  }
  run.AddInputs({{"a.txt", DosLines(lines)}, {"b.txt", DosLines({"other"})}});
  const std::string script = ScriptCatchingTheSort("");
  RunResult result = RunScript(run, script, 120, PlaceSortStandIn(run));
  EXPECT_EQ(result.out.find("no sort seen"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("first=143"), std::string::npos) << result.out;
  const bool rerun_right = result.out.find("rerun=0") != std::string::npos;
  EXPECT_TRUE(rerun_right || result.out.find("rerun=2") != std::string::npos) << result.out;
  EXPECT_NE(result.out.find("last=0"), std::string::npos) << result.out;
  EXPECT_EQ(EntriesOf(run.storage), (std::vector<std::string>{"a.txt", "b.txt", "zelm_del.dat"}));
  EXPECT_EQ(ReadFileBytes(run.storage + "/a.txt"), DosLines(kept));
  EXPECT_EQ(ReadFileBytes(run.storage + "/b.txt"), DosLines({"other"}));
}

TEST(DriverSafety, ResultsAreNoMoreReadableThanTheirInputs) {
  WholeRun run;
  run.AddInputs(kTwoInputs);
  ASSERT_EQ(::chmod((run.inputs + "/a.txt").c_str(), 0600), 0);
  ASSERT_EQ(::chmod((run.inputs + "/b.txt").c_str(), 0664), 0);
  RunResult result = RunScript(run, "umask 022; \"$Z\" \"$SPEC\"");
  ASSERT_EQ(result.exit_status, 0) << result.err;
  EXPECT_EQ(ModeOf(run.storage + "/a.txt") & 0777, 0600u);
  EXPECT_EQ(ModeOf(run.storage + "/b.txt") & 0777, 0644u);
  // It holds lines of both.
  EXPECT_EQ(ModeOf(run.storage + "/zelm_del.dat") & 0777, 0600u);
}

TEST(DriverSafety, ClosedOrBrokenStandardStreamsCostNothing) {
  const char* const scripts[] = {
      "\"$Z\" \"$SPEC\" <&-",
      "\"$Z\" \"$SPEC\" >&-",
      "\"$Z\" \"$SPEC\" 2>&-",
      "\"$Z\" \"$SPEC\" <&- >&- 2>&-",
      // Nobody reads the console any more.
      "\"$Z\" \"$SPEC\" 2>&1 >/dev/null | true; exit ${PIPESTATUS[0]}",
  };
  for (const char* script : scripts) {
    SCOPED_TRACE(script);
    WholeRun run;
    run.AddInputs(kTwoInputs);
    RunResult result = RunScript(run, script);
    EXPECT_EQ(result.exit_status, 0) << result.err << result.out;
    EXPECT_EQ(result.end_signal, 0);
    const Files left = FilesIn(run.storage);
    EXPECT_TRUE(left == TwoInputResults({"a.txt"}) || left == TwoInputResults({"b.txt"}));
  }
}

TEST(DriverSafety, FileSizeLimitIsAFailedWrite) {
  WholeRun run;
  run.AddInputs({{"a.txt", std::string(200000, 'x') + "\r\n"}});
  RunResult result = RunScript(run, "ulimit -f 64; \"$Z\" \"$SPEC\"");
  EXPECT_EQ(result.end_signal, 0);
  EXPECT_EQ(result.exit_status, 101) << result.err;
  EXPECT_NE(result.out.find("Runtime error 101 at 0004:001B."), std::string::npos) << result.out;
}

TEST(DriverSafety, NamesCannotSteerTheTerminal) {
  WholeRun run;
  const std::string name = "e\x1b]0;PWNED\a\x7f.txt";
  run.AddInput({name, DosLines({"x"})});
  RunResult result = run.Run({run.Spec("e*.txt")});
  ASSERT_EQ(result.exit_status, 0) << result.screen;
  EXPECT_EQ(result.screen.find('\a'), std::string::npos);
  EXPECT_EQ(result.screen.find("\x1b]"), std::string::npos);
  EXPECT_NE(result.screen.find("Assimilating: " + run.inputs + "/e?]0;PWNED??.txt\r\n"),
            std::string::npos);
  EXPECT_NE(result.screen.find("De-Assimilating: e?]0;PWNED??.txt\r\n"), std::string::npos);
  // The result keeps the name's bytes.
  EXPECT_EQ(ReadFileBytes(run.storage + "/" + name), DosLines({"x"}));
}

// A zelm#dir that is no directory of its own is never written into or
// through, whatever key is typed: the run says what it is and ends with
// error 2 before it has made anything, here or where a link leads.
TEST(DriverSafety, StorageDirectoryThatIsNoDirectoryOfItsOwnIsRefused) {
  struct Case {
    const char* what;
    void (*make)(const std::string& start);
    std::string sentence;
  };
  const Case cases[] = {
      {"a link to a directory holding a master",
       [](const std::string& start) {
         std::filesystem::create_directory(start + "/elsewhere");
         WriteFileBytes(start + "/elsewhere/zelm#fil", "the victim\r\n");
         std::filesystem::create_directory_symlink("elsewhere", start + "/zelm#dir");
       },
       "Storage directory zelm#dir is a symbolic link."},
      {"a link to an empty directory",
       [](const std::string& start) {
         std::filesystem::create_directory(start + "/elsewhere");
         std::filesystem::create_directory_symlink(start + "/elsewhere", start + "/zelm#dir");
       },
       "Storage directory zelm#dir is a symbolic link."},
      {"a link to a file",
       [](const std::string& start) {
         WriteFileBytes(start + "/victim", "the victim\r\n");
         std::filesystem::create_symlink("victim", start + "/zelm#dir");
       },
       "Storage directory zelm#dir is a symbolic link."},
      {"a pipe",
       [](const std::string& start) {
         ASSERT_EQ(::mkfifo((start + "/zelm#dir").c_str(), 0644), 0);
       },
       "Storage directory zelm#dir is not a directory."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WholeRun run;
    run.AddInputs(kTwoInputs);
    c.make(run.start.path);
    const auto before = SnapshotTree(run.start.path);
    RunOptions options;
    options.typeahead = "y";  // the user would use it
    options.timeout_seconds = 20;
    const RunResult result = run.Run({run.Spec("*.txt")}, options);
    EXPECT_EQ(result.exit_status, 2) << result.screen << result.out;
    EXPECT_EQ(result.out, "");
    EXPECT_TRUE(result.screen.starts_with(c.sentence + "\r\n")) << result.screen;
    EXPECT_NE(result.screen.find("ERROR: (#2) - unable to create or use storage directory."),
              std::string::npos)
        << result.screen;
    EXPECT_EQ(result.screen.find("Start!"), std::string::npos) << result.screen;
    EXPECT_EQ(SnapshotDifference(before, SnapshotTree(run.start.path)), "");
  }
}

// What only a sort program killed at the wrong instant can leave is a
// regular file named "zelmsort#" and digits; nothing else of a similar name
// is removed, whatever it is, and none of it stops the run.
TEST(DriverSafety, ForeignNamesLikeTheSortProgramsAreKept) {
  WholeRun run;
  run.AddInputs(kTwoInputs);
  std::filesystem::create_directory(run.storage);
  const std::string victim = run.start.path + "/victim";
  WriteFileBytes(victim, "the victim\r\n");
  const Files foreign_files = {{"zelmsort.backup", "mine 1\r\n"}, {"zelmsort.7", "mine 2\r\n"},
                               {"zelmsort.ABCDEF", "mine 3\r\n"}, {"zelmsort.", "mine 4\r\n"},
                               {"zelmsort#", "mine 5\r\n"},       {"zelmsort#12x", "mine 6\r\n"},
                               {"Zelmsort#1", "mine 7\r\n"}};
  for (const auto& [name, bytes] : foreign_files) WriteFileBytes(run.storage + "/" + name, bytes);
  std::filesystem::create_directories(run.storage + "/zelmsort.1/inside");
  std::filesystem::create_directories(run.storage + "/zelmsort#5/inside");
  std::filesystem::create_symlink(victim, run.storage + "/zelmsort#4");
  // One the sort program did leave.
  WriteFileBytes(run.storage + "/zelmsort#3", "10001 a whole sorted copy\r\n");

  RunOptions options;
  options.keys = "y";
  options.wait_for = "abort: ";
  const RunResult result = run.Run({run.Spec("*.txt")}, options);
  ASSERT_EQ(result.exit_status, 0) << result.screen << result.out;
  Files expected = TwoInputResults(testing_support::AssimilatedNames(result.screen));
  expected.insert(foreign_files.begin(), foreign_files.end());
  EXPECT_EQ(FilesIn(run.storage), expected);
  std::vector<std::string> entries;
  for (const auto& entry : expected) entries.push_back(entry.first);
  for (const char* other : {"zelmsort.1", "zelmsort#5", "zelmsort#4"}) entries.push_back(other);
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(EntriesOf(run.storage), entries);
  EXPECT_TRUE(std::filesystem::is_directory(run.storage + "/zelmsort.1/inside"));
  EXPECT_TRUE(std::filesystem::is_directory(run.storage + "/zelmsort#5/inside"));
  EXPECT_EQ(std::filesystem::read_symlink(run.storage + "/zelmsort#4"), victim);
  EXPECT_EQ(ReadFileBytes(victim), "the victim\r\n");
}

// Names are shown on the console with every control that could steer a
// terminal as '?', the C1 controls too, in UTF-8 or as bare bytes; other
// UTF-8 letters, whose bytes may lie in the same range, stay as they are.
TEST(DriverSafety, C1ControlsInNamesAreShownAsQuestionMarks) {
  struct Case {
    std::string name;
    std::string shown;
  };
  const Case cases[] = {
      {"csi\x9B"
       "31m.txt",
       "csi?31m.txt"},  // CSI on an 8-bit terminal
      {"utf\xC2\x9B"
       "31m.txt",
       "utf?31m.txt"},                  // U+009B
      {"nel\xC2\x85.txt", "nel?.txt"},  // U+0085, the first C1 but one
      {"osc\xC2\x9D"
       "0;x\xC2\x9C.txt",
       "osc?0;x?.txt"},                                  // U+009D .. U+009C
      {"raw\x80\x9F.txt", "raw??.txt"},                  // the range's ends
      {"lone\xC2.txt", "lone\xC2.txt"},                  // no control: shown
      {"euro\xE2\x82\xAC.txt", "euro\xE2\x82\xAC.txt"},  // 0x82 inside a letter
      {"nbsp\xC2\xA0.txt", "nbsp\xC2\xA0.txt"},          // U+00A0, past the C1 range
      {"cp437 \x81"
       "ber.txt",
       "cp437 ?ber.txt"},  // a DOS u umlaut, no UTF-8
  };
  WholeRun run;
  for (const Case& c : cases) run.AddInput({c.name, DosLines({c.name})});
  const RunResult result = run.Run({run.Spec("*.txt")});
  ASSERT_EQ(result.exit_status, 0) << result.screen;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    EXPECT_NE(result.screen.find("\r\nAssimilating: " + run.inputs + "/" + c.shown + "\r\n"),
              std::string::npos)
        << result.screen;
    EXPECT_NE(result.screen.find("\r\nDe-Assimilating: " + c.shown + "\r\n"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(run.storage + "/" + c.name), DosLines({c.name}));
  }
  EXPECT_EQ(result.screen.find("\x9B"), std::string::npos);
  EXPECT_EQ(result.screen.find("\xC2\x85"), std::string::npos);
}

// Runs of a copy of zelm that finds, beside itself, a stand-in for the sort
// program which records the descriptors it starts with, then sorts. On a
// terminal the sort is also handed the pipe it reports its progress on,
// unless the run is quiet, which shows no progress.
TEST(DriverSafety, TheSortProgramStartsWithItsStreamsAndTheLockAlone) {
  for (const bool quiet : {false, true}) {
    SCOPED_TRACE(quiet ? "quiet" : "not quiet");
    WholeRun run;
    run.AddInputs(kTwoInputs);
    const std::string programs = run.start.path + "/programs";
    std::filesystem::create_directory(programs);
    std::filesystem::copy_file(ZELM_BINARY, programs + "/zelm");
    std::filesystem::copy_file(DESCRIPTOR_LISTER, programs + "/zelmsort");
    const std::string record = run.start.path + "/descriptors";
    RunOptions options;
    options.program = programs + "/zelm";
    options.environment = {"ZELM_DESCRIPTORS_FILE=" + record};
    std::vector<std::string> args = {run.Spec("*.txt")};
    if (quiet) args.insert(args.begin(), "--quiet");
    const RunResult result = run.Run(args, options);
    ASSERT_EQ(result.exit_status, 0) << result.screen;
    if (quiet) {
      EXPECT_EQ(result.raw_screen, "");
    }
    std::stringstream lines(ReadFileBytes(record));
    std::vector<std::set<std::string>> starts(1);
    std::string line;
    while (std::getline(lines, line)) {
      if (line.empty()) {
        starts.emplace_back();
      } else {
        starts.back().insert(line);
      }
    }
    starts.pop_back();
    ASSERT_EQ(starts.size(), 2u) << ReadFileBytes(record);  // the two sorts
    for (const std::set<std::string>& start : starts) {
      std::set<std::string> numbers, expected = {"0", "1", "2", "3"};
      std::string progress;
      for (const std::string& entry : start) {
        const std::string first = entry.substr(0, entry.find(' '));
        if (first == "progress") {
          progress = entry.substr(entry.find(' ') + 1);
        } else {
          numbers.insert(first);
        }
      }
      if (!progress.empty()) expected.insert(progress);
      EXPECT_EQ(progress, quiet ? "" : "4") << ReadFileBytes(record);
      EXPECT_EQ(numbers, expected) << ReadFileBytes(record);
      EXPECT_TRUE(start.count("0 /dev/null")) << ReadFileBytes(record);
      EXPECT_TRUE(start.count("1 /dev/null")) << ReadFileBytes(record);
      EXPECT_TRUE(start.count("3 " + run.storage)) << ReadFileBytes(record);
      for (const std::string& entry : start) {
        if (!progress.empty() && entry.starts_with(progress + " ")) {
          EXPECT_TRUE(entry.starts_with(progress + " pipe:")) << entry;
        }
      }
    }
  }
}

// A sort program that is stopped when its run ends goes with it all the
// same: the lock is free again at once, and a run right after is correct or
// refused, one a second later correct.
TEST(DriverSafety, StoppedSortProgramEndsWithItsRun) {
  WholeRun run;
  run.AddInputs({{"a.txt", DosLines(LinesOfALongSort())}, {"b.txt", DosLines({"other"})}});
  // The sort is stopped before zelm is ended.
  const std::string script =
      ScriptCatchingTheSort(
          "if [ -n \"$sort\" ]; then\n"
          "  kill -STOP $sort\n"
          "  until [ \"$(cut -d' ' -f3 /proc/$sort/stat)\" = T ]; do :; done\n"
          "fi\n") +
      "[ \"$(cut -d' ' -f3 /proc/$sort/stat 2>/dev/null)\" = T ] && echo 'still there, stopped'\n"
      "kill -KILL $sort 2>/dev/null\n";
  RunResult result = RunScript(run, script, 120, PlaceSortStandIn(run));
  EXPECT_EQ(result.out.find("no sort seen"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("first=143"), std::string::npos) << result.out;
  const bool rerun_right = result.out.find("rerun=0") != std::string::npos;
  EXPECT_TRUE(rerun_right || result.out.find("rerun=2") != std::string::npos) << result.out;
  EXPECT_NE(result.out.find("last=0"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("still there"), std::string::npos) << result.out;
  EXPECT_EQ(EntriesOf(run.storage), (std::vector<std::string>{"a.txt", "b.txt", "zelm_del.dat"}));
  EXPECT_EQ(ReadFileBytes(run.storage + "/b.txt"), DosLines({"other"}));
}

// A sort program stopped at its very start, before it could bind itself to
// zelm's life: strace stops it at its first call, as if that call (the one
// that binds it) had not been made yet. zelm ended then, by SIGKILL or by
// SIGTERM, ends at once; the lock is free for the next run, and the child
// does not stay behind, stopped.
TEST(DriverSafety, SortProgramStoppedAtItsStartEndsWithItsRun) {
  const std::string strace = testing_support::ProgramOnPath("strace");
  ASSERT_FALSE(strace.empty()) << "this test needs strace (.ci/run installs it)";
  for (const std::string signal : {"KILL", "TERM"}) {
    SCOPED_TRACE(signal);
    WholeRun run;
    run.AddInputs(kTwoInputs);
    // field PID N: the Nth field of the process's stat line (its name has no
    // blank), empty once it is gone.
    const std::string script =
        "field() { cut -d' ' -f$2 /proc/$1/stat 2>/dev/null; }\n"
        "gone() { s=$(field $1 3); [ -z \"$s\" ] || [ \"$s\" = Z ]; }\n"
        "'" +
        strace +
        "' -f -qq -o /dev/null -e trace=prctl "
        "-e inject=prctl:retval=0:signal=SIGSTOP:when=1 \"$Z\" \"$SPEC\" "
        ">/dev/null 2>&1 </dev/null & tracer=$!\n"
        "zelm=; for i in $(seq 1000); do zelm=$(pgrep -P $tracer) && break; sleep 0.01; done\n"
        "sort=\n"
        "for i in $(seq 1000); do\n"
        "  sort=$(pgrep -P $zelm) && [ \"$(field $sort 3)\" = t ] && break; sleep 0.01\n"
        "done\n"
        "echo \"sort state $(field $sort 3)\"\n"
        // The moment zelm takes a stopped child out of its group.
        "for i in $(seq 200); do [ \"$(field $sort 5)\" = \"$sort\" ] && break; sleep 0.01; done\n"
        "kill -" +
        signal +
        " $zelm\n"
        "for i in $(seq 500); do gone $zelm && break; sleep 0.01; done\n"
        "gone $zelm && echo 'zelm ended' || echo \"zelm still there: $(field $zelm 3)\"\n"
        "echo y | \"$Z\" \"$SPEC\" >/dev/null; echo \"next=$?\"\n"
        "for i in $(seq 500); do gone $sort && break; sleep 0.01; done\n"
        "gone $sort && echo 'sort ended' || echo \"sort still there: $(field $sort 3)\"\n"
        "kill -KILL $zelm $sort 2>/dev/null; kill $tracer 2>/dev/null; wait\n";
    const RunResult result = RunScript(run, script, 120);
    EXPECT_NE(result.out.find("sort state t\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("zelm ended\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("next=0\n"), std::string::npos) << result.out;
    EXPECT_NE(result.out.find("sort ended\n"), std::string::npos) << result.out;
    EXPECT_EQ(FilesIn(run.storage), TwoInputResults(FoundOrder(result.err))) << result.err;
  }
}

// The thread that starts a sort program cannot even move the socket the
// lock would come over (its first fcntl fails): the run ends with error 6
// at once rather than wait for a child that was never made, and leaves
// the directory free for the next run.
TEST(DriverSafety, SortProgramThatCannotBeStartedIsErrorSixAtOnce) {
  const std::string strace = testing_support::ProgramOnPath("strace");
  ASSERT_FALSE(strace.empty()) << "this test needs strace (.ci/run installs it)";
  WholeRun run;
  run.AddInputs(kTwoInputs);
  RunOptions options;
  options.program = strace;
  options.terminal = false;
  options.timeout_seconds = 15;
  // zelm's own first fcntl asks whether stdin is open: its failure is none
  // of EBADF and passes for an open stream.
  const RunResult result =
      run.Run({"-f", "-qq", "-o", "/dev/null", "-e", "trace=fcntl", "-e",
               "inject=fcntl:error=EMFILE:when=1", ZELM_BINARY, run.Spec("*.txt")},
              options);
  EXPECT_FALSE(result.timed_out);
  EXPECT_EQ(result.exit_status, 6) << result.err;
  EXPECT_TRUE(result.err.ends_with("ERROR: (#6) - sort program failed.\n")) << result.err;
  RunOptions again;
  again.terminal = false;
  again.keys = "y";
  const RunResult next = run.Run({run.Spec("*.txt")}, again);
  EXPECT_EQ(next.exit_status, 0) << next.err;
  EXPECT_EQ(FilesIn(run.storage), TwoInputResults(FoundOrder(next.err)));
}

}  // namespace
