// Complete runs of zelm with the real sort program: which occurrence of a
// duplicate survives, the order of the deleted lines, and how a run ends
// when the sort program is missing or fails.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "tests/support/fault_run.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"

namespace {

using testing_support::CompleteRunScreen;
using testing_support::DosLines;
using testing_support::EntriesOf;
using testing_support::ErrorReport;
using testing_support::FilesIn;
using testing_support::FinishedRun;
using testing_support::ReadFileBytes;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::RunToFinish;
using testing_support::ScreenLines;
using testing_support::StartedScreen;
using testing_support::WholeRun;
using testing_support::WriteFileBytes;

using Files = std::map<std::string, std::string>;
using Lines = std::vector<std::string>;

std::string FoldAscii(std::string line) {
  for (char& c : line) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 0x20);
  }
  return line;
}

// What a run over inputs of ASCII lines leaves, for the order the inputs
// were found in: of every group of equal lines (equal once folded, when
// ignoring case) the one that sorts last stays, which is the last occurrence
// of the highest of the exact lines; zelm_del.dat holds the others sorted by
// folded line, then line, then place.
Files ExpectedStorage(const std::map<std::string, Lines>& inputs, const Lines& order,
                      bool ignoring_case) {
  struct Occurrence {
    std::string line;
    std::size_t file;
    std::size_t place;  // in the master
  };
  std::vector<Occurrence> all;
  for (std::size_t f = 0; f < order.size(); ++f) {
    for (const std::string& line : inputs.at(order[f])) all.push_back({line, f, all.size()});
  }
  auto group = [&](const Occurrence& o) { return ignoring_case ? FoldAscii(o.line) : o.line; };
  std::map<std::string, std::size_t> survivor;  // group to place
  for (const Occurrence& o : all) {
    auto it = survivor.find(group(o));
    if (it == survivor.end() ||
        std::tie(all[it->second].line, it->second) < std::tie(o.line, o.place)) {
      survivor[group(o)] = o.place;
    }
  }
  std::vector<Lines> kept(order.size());
  std::vector<Occurrence> deleted;
  for (const Occurrence& o : all) {
    if (survivor[group(o)] == o.place) {
      kept[o.file].push_back(o.line);
    } else {
      deleted.push_back(o);
    }
  }
  std::sort(deleted.begin(), deleted.end(), [](const Occurrence& a, const Occurrence& b) {
    return std::make_tuple(FoldAscii(a.line), a.line, a.place) <
           std::make_tuple(FoldAscii(b.line), b.line, b.place);
  });
  Files storage;
  for (std::size_t f = 0; f < order.size(); ++f) storage[order[f]] = DosLines(kept[f]);
  Lines deleted_lines;
  for (const Occurrence& o : deleted) deleted_lines.push_back(o.line);
  storage["zelm_del.dat"] = DosLines(deleted_lines);
  return storage;
}

TEST(DriverWholeRunSort, DuplicatesAcrossThreeFilesSurviveInTheirLastOccurrence) {
  // Case variants, empty lines, repeats inside one file and lines whose
  // sorted order differs from their order in the text.
  const std::map<std::string, Lines> inputs = {
      {"P.TXT", {"one", "two", "", "Two", "zeta", "one", "b", "ABC"}},
      {"Q.TXT", {"two", "b", "", "four", "B", "abc", "alpha", "zeta"}},
      {"R.TXT", {"one", "a", "four", "A", "b", "", "Abc", "aBc", "last"}},
  };
  for (bool ignoring_case : {false, true}) {
    SCOPED_TRACE(ignoring_case ? "ignoring case" : "not ignoring case");
    WholeRun run;
    for (const auto& [name, lines] : inputs) run.AddInput({name, DosLines(lines)});
    std::vector<std::string> args = {run.Spec("*.TXT")};
    if (ignoring_case) args.push_back("/i");
    FinishedRun finished = RunToFinish(run, args, ignoring_case);
    ASSERT_EQ(finished.order.size(), 3u);
    EXPECT_EQ(finished.storage, ExpectedStorage(inputs, finished.order, ignoring_case));
  }
}

TEST(DriverWholeRunSort, IgnoringCaseGroupsSpellingsAcrossFiles) {
  struct GroupCase {
    std::vector<std::string> args_after_spec;
    bool ignoring_case;
    Files storage;
  };
  // Each spelling occurs once, so the outcome is the same in every order the
  // files may be found in.
  const std::map<std::string, std::string> inputs = {
      {"X.TXT", "abc\r\nx1\r\n"}, {"Y.TXT", "ABC\r\nAbc\r\n"}, {"Z.TXT", "aBc\r\nz1\r\n"}};
  const std::vector<GroupCase> cases = {
      {{"/i"},
       true,
       {{"X.TXT", "abc\r\nx1\r\n"},
        {"Y.TXT", ""},
        {"Z.TXT", "z1\r\n"},
        {"zelm_del.dat", "ABC\r\nAbc\r\naBc\r\n"}}},
      {{},
       false,
       {{"X.TXT", "abc\r\nx1\r\n"},
        {"Y.TXT", "ABC\r\nAbc\r\n"},
        {"Z.TXT", "aBc\r\nz1\r\n"},
        {"zelm_del.dat", ""}}},
  };
  for (const GroupCase& c : cases) {
    SCOPED_TRACE(c.ignoring_case ? "/i" : "no second parameter");
    WholeRun run;
    for (const auto& [name, bytes] : inputs) run.AddInput({name, bytes});
    std::vector<std::string> args = {run.Spec("*.TXT")};
    args.insert(args.end(), c.args_after_spec.begin(), c.args_after_spec.end());
    FinishedRun finished = RunToFinish(run, args, c.ignoring_case);
    EXPECT_EQ(finished.storage, c.storage);
  }
}

// ---------------------------------------------------------------------------
// When the sort program cannot do its work

std::string SortFailedScreen(const WholeRun& run, bool second_sort) {
  Lines lines = {"Adding line numbers.", "Shelling out to sort."};
  if (second_sort) {
    lines.push_back("Deleting duplicates now, and not ignoring case.");
    lines.push_back("Shelling out to sort.");
  }
  return StartedScreen(run.inputs + "/", {"A.TXT"}) + ScreenLines(lines) +
         ErrorReport(6, "sort program failed.");
}

void WriteScript(const std::string& path, const std::string& text) {
  WriteFileBytes(path, text);
  ASSERT_EQ(::chmod(path.c_str(), 0755), 0);
}

void CopyProgram(const std::string& from, const std::string& to) {
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
  ASSERT_EQ(::chmod(to.c_str(), 0755), 0);
}

// A run of a copy of zelm in START/bin, beside an empty START/empty, over
// one input that holds a duplicate; the options start that copy.
RunOptions CopiedZelmRun(WholeRun& run) {
  run.AddInput({"A.TXT", "a\r\na\r\n"});
  std::filesystem::create_directory(run.start.path + "/bin");
  std::filesystem::create_directory(run.start.path + "/empty");
  CopyProgram(ZELM_BINARY, run.start.path + "/bin/zelm");
  RunOptions options;
  options.program = run.start.path + "/bin/zelm";
  return options;
}

TEST(DriverWholeRunSort, WhereTheSortProgramIsLookedFor) {
  struct LookupCase {
    const char* what;
    // Prepares START; zelm runs as START/bin/zelm with PATH set as returned.
    std::string (*prepare)(const std::string& start);
    bool found;
  };
  const std::vector<LookupCase> cases = {
      {"beside zelm",
       [](const std::string& start) {
         CopyProgram(ZELMSORT_BINARY, start + "/bin/zelmsort");
         return start + "/empty";
       },
       true},
      {"in an absolute PATH entry",
       [](const std::string& start) {
         std::filesystem::create_directory(start + "/tools");
         CopyProgram(ZELMSORT_BINARY, start + "/tools/zelmsort");
         return start + "/empty::relative:" + start + "/tools";
       },
       true},
      {"nowhere", [](const std::string& start) { return start + "/empty"; }, false},
      // The sort runs in the storage directory, where "../tools" would
      // lead to the program.
      {"only in a relative PATH entry",
       [](const std::string& start) {
         std::filesystem::create_directory(start + "/tools");
         CopyProgram(ZELMSORT_BINARY, start + "/tools/zelmsort");
         return std::string("../tools");
       },
       false},
      {"beside zelm but not executable",
       [](const std::string& start) {
         CopyProgram(ZELMSORT_BINARY, start + "/bin/zelmsort");
         ::chmod((start + "/bin/zelmsort").c_str(), 0644);
         return start + "/empty";
       },
       false},
  };
  for (const LookupCase& c : cases) {
    SCOPED_TRACE(c.what);
    WholeRun run;
    RunOptions options = CopiedZelmRun(run);
    options.environment = {"PATH=" + c.prepare(run.start.path)};
    if (c.found) {
      FinishedRun finished = RunToFinish(run, {run.Spec("A.TXT")}, false, options);
      EXPECT_EQ(finished.storage, (Files{{"A.TXT", "a\r\n"}, {"zelm_del.dat", "a\r\n"}}));
      continue;
    }
    RunResult result = run.Run({run.Spec("A.TXT")}, options);
    EXPECT_EQ(result.exit_status, 6);
    EXPECT_EQ(result.screen, SortFailedScreen(run, false));
    EXPECT_EQ(FilesIn(run.inputs), (Files{{"A.TXT", "a\r\na\r\n"}}));
    for (const std::string& entry : EntriesOf(run.storage)) EXPECT_EQ(entry, "zelm#fil");
  }
}

TEST(DriverWholeRunSort, SortProgramThatFailsIsErrorSix) {
  struct FailureCase {
    const char* what;
    std::string script;
    bool second_sort;  // the first sort succeeds
  };
  const std::string real = ZELMSORT_BINARY;
  const std::vector<FailureCase> cases = {
      {"ended by a signal", "#!/bin/sh\nkill -TERM $$\n", false},
      {"exit status 3", "#!/bin/sh\nexit 3\n", false},
      {"the sort by number fails",
       "#!/bin/sh\ncase \"$2\" in /u|/U) exit 1;; esac\nexec '" + real + "' \"$@\"\n", true},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.what);
    WholeRun run;
    RunOptions options = CopiedZelmRun(run);
    WriteScript(run.start.path + "/bin/zelmsort", c.script);
    options.environment = {"PATH=" + run.start.path + "/empty"};
    RunResult result = run.Run({run.Spec("A.TXT")}, options);
    EXPECT_EQ(result.exit_status, 6);
    EXPECT_EQ(result.screen, SortFailedScreen(run, c.second_sort));
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(FilesIn(run.inputs), (Files{{"A.TXT", "a\r\na\r\n"}}));
    // Whatever the sort left: no result file.
    EXPECT_FALSE(testing_support::FileExists(run.storage + "/A.TXT"));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Progress from the sort program

// A sort program that notes what it was given for progress in START/given,
// reports a quarter done, waits (the first sort only) for a line typed at
// the terminal, and has the real one sort without being asked for progress.
std::string ReportingSortScript(const WholeRun& run) {
  return "#!/bin/sh\n"
         "fd=\"$ZELMSORT_PROGRESS_FD\"\n"
         "if [ -n \"$fd\" ]; then\n"
         "  if [ -p /proc/$$/fd/$fd ]; then echo \"pipe $fd\"; else echo \"no pipe $fd\"; fi >>'" +
         run.start.path +
         "/given'\n"
         "  printf '250\\n' >/proc/$$/fd/$fd\n"
         "  case \"$2\" in /u) ;; *) read line </dev/tty ;; esac\n"
         "else\n"
         "  echo none >>'" +
         run.start.path +
         "/given'\n"
         "fi\n"
         "unset ZELMSORT_PROGRESS_FD\n"
         "exec '" +
         std::string(ZELMSORT_BINARY) + "' \"$@\"\n";
}

TEST(DriverWholeRunSort, SortThatLastsASecondShowsItsProgressUntilTheNextLine) {
  WholeRun run;
  RunOptions options = CopiedZelmRun(run);
  WriteScript(run.start.path + "/bin/zelmsort", ReportingSortScript(run));
  // The sort goes on only once its progress is on the screen: the phase
  // lasts a second however fast the machine.
  options.wait_for = "25% done.";
  options.keys = "go\n";
  options.timeout_seconds = 20;
  RunResult result = run.Run({run.Spec("A.TXT")}, options);
  EXPECT_EQ(result.exit_status, 0);
  // The line stands under the sort's console line and is erased before the
  // next one: take it out, and the screen is that of any complete run.
  std::string expected = CompleteRunScreen(run.inputs + "/", {"A.TXT"}, false);
  const std::string sort_line = "Shelling out to sort.\r\n";
  const std::string complete = expected;
  expected.insert(expected.find(sort_line) + sort_line.size(), "\r25% done.\x1b[K\r\x1b[K");
  EXPECT_EQ(result.raw_screen, expected);
  EXPECT_EQ(result.screen, complete);
  // Each sort got a pipe of its own, named in the variable.
  const std::string given = ReadFileBytes(run.start.path + "/given");
  const std::size_t second = given.find('\n') + 1;
  EXPECT_EQ(given.substr(0, 5), "pipe ") << given;
  EXPECT_EQ(given.substr(second, 5), "pipe ") << given;
  EXPECT_EQ(given.back(), '\n');
  EXPECT_EQ(FilesIn(run.storage), (Files{{"A.TXT", "a\r\n"}, {"zelm_del.dat", "a\r\n"}}));
}

// On a terminal narrower than the progress line, the line never wraps
// (which would leave its first rows standing): it is "NN%" where only that
// fits, and nothing where not even that does. Its width is the terminal's
// as it is now: a resize while the sort goes on redraws the line to fit,
// or erases it.
TEST(DriverWholeRunSort, ProgressLineFitsTheTerminalAsItIsNow) {
  using Step = RunOptions::Step;
  const struct {
    std::string name;
    int columns;
    std::vector<Step> steps;
    std::string row;  // under the first sort's console line
  } cases[] = {
      {"1 column, then 80",
       1,
       {{"Shelling out to sort.\r\n", 2500, 80, ""}, {"25% done.", 0, 0, "go\n"}},
       "\r25% done.\x1b[K\r\x1b[K"},
      {"5 columns, then 80",
       5,
       {{"\r25%\x1b[K", 0, 80, ""}, {"25% done.", 0, 0, "go\n"}},
       "\r25%\x1b[K\r25% done.\x1b[K\r\x1b[K"},
      {"8 columns, then 80",
       8,
       {{"\r25%\x1b[K", 0, 80, ""}, {"25% done.", 0, 0, "go\n"}},
       "\r25%\x1b[K\r25% done.\x1b[K\r\x1b[K"},
      {"80 columns, then 5",
       80,
       {{"25% done.", 0, 5, ""}, {"\r25%\x1b[K", 0, 0, "go\n"}},
       "\r25% done.\x1b[K\r25%\x1b[K\r\x1b[K"},
      {"80 columns, then 1",
       80,
       {{"25% done.\x1b[K", 0, 1, ""}, {"\r\x1b[K", 0, 0, "go\n"}},
       "\r25% done.\x1b[K\r\x1b[K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WholeRun run;
    RunOptions options = CopiedZelmRun(run);
    WriteScript(run.start.path + "/bin/zelmsort", ReportingSortScript(run));
    options.columns = c.columns;
    options.steps = c.steps;
    options.timeout_seconds = 20;
    const RunResult result = run.Run({run.Spec("A.TXT")}, options);
    EXPECT_EQ(result.exit_status, 0);
    if (result.step_marks.size() != c.steps.size()) {
      ADD_FAILURE() << "not every step was taken:\n" << result.raw_screen;
      continue;
    }
    std::string expected = CompleteRunScreen(run.inputs + "/", {"A.TXT"}, false);
    const std::string sort_line = "Shelling out to sort.\r\n";
    EXPECT_EQ(result.screen, expected);
    expected.insert(expected.find(sort_line) + sort_line.size(), c.row);
    EXPECT_EQ(result.raw_screen, expected);
    // Nothing of the line while the terminal was a column wide.
    if (c.columns == 1) {
      EXPECT_EQ(result.raw_screen.substr(0, result.step_marks[0]).find('%'), std::string::npos)
          << result.raw_screen.substr(0, result.step_marks[0]);
    }
  }
}

// The screen as a terminal shows it, in tmux: in a pane 1, 5 or 8 columns
// wide, and in one made 80 wide while the sort goes on, no piece of a
// progress line is left between the console lines once the run is over
// (they wrap in so narrow a pane; joined, each reads whole). The sort goes
// on once a file appears, so that nothing typed is echoed on the screen.
TEST(DriverWholeRunSort, NarrowTerminalKeepsNoPieceOfAProgressLine) {
  const std::string tmux = testing_support::ProgramOnPath("tmux");
  if (tmux.empty()) GTEST_SKIP() << "this test needs tmux";
  const struct {
    int columns;
    std::string shown;  // what the pane shows of the sort's progress first
    int wider;          // then the pane made this wide (0: not)
  } cases[] = {{1, "", 0}, {5, "25%", 0}, {8, "25%", 0}, {5, "25%", 80}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.columns) + " columns, then " + std::to_string(c.wider));
    WholeRun run;
    RunOptions zelm = CopiedZelmRun(run);
    const std::string go = run.start.path + "/go";
    WriteScript(run.start.path + "/bin/zelmsort",
                "#!/bin/sh\n"
                "fd=\"$ZELMSORT_PROGRESS_FD\"\n"
                "if [ -n \"$fd\" ]; then\n"
                "  printf '250\\n' >/proc/$$/fd/$fd\n"
                "  case \"$2\" in /u) ;; *) while [ ! -e '" +
                    go +
                    "' ]; do sleep 0.02; done ;; esac\n"
                    "fi\n"
                    "unset ZELMSORT_PROGRESS_FD\n"
                    "exec '" +
                    std::string(ZELMSORT_BINARY) + "' \"$@\"\n");
    // waitfor TEXT [JOINED]: until the pane (its rows joined) shows TEXT, at
    // most 20 s.
    std::string script =
        "t() { '" + tmux +
        "' -L \"zelm-test-$$\" -f /dev/null \"$@\"; }\n"
        "waitfor() {\n"
        "  for i in $(seq 2000); do\n"
        "    t capture-pane -p ${2:+-J -S -} -t run | grep -qF -- \"$1\" && return; sleep 0.01\n"
        "  done\n"
        "}\n"
        "unset TMUX\n"
        "t new-session -d -x " +
        std::to_string(c.columns) + " -y 40 -s run \"cd '" + run.start.path + "' && '" +
        zelm.program + "' '" + run.Spec("A.TXT") + "'; echo @@end; sleep 60\"\n";
    if (c.shown.empty()) {
      // Long enough for the sort's progress to be due.
      script += "waitfor 'Shelling out to sort.' joined; sleep 2.5\n";
    } else {
      script += "waitfor '" + c.shown + "'\n";
    }
    if (c.wider != 0) {
      script += "t resize-window -t run -x " + std::to_string(c.wider) + "\nwaitfor '25% done.'\n";
    }
    script += "touch '" + go +
              "'\n"
              "waitfor @@end joined\n"
              "t capture-pane -p -J -S - -t run\n"
              "t kill-server\n";
    RunOptions options;
    options.program = "/bin/bash";
    options.args = {"-c", script};
    options.terminal = false;
    options.timeout_seconds = 90;
    const RunResult result = testing_support::RunProgram(options);
    ASSERT_EQ(result.exit_status, 0) << result.err;
    // The console lines, each joined again, and nothing else.
    std::string screen = CompleteRunScreen(run.inputs + "/", {"A.TXT"}, false);
    screen.erase(0, screen.find("Start!"));
    std::string expected;
    for (std::size_t at = 0; at < screen.size(); at = screen.find("\r\n", at) + 2) {
      expected += screen.substr(at, screen.find("\r\n", at) - at) + "\n";
    }
    std::string shown = result.out;
    while (!shown.empty() && shown.back() == '\n') shown.pop_back();
    EXPECT_EQ(shown, expected + "@@end");
    EXPECT_EQ(FilesIn(run.storage), (Files{{"A.TXT", "a\r\n"}, {"zelm_del.dat", "a\r\n"}}));
  }
}

// The screen without its progress lines, and the console line each row of
// them stood under. A progress line is "\r", the per cent, "% done." and
// the rest of the line cleared; a row of them must be erased ("\r" and the
// line cleared) before anything else is written.
struct ProgressRows {
  std::string screen;
  std::vector<std::string> under;
  bool all_erased = true;
};

ProgressRows TakeOutProgressLines(const std::string& screen) {
  const std::string kClear = "\x1b[K", kDone = "% done.";
  ProgressRows rows;
  std::size_t at = 0;
  bool in_row = false;
  while (at < screen.size()) {
    std::size_t digits = at + 1;
    while (screen[at] == '\r' && digits < screen.size() &&
           std::isdigit(static_cast<unsigned char>(screen[digits]))) {
      ++digits;
    }
    if (digits > at + 1 &&
        screen.compare(digits, kDone.size() + kClear.size(), kDone + kClear) == 0) {
      if (!in_row) {
        // The console line before it, which ends the screen so far.
        const std::string& so_far = rows.screen;
        const std::size_t end = so_far.size() >= 2 ? so_far.size() - 2 : 0;
        const std::size_t start = end == 0 ? std::string::npos : so_far.rfind("\r\n", end - 1);
        rows.under.push_back(so_far.substr(start == std::string::npos ? 0 : start + 2,
                                           end - (start == std::string::npos ? 0 : start + 2)));
      }
      in_row = true;
      at = digits + kDone.size() + kClear.size();
      continue;
    }
    if (in_row) {
      in_row = false;
      if (screen.compare(at, 1 + kClear.size(), "\r" + kClear) == 0) {
        at += 1 + kClear.size();
        continue;
      }
      rows.all_erased = false;
    }
    rows.screen += screen[at++];
  }
  if (in_row) rows.all_erased = false;
  return rows;
}

// The real sort program, started once each sort has lasted more than a
// second: whatever it reports, its last line (1000, once the file is
// replaced) comes after the second.
TEST(DriverWholeRunSort, RealSortProgramsProgressReachesTheScreen) {
  WholeRun run;
  RunOptions options = CopiedZelmRun(run);
  WriteScript(run.start.path + "/bin/zelmsort",
              "#!/bin/sh\nsleep 1.2\nexec '" + std::string(ZELMSORT_BINARY) + "' \"$@\"\n");
  RunResult result = run.Run({run.Spec("A.TXT")}, options);
  EXPECT_EQ(result.exit_status, 0);
  const ProgressRows rows = TakeOutProgressLines(result.raw_screen);
  EXPECT_EQ(rows.screen, CompleteRunScreen(run.inputs + "/", {"A.TXT"}, false));
  EXPECT_TRUE(rows.all_erased) << result.screen;
  EXPECT_EQ(rows.under,
            (std::vector<std::string>{"Shelling out to sort.", "Shelling out to sort."}))
      << result.screen;
}

// The passes' own progress: strace holds every read of zelm's back a
// quarter of a second, so that each pass over a file of several buffers
// lasts more than a second however fast the machine.
TEST(DriverWholeRunSort, PassesThatLastASecondShowTheirProgressUntilTheNextLine) {
  const std::string strace = testing_support::ProgramOnPath("strace");
  if (strace.empty()) GTEST_SKIP() << "this test needs strace";
  WholeRun run;
  std::string bytes;
  for (int i = 0; bytes.size() < 5 * 64 * 1024; ++i) bytes += "line " + std::to_string(i) + "\r\n";
  run.AddInput({"A.TXT", bytes});
  RunOptions options;
  options.program = strace;
  options.directory = run.start.path;
  options.args = {"-qq",
                  "-o",
                  "/dev/null",
                  "-e",
                  "trace=read",
                  "-e",
                  "inject=read:delay_exit=250000",
                  ZELM_BINARY,
                  run.Spec("A.TXT")};
  options.timeout_seconds = 120;
  const RunResult result = testing_support::RunProgram(options);
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;
  const ProgressRows rows = TakeOutProgressLines(result.raw_screen);
  EXPECT_EQ(rows.screen, CompleteRunScreen(run.inputs + "/", {"A.TXT"}, false));
  EXPECT_TRUE(rows.all_erased) << result.raw_screen;
  const std::string assimilating = "Assimilating: " + run.inputs + "/A.TXT";
  const std::string deleting = "Deleting duplicates now, and not ignoring case.";
  const std::string deassimilating = "De-Assimilating: A.TXT";
  for (const std::string& pass : {assimilating, deleting, deassimilating}) {
    EXPECT_NE(std::find(rows.under.begin(), rows.under.end(), pass), rows.under.end())
        << pass << "\n"
        << result.raw_screen;
  }
  // A sort held back as well may show its own row too; nothing else does.
  for (const std::string& line : rows.under) {
    EXPECT_TRUE(line == assimilating || line == deleting || line == deassimilating ||
                line == "Shelling out to sort.")
        << line;
  }
  EXPECT_EQ(FilesIn(run.storage), (Files{{"A.TXT", bytes}, {"zelm_del.dat", ""}}));
}

TEST(DriverWholeRunSort, ProgressLinesAreFoundAndTheirErasureChecked) {
  const std::string head = "\x1b[H\x1b[2JStart!\r\nShelling out to sort.\r\n";
  ProgressRows rows =
      TakeOutProgressLines(head + "\r5% done.\x1b[K\r100% done.\x1b[K\r\x1b[KNext.\r\n");
  EXPECT_EQ(rows.screen, head + "Next.\r\n");
  EXPECT_EQ(rows.under, std::vector<std::string>{"Shelling out to sort."});
  EXPECT_TRUE(rows.all_erased);
  rows = TakeOutProgressLines(head + "\r5% done.\x1b[KNext.\r\n");
  EXPECT_FALSE(rows.all_erased);
  rows = TakeOutProgressLines(head + "\r% done.\x1b[K");
  EXPECT_TRUE(rows.under.empty());
}

// The screen runs are compared by: a row of progress lines erased again is
// taken out, one left standing or cut short is not.
TEST(DriverWholeRunSort, ScreenLeavesOutTheProgressRowsErasedAgain) {
  const std::string head = "\x1b[H\x1b[2JStart!\r\nShelling out to sort.\r\n";
  struct Case {
    std::string raw, screen;
  };
  const Case cases[] = {
      {head + "\r0% done.\x1b[K\r\x1b[KNext.\r\n", head + "Next.\r\n"},
      {head + "\r5% done.\x1b[K\r100% done.\x1b[K\r\x1b[KNext.\r\n", head + "Next.\r\n"},
      // Erased by the clearing of the screen, which stays.
      {head + "\r40% done.\x1b[K\x1b[H\x1b[2JERROR\r\n", head + "\x1b[H\x1b[2JERROR\r\n"},
      {"\r7% done.\x1b[K\r\x1b[K", ""},
      // Left standing: at the end, or written over without its erasure.
      {head + "\r5% done.\x1b[K", head + "\r5% done.\x1b[K"},
      {head + "\r5% done.\x1b[KNext.\r\n", head + "\r5% done.\x1b[KNext.\r\n"},
      {head + "\r5% done.\x1b[K\r\x1b", head + "\r5% done.\x1b[K\r\x1b"},
      // Not progress lines.
      {"\r% done.\x1b[K\r\x1b[K", "\r% done.\x1b[K\r\x1b[K"},
      {"\r1000% done.\x1b[K\r\x1b[K", "\r1000% done.\x1b[K\r\x1b[K"},
      {"\r5% done.\r\x1b[K", "\r5% done.\r\x1b[K"},
      {"\r\n5% done.\x1b[K\r\x1b[K", "\r\n5% done.\x1b[K\r\x1b[K"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(testing_support::WithoutErasedProgressRows(c.raw), c.screen);
  }
}

TEST(DriverWholeRunSort, WithoutATerminalTheSortIsNotAskedForProgress) {
  WholeRun run;
  RunOptions options = CopiedZelmRun(run);
  WriteScript(run.start.path + "/bin/zelmsort", ReportingSortScript(run));
  options.terminal = false;
  options.environment = {"ZELMSORT_PROGRESS_FD=2"};  // not passed on
  RunResult result = run.Run({run.Spec("A.TXT")}, options);
  EXPECT_EQ(result.exit_status, 0);
  EXPECT_EQ(result.screen, "");
  // Without a terminal the console is stderr: no clearing, LF line ends.
  std::string plain = CompleteRunScreen(run.inputs + "/", {"A.TXT"}, false);
  plain.erase(0, plain.find("Start!"));
  for (std::size_t at = plain.find("\r\n"); at != std::string::npos; at = plain.find("\r\n", at)) {
    plain.erase(at, 1);
  }
  EXPECT_EQ(result.err, plain);
  EXPECT_EQ(ReadFileBytes(run.start.path + "/given"), "none\nnone\n");
}
