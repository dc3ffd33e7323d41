// Complete runs of zelm through every pass over the master, seen from the
// files they leave: the inputs found, the result files, the deleted lines.
// The directory gives its entries in an order of its own, so every test reads
// the order the inputs were found in from the screen.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"
#include "text/line_reader.h"

namespace {

using testing_support::AssimilatedNames;
using testing_support::DosLines;
using testing_support::EntriesOf;
using testing_support::ErrorReport;
using testing_support::FileExists;
using testing_support::FilesIn;
using testing_support::FinishedRun;
using testing_support::InputFile;
using testing_support::MarkerLine;
using testing_support::MarkerPrefix;
using testing_support::ReadFileBytes;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::RunToFinish;
using testing_support::StartedScreen;
using testing_support::WholeRun;
using testing_support::WriteFileBytes;

using Files = std::map<std::string, std::string>;

// Runs zelm from start to finish on small input files and checks what it leaves behind. Most tests
// set up a new WholeRun, add inputs, let RunToFinish do the run, and compare the storage
// directory, as a map from file name to bytes, with the expected map, so a missing or extra file
// fails as much as a wrong byte. The order in which the inputs were found decides which copy of a
// shared line is the last, so expectations either branch on that order or are chosen not to depend
// on it. Tests of refused or repeated runs use WholeRun::Run directly and check exit status and
// files themselves, in some cases the screen too.
std::string Join(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

// ---------------------------------------------------------------------------
// The whole road

TEST(DriverWholeRun, WorkedExampleKeepsTheLastOccurrence) {
  WholeRun run;
  run.AddInputs({{"A.TXT", "x\r\nhello\r\n"}, {"B.TXT", "hello\r\n"}});
  FinishedRun finished = RunToFinish(run, {run.Spec("*.TXT")}, false);
  // The size must be asserted first, since the next step reads element 0 of the order.
  ASSERT_EQ(finished.order.size(), 2u);
  // With A.TXT first the master holds x, hello, hello: the last hello belongs to B.TXT, so A.TXT
  // loses its copy and keeps x.
  if (finished.order[0] == "A.TXT") {
    EXPECT_EQ(finished.storage,
              (Files{{"A.TXT", "x\r\n"}, {"B.TXT", "hello\r\n"}, {"zelm_del.dat", "hello\r\n"}}));
  } else {
    // With B.TXT first its only line is the earlier copy and goes. The result file must still be
    // there, with no bytes in it.
    EXPECT_EQ(finished.storage,
              (Files{{"B.TXT", ""}, {"A.TXT", "x\r\nhello\r\n"}, {"zelm_del.dat", "hello\r\n"}}));
  }
}

TEST(DriverWholeRun, OneLineWithoutLineEndTravelsTheWholeRoad) {
  WholeRun run;
  run.AddInput({"ONE.TXT", "only"});
  FinishedRun finished = RunToFinish(run, {run.Spec("ONE.TXT")}, false);
  EXPECT_EQ(finished.order, std::vector<std::string>{"ONE.TXT"});
  // The missing line end is added in the result, and zelm_del.dat is expected even when nothing
  // was deleted.
  EXPECT_EQ(finished.storage, (Files{{"ONE.TXT", "only\r\n"}, {"zelm_del.dat", ""}}));
}

// ---------------------------------------------------------------------------
// Line rules, one input at a time

struct LineCase {
  const char* what;
  // These are std::string and not const char* because some cases hold NUL bytes, where a C string
  // would stop.
  std::string input;
  std::string result;
  // The bytes expected in zelm_del.dat; an empty string means the file is there but holds no line.
  std::string deleted;
};

// Runs zelm with options on each case's input alone, and compares the
// storage directory with its result and deleted lines.
void ExpectEachCaseThroughAWholeRun(const std::vector<LineCase>& cases,
                                    const std::vector<std::string>& options) {
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    // A new run for each case, so that no storage directory from the case before is found, which
    // would make zelm ask whether to use it.
    WholeRun run;
    run.AddInput({"T.TXT", c.input});
    // The options are copied for each case because the input's path, different in each run, is
    // appended behind them.
    std::vector<std::string> args = options;
    args.push_back(run.Spec("T.TXT"));
    FinishedRun finished = RunToFinish(run, args, false);
    EXPECT_EQ(finished.storage, (Files{{"T.TXT", c.result}, {"zelm_del.dat", c.deleted}}));
  }
}

TEST(DriverWholeRun, DosLineRulesHoldThroughAWholeRun) {
  // The reader's first read ends right behind these bytes.
  const std::string buffer_less_one(text::kFileBufferSize - 1, 'a');
  const std::vector<LineCase> cases = {
      {"lone CR ends a line", "a\rb\rc", "a\r\nb\r\nc\r\n", ""},
      {"CR CR LF: a line, then an empty line", "a\r\r\nb\r\n", "a\r\n\r\nb\r\n", ""},
      {"LF is data", "a\nb\r\n\nc\n\r\n", "a\nb\r\n\nc\n\r\n", ""},
      {"LF alone is one line", "a\nb\nc", "a\nb\nc\r\n", ""},
      {"a file of one LF is one line", "\n", "\n\r\n", ""},
      {"a file of one CR is one empty line", "\r", "\r\n", ""},
      {"first Ctrl-Z ends the file",
       "a\r\nb\x1A"
       "c\r\n\x1A"
       "d\r\n",
       "a\r\nb\r\n", ""},
      {"Ctrl-Z as the first byte",
       "\x1A"
       "abc\r\n",
       "", ""},
      {"Ctrl-Z after the last line end", "a\r\n\x1A", "a\r\n", ""},
      {"last line without line end", "a\r\nb", "a\r\nb\r\n", ""},
      {"CR LF at the end adds no empty line", "a\r\nb\r\n", "a\r\nb\r\n", ""},
      {"NUL and high bytes are data", std::string("\0x\0\r\n\x80\xFF\xE9\r\n\0\r\n", 13),
       std::string("\0x\0\r\n\x80\xFF\xE9\r\n\0\r\n", 13), ""},
      {"trailing blanks are data", "a \r\na\r\n a\r\n", "a \r\na\r\n a\r\n", ""},
      {"empty input, empty result", "", "", ""},
      {"of the empty lines only the last stays", "\r\na\r\n\r\nb\r\n", "a\r\n\r\nb\r\n", "\r\n"},
      {"nothing but empty lines", "\r\n\r\n\r\n", "\r\n", "\r\n\r\n"},
      {"a duplicate in one file stays at its last place", "x\r\ny\r\nx\r\nz", "y\r\nx\r\nz\r\n",
       "x\r\n"},
      {"CR LF split by the end of the read buffer", buffer_less_one + "\r\nb\r\n",
       buffer_less_one + "\r\nb\r\n", ""},
      {"lone CR at the end of the read buffer", buffer_less_one + "\rb",
       buffer_less_one + "\r\nb\r\n", ""},
      {"Ctrl-Z right behind the read buffer",
       buffer_less_one + "\r\x1A"
                         "b",
       buffer_less_one + "\r\n", ""},
  };
  ExpectEachCaseThroughAWholeRun(cases, {});
}

// With --lf every input is Linux text and every file written ends its lines
// with LF.
TEST(DriverWholeRun, LinuxLineRulesHoldThroughAWholeRunWithLf) {
  // The reader's first read ends right behind these bytes.
  const std::string buffer_less_one(text::kFileBufferSize - 1, 'a');
  const std::vector<LineCase> cases = {
      {"LF ends a line", "a\nb\nc", "a\nb\nc\n", ""},
      {"a CR right before the LF belongs to the line end", "a\r\nb\r\n", "a\nb\n", ""},
      {"a lone CR is data", "a\rb\n\rc\r\n", "a\rb\n\rc\n", ""},
      {"CR CR LF: the first CR is data", "a\r\r\nb\n", "a\r\r\nb\n", ""},
      {"Ctrl-Z is data",
       "a\x1A"
       "b\n\x1A\n",
       "a\x1A"
       "b\n\x1A\n",
       ""},
      {"a last line ending in CR keeps it", "a\nb\r", "a\nb\r\r\n", ""},
      {"a file of one LF is one empty line", "\n", "\n", ""},
      {"a file of one CR is one line", "\r", "\r\r\n", ""},
      {"empty input, empty result", "", "", ""},
      {"of the empty lines only the last stays", "\na\n\nb\n", "a\n\nb\n", "\n"},
      {"a duplicate in one file stays at its last place", "x\ny\nx\nz", "y\nx\nz\n", "x\n"},
      {"the same line by either line end is one line", "x\r\ny\nx\n", "y\nx\n", "x\n"},
      {"NUL and high bytes are data", std::string("\0x\0\n\x80\xFF\xE9\n", 8),
       std::string("\0x\0\n\x80\xFF\xE9\n", 8), ""},
      {"CR LF split by the end of the read buffer", buffer_less_one + "\r\nb\n",
       buffer_less_one + "\nb\n", ""},
      {"lone CR at the end of the read buffer", buffer_less_one + "\rb\n",
       buffer_less_one + "\rb\n", ""},
  };
  ExpectEachCaseThroughAWholeRun(cases, {"--lf"});
}

// A marker line cannot carry a name with an LF in it by the Linux rule: with
// --lf such a file is no input, without it it is one like any other.
TEST(DriverWholeRun, NameWithAnLfIsNoInputWithLf) {
  for (bool lf : {false, true}) {
    SCOPED_TRACE(lf ? "--lf" : "without --lf");
    WholeRun run;
    run.AddInputs({{"a\nb.txt", "one\r\n"}, {"c.txt", "two\r\n"}});
    std::vector<std::string> args = {run.Spec("*.txt")};
    if (lf) args.insert(args.begin(), "--lf");
    FinishedRun finished = RunToFinish(run, args, false);
    // Sorted because the directory may give the two names in either order, and only the set of
    // names matters here.
    std::sort(finished.order.begin(), finished.order.end());
    // The console shows the LF as '?'.
    const std::vector<std::string> expected =
        lf ? std::vector<std::string>{"c.txt"} : std::vector<std::string>{"a?b.txt", "c.txt"};
    EXPECT_EQ(finished.order, expected);
    // The input's CR LF is a line end by both rules, so the line is "two" either way and only the
    // line end written differs.
    EXPECT_EQ(finished.storage.at("c.txt"), lf ? "two\n" : "two\r\n");
  }
}

// --lf with /i: spellings of one line compare alike, and the one that sorts
// last survives, in its last occurrence, whichever line ends they had.
TEST(DriverWholeRun, LfRunIgnoringCase) {
  WholeRun run;
  // All three spellings fold to one key. Byte order among them is APPLE, Apple, apple, so apple
  // stays although APPLE comes later in the file, and its CR LF is written as LF. The deleted two
  // come out in sorted order, not in the order of the input.
  run.AddInput({"T.TXT", "Apple\napple\r\nAPPLE\npear\n"});
  FinishedRun finished = RunToFinish(run, {"--lf", run.Spec("T.TXT"), "/i"}, true);
  EXPECT_EQ(finished.storage,
            (Files{{"T.TXT", "apple\npear\n"}, {"zelm_del.dat", "APPLE\nApple\n"}}));
}

// Without --lf an input with LF line ends and no CR is one long line, and
// the console says so right after its "Assimilating: " line; with --lf
// nothing is said. An input with a CR anywhere, or without an LF, gets no
// note.
TEST(DriverWholeRun, LfInputWithoutLfGetsANote) {
  // The only CR in lf_then_ctrl_z.txt stands behind the Ctrl-Z that ends the text, and the note is
  // still expected for it. In mixed.txt one CR before the end is enough to silence the note.
  const Files inputs = {
      {"lf.txt", "lf1\nlf2\n"},   {"lf_then_ctrl_z.txt", "c\n\x1A\r\n"},
      {"crlf.txt", "a\r\nb\r\n"}, {"mixed.txt", "a\nb\r\n"},
      {"plain.txt", "a"},         {"empty.txt", ""},
  };
  for (bool lf : {false, true}) {
    SCOPED_TRACE(lf ? "--lf" : "without --lf");
    WholeRun run;
    for (const auto& [name, bytes] : inputs) run.AddInput({name, bytes});
    std::vector<std::string> args = {run.Spec("*.txt")};
    if (lf) args.insert(args.begin(), "--lf");
    // RunToFinish is given no set of noted names, so this test runs zelm directly and checks
    // status, screen and storage on its own.
    const RunResult result = run.Run(args);
    // The order read from the screen is fed back into the expected screen, so the comparison below
    // checks the notes and the wording around the names whatever order the directory gave.
    const std::vector<std::string> order = AssimilatedNames(result.screen);
    EXPECT_EQ(result.exit_status, 0);
    const std::set<std::string> noted =
        lf ? std::set<std::string>{} : std::set<std::string>{"lf.txt", "lf_then_ctrl_z.txt"};
    EXPECT_EQ(result.screen,
              testing_support::CompleteRunScreen(run.inputs + "/", order, false, noted));
    const Files storage = FilesIn(run.storage);
    // Without --lf both LFs are data of one line, which then gets a CR LF of its own; with --lf
    // the two lines come back unchanged.
    EXPECT_EQ(storage.at("lf.txt"), lf ? "lf1\nlf2\n" : "lf1\nlf2\n\r\n");
  }
}

TEST(DriverWholeRun, EmptyLinesAcrossFilesLeaveOneInTheFileFoundLast) {
  WholeRun run;
  run.AddInputs({{"A.TXT", "\r\na\r\n\r\n"}, {"B.TXT", "b\r\n\r\nb2"}, {"C.TXT", ""}});
  FinishedRun finished = RunToFinish(run, {run.Spec("*.TXT")}, false);
  ASSERT_EQ(finished.order.size(), 3u);
  // C.TXT has no line at all: the last empty line is in whichever of the
  // other two comes later.
  const auto a = std::find(finished.order.begin(), finished.order.end(), "A.TXT");
  const auto b = std::find(finished.order.begin(), finished.order.end(), "B.TXT");
  // Comparing the iterators compares positions in the order found: a < b means that A.TXT was read
  // before B.TXT.
  const Files expected = a < b ? Files{{"A.TXT", "a\r\n"},
                                       {"B.TXT", "b\r\n\r\nb2\r\n"},
                                       {"C.TXT", ""},
                                       {"zelm_del.dat", "\r\n\r\n"}}
                               : Files{{"A.TXT", "a\r\n\r\n"},
                                       {"B.TXT", "b\r\nb2\r\n"},
                                       {"C.TXT", ""},
                                       {"zelm_del.dat", "\r\n\r\n"}};
  EXPECT_EQ(finished.storage, expected);
}

TEST(DriverWholeRun, LongLinesAreCarriedWhole) {
  // Every length from 250 to 260: each is a prefix of the next, so a line
  // cut anywhere near 255 would turn into a duplicate of a shorter one.
  std::vector<std::string> lines;
  for (std::size_t n = 250; n <= 260; ++n) lines.push_back(std::string(n, 'a'));
  std::string long_line(100000, 'b');
  // Every seventh byte becomes a digit that depends on its position (0, 7, 4, 1 and so on), so a
  // piece lost, repeated or moved inside the line would show in the comparison. The digit at the
  // front also makes the line sort before the run of c.
  for (std::size_t i = 0; i < long_line.size(); i += 7)
    long_line[i] = static_cast<char>('0' + i % 10);
  // At 600,000 bytes this line is longer than two read buffers of 262,144 bytes, so it must be put
  // together from at least three reads.
  const std::string past_buffer(600000, 'c');
  lines.push_back(long_line);
  // Differs from the line before only in its last byte, number 100,001: if the end were cut off or
  // not compared, the two would pass for duplicates.
  lines.push_back(long_line + "!");
  lines.push_back(past_buffer);
  lines.push_back("short");
  WholeRun run;
  // The two long lines are repeated at the end, the last one without a line end, so a line
  // spanning several reads is also compared with its duplicate and finished by the end of the
  // file.
  run.AddInput({"LONG.TXT", DosLines(lines) + long_line + "\r\n" + past_buffer});
  FinishedRun finished = RunToFinish(run, {run.Spec("LONG.TXT")}, false);

  std::vector<std::string> kept(lines.begin(), lines.end());
  // std::find gives the first occurrence of the whole string, which is the copy zelm should
  // delete; long_line with its "!" is not matched. The surviving copies are then appended where
  // the input repeats them.
  kept.erase(std::find(kept.begin(), kept.end(), long_line));
  kept.erase(std::find(kept.begin(), kept.end(), past_buffer));
  kept.push_back(long_line);
  kept.push_back(past_buffer);
  // Deleted lines come in sorted order: "0bb..." before "ccc...".
  EXPECT_EQ(finished.storage, (Files{{"LONG.TXT", DosLines(kept)},
                                     {"zelm_del.dat", DosLines({long_line, past_buffer})}}));
}

// ---------------------------------------------------------------------------
// Case

TEST(DriverWholeRun, SecondParameterChoosesTheCaseMode) {
  struct CaseModeCase {
    std::string parameter;
    bool ignoring;
  };
  // The code points of [ and { are 0x5B and 0x7B, those of @ and ` are 0x40 and 0x60. A fold that
  // clears bit 0x20 without asking for a letter first would merge each pair and delete lines here.
  const std::string input = "abc\r\nABC\r\nx[\r\nx{\r\nx@\r\nx`\r\n";
  for (const CaseModeCase& c :
       std::vector<CaseModeCase>{{"/i", true}, {"/I", true}, {"/x", false}}) {
    SCOPED_TRACE(c.parameter);
    WholeRun run;
    run.AddInput({"T.TXT", input});
    // With case ignored abc stays and ABC goes, although ABC is the later line: among spellings of
    // one line the sort order decides before the position does. With /x the comparison stays exact
    // and nothing is deleted.
    FinishedRun finished = RunToFinish(run, {run.Spec("T.TXT"), c.parameter}, c.ignoring);
    // Only letters fold: [ { @ ` differ by the same bit as a and A do.
    const Files expected = c.ignoring ? Files{{"T.TXT", "abc\r\nx[\r\nx{\r\nx@\r\nx`\r\n"},
                                              {"zelm_del.dat", "ABC\r\n"}}
                                      : Files{{"T.TXT", input}, {"zelm_del.dat", ""}};
    EXPECT_EQ(finished.storage, expected);
  }
}

TEST(DriverWholeRun, IgnoringCaseFoldsTheEightCodePageLetters) {
  // Each small letter is followed by its capital; the one whose key sorts
  // higher is the last of its run and stays.
  const std::vector<std::pair<char, char>> pairs = {
      {'\x84', '\x8E'}, {'\x81', '\x9A'}, {'\x94', '\x99'}, {'\x86', '\x8F'},
      {'\x91', '\x92'}, {'\x82', '\x90'}, {'\xA4', '\xA5'}, {'\x87', '\x80'},
  };
  std::vector<std::string> lines, kept, deleted;
  for (auto [small, capital] : pairs) {
    lines.push_back(std::string("w") + small);
    lines.push_back(std::string("w") + capital);
    // Decides by byte value which spelling stays. For 0x84 and 0x8E it is the capital; of the
    // eight pairs only 0x87 with 0x80 keeps the small letter.
    const bool small_stays =
        static_cast<unsigned char>(small) > static_cast<unsigned char>(capital);
    // The two lines of a pair are neighbours in the input, so the kept lines follow the order of
    // the pairs whichever of the two stays.
    kept.push_back(std::string("w") + (small_stays ? small : capital));
    deleted.push_back(std::string("w") + (small_stays ? capital : small));
  }
  // Letters the table leaves alone: a grave, and the capitals near it.
  for (const char* other : {"y\x85", "yA", "y\xB7", "y\x8E"}) {
    // The y in front keeps these lines apart from the w lines, so y with 0x8E can only meet the
    // other three. If 0x85 were folded to A, 0xB7 or 0x8E, two of the four lines would become
    // duplicates and one would be missing.
    lines.push_back(other);
    kept.push_back(other);
  }
  WholeRun run;
  run.AddInput({"T.TXT", DosLines(lines)});
  FinishedRun finished = RunToFinish(run, {run.Spec("T.TXT"), "/i"}, true);
  // Deleted lines are written in the order of their keys, not of their own bytes. The expected
  // second bytes are 80, 84, 86, 82, 91, 94, 81, A4, since their keys rise from 80, 8E, 8F, 90 up
  // to 9A and A5; a plain sort would put 81 second.
  std::sort(deleted.begin(), deleted.end(), [](const std::string& a, const std::string& b) {
    // In the order of the folded keys, which are the capitals here.
    auto capital_of = [](unsigned char c) -> unsigned char {
      switch (c) {
        case 0x84:
          return 0x8E;
        case 0x81:
          return 0x9A;
        case 0x94:
          return 0x99;
        case 0x86:
          return 0x8F;
        case 0x91:
          return 0x92;
        case 0x82:
          return 0x90;
        case 0xA4:
          return 0xA5;
        case 0x87:
          return 0x80;
        // Reached by the one deleted line that already is a capital, 0x80, which is its own key.
        default:
          return c;
      }
    };
    return capital_of(static_cast<unsigned char>(a[1])) <
           capital_of(static_cast<unsigned char>(b[1]));
  });
  EXPECT_EQ(finished.storage,
            (Files{{"T.TXT", DosLines(kept)}, {"zelm_del.dat", DosLines(deleted)}}));
}

TEST(DriverWholeRun, IgnoringCaseKeepsNamesDifferingInCaseApart) {
  WholeRun run;
  run.AddInputs({{"a.txt", "one\r\nsame\r\n"}, {"A.TXT", "two\r\nSAME\r\n"}});
  // The pattern in small letters finds A.TXT as well, even in the runs without /i. What /i changes
  // is how lines are compared; the two names must still lead to two result files.
  FinishedRun finished = RunToFinish(run, {run.Spec("*.txt"), "/i"}, true);
  ASSERT_EQ(finished.order.size(), 2u);
  // "same" sorts after "SAME": it stays wherever it is.
  EXPECT_EQ(
      finished.storage,
      (Files{{"a.txt", "one\r\nsame\r\n"}, {"A.TXT", "two\r\n"}, {"zelm_del.dat", "SAME\r\n"}}));
}

// ---------------------------------------------------------------------------
// Which directory entries are inputs

TEST(DriverWholeRun, OnlyVisibleRegularFilesAreInputs) {
  WholeRun run;
  const std::string in = run.inputs + "/";
  const std::string outside = run.start.path + "/outside";
  std::filesystem::create_directory(outside);
  // The target's name ends in .DAT and it lies outside the searched directory, so its text can
  // reach a result only through the link that matches the pattern.
  WriteFileBytes(outside + "/T.DAT", "through the link\r\n");
  // By the DOS line rules a CR ends a line and a Ctrl-Z ends the text, so a marker line could not
  // carry the last two names whole; both files are expected to be passed over.
  run.AddInputs({{"A.TXT", "plain\r\n"},
                 {".HIDDEN.TXT", "hidden\r\n"},
                 {"CR\r.TXT", "name with CR\r\n"},
                 {"Z\x1A.TXT", "name with Ctrl-Z\r\n"}});
  std::filesystem::create_directory(in + "SUB.TXT");
  WriteFileBytes(in + "SUB.TXT/INNER.TXT", "inside\r\n");
  // A relative link target is resolved from the directory the link lies in, so ../outside means
  // the directory made above.
  std::filesystem::create_symlink("../outside/T.DAT", in + "LINK.TXT");
  std::filesystem::create_symlink("../outside", in + "DIRLINK.TXT");
  std::filesystem::create_symlink("../outside/NONE.DAT", in + "DANGLING.TXT");
  // A link to itself can never be resolved, so asking what it points to fails instead of giving a
  // file type.
  std::filesystem::create_symlink("LOOP.TXT", in + "LOOP.TXT");
  // Opening a FIFO for reading normally waits for a writer, and there is none here: a run that
  // took it for an input would hang.
  ASSERT_EQ(::mkfifo((in + "FIFO.TXT").c_str(), 0666), 0);

  for (const char* pattern : {"*.TXT", "*.*"}) {
    SCOPED_TRACE(pattern);
    // The second pattern uses the same start directory, and a storage directory left by the first
    // would bring up the question whether to use it.
    std::filesystem::remove_all(run.storage);
    FinishedRun finished = RunToFinish(run, {run.Spec(pattern)}, false);
    std::vector<std::string> found = finished.order;
    std::sort(found.begin(), found.end());
    // A link counts by what it points to: the one to a regular file is an input under its own
    // name, while links to a directory, to nothing and to itself are not.
    EXPECT_EQ(found, (std::vector<std::string>{"A.TXT", "LINK.TXT"}));
    EXPECT_EQ(finished.storage, (Files{{"A.TXT", "plain\r\n"},
                                       {"LINK.TXT", "through the link\r\n"},
                                       {"zelm_del.dat", ""}}));
    EXPECT_EQ(EntriesOf(run.storage),
              (std::vector<std::string>{"A.TXT", "LINK.TXT", "zelm_del.dat"}));
    // The result for LINK.TXT goes into the storage directory; the file behind the link must keep
    // its bytes.
    EXPECT_EQ(ReadFileBytes(outside + "/T.DAT"), "through the link\r\n");
    EXPECT_EQ(ReadFileBytes(in + "SUB.TXT/INNER.TXT"), "inside\r\n");
  }
}

TEST(DriverWholeRun, NamePatternsPickTheirFiles) {
  struct PatternCase {
    std::string pattern;
    std::vector<std::string> names;    // in the directory
    std::vector<std::string> matched;  // sorted
  };
  // The cases fix DOS habits that differ from a shell's: *.* also takes a name without a dot, *
  // alone takes only such names, letters match in either case, and a ? at the end of a part may
  // stand for nothing, so a?.txt takes a.txt. A ? before another character needs one, so ?.t?t
  // does not take b.tt.
  const std::vector<PatternCase> cases = {
      {"*.*", {"a.txt", "B.DAT", "noext", "x.y.z"}, {"B.DAT", "a.txt", "noext", "x.y.z"}},
      {"*", {"a.txt", "noext", "Other"}, {"Other", "noext"}},
      {"a?.txt", {"a.txt", "ab.txt", "abc.txt", "b.txt"}, {"a.txt", "ab.txt"}},
      {"*.TXT", {"a.txt", "b.Txt", "c.tx", "d.txt.bak", "E.TXT"}, {"E.TXT", "a.txt", "b.Txt"}},
      {"?.t?t", {"a.txt", "b.tt", "c.tat", "dd.txt", "e.tx"}, {"a.txt", "c.tat"}},
      {"x.y.*", {"x.y.z", "x.y", "x.yz.z", "X.Y.Q"}, {"X.Y.Q", "x.y.z"}},
      {"*a*.d?", {"bab.d", "bb.da", "a.dat", "xa.dx"}, {"bab.d", "xa.dx"}},
      {"AB?", {"ab", "abc", "abcd", "ab.c"}, {"ab", "abc"}},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.pattern);
    WholeRun run;
    // Each input's text contains its own name, so no two lines are alike and nothing may be
    // deleted; a result under the wrong name would show as well.
    Files expected = {{"zelm_del.dat", ""}};
    for (const std::string& name : c.names) run.AddInput({name, "in " + name + "\r\n"});
    for (const std::string& name : c.matched) expected[name] = "in " + name + "\r\n";
    FinishedRun finished = RunToFinish(run, {run.Spec(c.pattern)}, false);
    std::vector<std::string> found = finished.order;
    std::sort(found.begin(), found.end());
    // The joined strings put all names into one line of the failure message. Both lists are in
    // byte order, which places capitals before small letters.
    EXPECT_EQ(Join(found), Join(c.matched));
    EXPECT_EQ(finished.storage, expected);
  }
}

// ---------------------------------------------------------------------------
// The line limit

std::string NumberedLines(int count, char tag) {
  // Gives count different lines: for 3 and 'a' they are a0, a1 and a2. The tag keeps lines of
  // different inputs from being duplicates.
  std::string text;
  for (int i = 0; i < count; ++i) text += tag + std::to_string(i) + "\r\n";
  return text;
}

TEST(DriverWholeRun, FiveDigitMasterCountsMarkersAndLines) {
  struct LimitCase {
    const char* what;
    std::vector<int> line_counts;  // per input
  };
  // Every input adds its marker line to the master: 55,535 lines in all
  // can be numbered in five digits.
  const std::vector<LimitCase> cases = {
      {"one input, master exactly full", {55534}},
      {"two inputs, master exactly full", {30000, 25533}},
      {"an empty input still brings its marker", {55533, 0}},
  };
  for (const LimitCase& c : cases) {
    SCOPED_TRACE(c.what);
    WholeRun run;
    Files inputs;
    for (std::size_t i = 0; i < c.line_counts.size(); ++i) {
      std::string name = std::string(1, static_cast<char>('A' + i)) + ".TXT";
      inputs[name] = NumberedLines(c.line_counts[i], static_cast<char>('a' + i));
      run.AddInput({name, inputs[name]});
    }
    FinishedRun finished = RunToFinish(run, {run.Spec("*.TXT")}, false);
    // No line repeats and each ends in CR LF, so the results equal the inputs; with an empty
    // deleted lines file added, the map of inputs serves as the expected storage.
    inputs["zelm_del.dat"] = "";
    EXPECT_EQ(finished.storage, inputs);
  }
}

// ---------------------------------------------------------------------------
// Inputs that clash with the storage directory

TEST(DriverWholeRun, InputsClashingWithTheStorageDirectoryAreErrorFive) {
  struct ClashCase {
    const char* what;
    std::vector<InputFile> inputs;  // besides A.TXT
    std::string link_name;          // a symbolic link in START/in, if not empty
    std::string link_target;
    std::string spec;  // relative to START
  };
  const std::vector<ClashCase> cases = {
      {"the storage directory itself", {}, "", "", "zelm#dir/*.*"},
      {"the storage directory by a detour", {}, "", "", "./zelm#dir/../zelm#dir/*"},
      {"the storage directory through a link", {}, "../storage", "zelm#dir", "storage/*.*"},
      {"an input named like the master", {{"zelm#fil", "m\r\n"}}, "", "", "in/*"},
      {"an input named like the scratch file", {{"qxgibber.tmp", "q\r\n"}}, "", "", "in/*.*"},
      {"an input named like the deleted lines", {{"zelm_del.dat", "d\r\n"}}, "", "", "in/*.*"},
      {"a link to the master, the only match", {}, "MASTER", "../zelm#dir/zelm#fil", "in/*"},
      {"a link to the master among inputs",
       {{"B.TXT", "b\r\n"}},
       "MASTER.TXT",
       "../zelm#dir/zelm#fil",
       "in/*.TXT"},
  };
  for (const ClashCase& c : cases) {
    SCOPED_TRACE(c.what);
    WholeRun run;
    run.AddInput({"A.TXT", "a\r\n"});
    run.AddInputs(c.inputs);
    if (!c.link_name.empty()) {
      // The storage directory does not exist yet, so links into it dangle until zelm creates it;
      // the clash can only appear during the run.
      std::filesystem::create_symlink(c.link_target, run.inputs + "/" + c.link_name);
    }
    const Files inputs = FilesIn(run.inputs);
    RunResult result = run.Run({c.spec});
    EXPECT_EQ(result.exit_status, 5);
    // How many inputs are announced before the clash is noticed depends on the directory's order,
    // so the names are read from the screen and the expected text is built from them.
    std::vector<std::string> shown = AssimilatedNames(result.screen);
    EXPECT_EQ(result.screen, StartedScreen(shown.empty() ? "" : run.inputs + "/", shown) +
                                 ErrorReport(5, "input files clash with storage directory."));
    EXPECT_EQ(FilesIn(run.inputs), inputs);
    // No result file, no deleted lines: at most the master was begun.
    for (const std::string& entry : EntriesOf(run.storage)) EXPECT_EQ(entry, "zelm#fil");
  }
}

TEST(DriverWholeRun, SearchingTheStorageDirectoryOfAnEarlierRunLeavesItsResults) {
  WholeRun run;
  // The mkdir must succeed, which also shows that a new WholeRun has no storage directory of its
  // own.
  ASSERT_EQ(::mkdir(run.storage.c_str(), 0777), 0);
  WriteFileBytes(run.storage + "/A.TXT", "earlier\r\n");
  WriteFileBytes(run.storage + "/zelm_del.dat", "gone\r\n");
  RunOptions options;
  options.keys = "y";
  // The key is held back until the end of the question is on the screen, so that it answers the
  // question and is not sent before it.
  options.wait_for = "abort: ";
  RunResult result = run.Run({"zelm#dir/*.*"}, options);
  EXPECT_EQ(result.exit_status, 5);
  // The earlier results must survive even though the user agreed to reuse the directory: the clash
  // has to stop the run before any of them is replaced.
  EXPECT_EQ(FilesIn(run.storage), (Files{{"A.TXT", "earlier\r\n"}, {"zelm_del.dat", "gone\r\n"}}));
}

// ---------------------------------------------------------------------------
// Lines that look like marker lines

TEST(DriverWholeRun, LinesLookingLikeMarkersAreOrdinaryLinesOfTheirFile) {
  // A.TXT is found before or after B.TXT; either way only the run's own
  // markers split the master, and a lookalike line is kept or deleted like
  // any other line.
  const std::string recognised = MarkerPrefix().substr(0, 45);
  struct Case {
    const char* what;
    std::string line;
  };
  const Case cases[] = {
      {"a safe new name", MarkerLine("EXTRA.TXT")},
      {"a name cut short", recognised + "xxxxNEXT"},
      {"its own file's marker", MarkerLine("A.TXT")},
      {"the other input's marker", MarkerLine("B.TXT")},
      {"the other input's marker in other case", MarkerLine("b.txt")},
  };
  for (const Case& c : cases) {
    for (bool ignoring_case : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (ignoring_case ? ", /i" : ""));
      WholeRun run;
      // The lookalike stands between two ordinary lines, so if it were taken for a marker, e1
      // would end up in another file or be lost.
      const std::string a = DosLines({"a1", c.line, "e1"});
      const std::string b = DosLines({"b1", "b2"});
      run.AddInputs({{"A.TXT", a}, {"B.TXT", b}});
      std::vector<std::string> args = {run.Spec("*.TXT")};
      if (ignoring_case) args.push_back("/i");
      FinishedRun finished = RunToFinish(run, args, ignoring_case);
      // Some lookalikes have the same text as a marker of this very run, yet neither may count as
      // a duplicate of the other, so nothing is deleted.
      EXPECT_EQ(finished.storage, (Files{{"A.TXT", a}, {"B.TXT", b}, {"zelm_del.dat", ""}}));
    }
  }
}

TEST(DriverWholeRun, LineLookingLikeAMarkerIsDeletedAsADuplicateLikeAnyOther) {
  WholeRun run;
  const std::string lookalike = MarkerLine("B.TXT");
  run.AddInputs({{"A.TXT", DosLines({lookalike, "a"})}, {"B.TXT", DosLines({"b", lookalike})}});
  FinishedRun finished = RunToFinish(run, {run.Spec("*.TXT")}, false);
  // With A.TXT first its lookalike is the earlier copy and is deleted, leaving "a"; otherwise
  // B.TXT loses its copy and keeps "b". The run's own marker for B.TXT has the same text and must
  // not be counted as a third copy.
  const bool a_first = finished.order.front() == "A.TXT";
  EXPECT_EQ(finished.storage.at("A.TXT"), a_first ? DosLines({"a"}) : DosLines({lookalike, "a"}));
  EXPECT_EQ(finished.storage.at("B.TXT"), a_first ? DosLines({"b", lookalike}) : DosLines({"b"}));
  EXPECT_EQ(finished.storage.at("zelm_del.dat"), DosLines({lookalike}));
}

TEST(DriverWholeRun, LineLookingLikeAMarkerWithAnUnsafeNameStaysALine) {
  // What follows the 45 bytes that make a line look like a marker line; an
  // "@" stands for the run's own start directory, so that a name that did
  // get through would land where the test looks.
  const std::vector<std::string> tails = {
      "",
      " ][",
      " ][ ",
      " ][ .",
      " ][ ..",
      " ][ ../evil",
      " ][ sub/evil",
      " ][ @/evil",
      std::string(" ][ nul\0evil", 12),
      " ][ zelm#fil",
      " ][ qxgibber.tmp",
      " ][ zelm_del.dat",
  };
  for (const std::string& tail : tails) {
    SCOPED_TRACE(tail);
    WholeRun run;
    std::string line = MarkerPrefix().substr(0, 45) + tail;
    // Puts the real path in place of the @, so that the tail becomes an absolute path to a file
    // named evil in the start directory.
    if (std::size_t at = line.find('@'); at != std::string::npos)
      line.replace(at, 1, run.start.path);
    const std::string input = DosLines({"a1", line, "e1"});
    run.AddInput({"A.TXT", input});
    FinishedRun finished = RunToFinish(run, {run.Spec("A.TXT")}, false);
    EXPECT_EQ(finished.storage, (Files{{"A.TXT", input}, {"zelm_del.dat", ""}}));
    EXPECT_EQ(EntriesOf(run.storage), (std::vector<std::string>{"A.TXT", "zelm_del.dat"}));
    // A file made through ../evil or through the absolute path would appear here, beside the two
    // directories that belong to the run.
    EXPECT_EQ(EntriesOf(run.start.path), (std::vector<std::string>{"in", "zelm#dir"}));
    EXPECT_EQ(EntriesOf(run.inputs), (std::vector<std::string>{"A.TXT"}));
  }
}

// ---------------------------------------------------------------------------
// A second run in the same place

TEST(DriverWholeRun, SecondRunInTheSameDirectoryOverwritesTheResults) {
  WholeRun run;
  run.AddInput({"A.TXT", "1\r\n1\r\n2\r\n"});
  FinishedRun first = RunToFinish(run, {run.Spec("A.TXT")}, false);
  EXPECT_EQ(first.storage, (Files{{"A.TXT", "1\r\n2\r\n"}, {"zelm_del.dat", "1\r\n"}}));

  // Adding the same name again replaces the input's text, so the second run has different lines
  // and nothing to delete.
  run.AddInput({"A.TXT", "3\r\n"});
  RunOptions options;
  options.keys = "y";
  options.wait_for = "abort: ";
  RunResult second = run.Run({run.Spec("A.TXT")}, options);
  EXPECT_EQ(second.exit_status, 0);
  // The y at the end is the answer as the screen shows it; after it the screen must be the same as
  // in a first run.
  const std::string prompt =
      "Storage directory zelm#dir already exists!\r\n"
      "Press \"y\" to use, any other key to abort: y\r\n";
  EXPECT_EQ(second.screen,
            prompt + testing_support::CompleteRunScreen(run.inputs + "/", {"A.TXT"}, false));
  // The deleted line of the first run must be gone: zelm_del.dat is written anew and not appended
  // to, even when it ends up empty.
  EXPECT_EQ(FilesIn(run.storage), (Files{{"A.TXT", "3\r\n"}, {"zelm_del.dat", ""}}));
}

}  // namespace
