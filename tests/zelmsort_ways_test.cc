// Each way of sorting on its own, in this process: a job opened on a small
// file, the way run with a tiny budget and a few threads, its output
// against the plain reference order, and the work it counted against the
// work it expected. Then the whole sort of a file in this process, the
// budget choosing the way: the text rules read alike every way and on
// every thread, wide numbers, merges over several levels and cut into
// parts for threads, and inputs far above the budget sorted by ranges of
// keys or numbers, or found out and sorted by runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "master/master_format.h"
#include "platform/file.h"
#include "tests/support/reference_order.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zelmsort_masters.h"
#include "text/line_rule.h"
#include "zelmsort/by_key_ranges.h"
#include "zelmsort/by_number_ranges.h"
#include "zelmsort/by_records.h"
#include "zelmsort/by_runs.h"
#include "zelmsort/in_memory.h"
#include "zelmsort/progress.h"
#include "zelmsort/sort_file.h"
#include "zelmsort/sort_job.h"
#include "zelmsort/temp_files.h"

namespace {

using testing_support::Joined;
using testing_support::MasterLines;
using testing_support::Names;
using testing_support::ReadFileBytes;
using testing_support::ReferenceSorted;
using testing_support::TempDir;
using testing_support::WriteFileBytes;
using zelmsort::SortOrder;
using zelmsort::SortWay;
using Lines = std::vector<std::string>;

const std::string kMaster(master::kMasterName);

// Keys that fold alike and apart: ASCII case variants, code page 437,
// UTF-8 whose fold keeps its length and UTF-8 whose fold does not, twins,
// an empty key, keys that tie in their first eight bytes.
const Lines kKeys = {"alpha",
                     "Alpha",
                     "ALPHA",
                     "",
                     "x",
                     "the quick brown fox",
                     "The Quick Brown Fox",
                     "\x84rger",
                     "\x8ERGER",
                     "M\u00DCNCHEN",
                     "m\u00FCnchen",
                     "\u212Aelvin",
                     "kelvin",
                     "Stra\u00DFe",
                     "STRASSE",
                     "\u0401\u043B\u043A\u0430",
                     "\u0451\u041B\u041A\u0410",
                     "abcdefgh tie 1",
                     "ABCDEFGH tie 2",
                     "abcdefgh tie 2"};

// count numbered lines of width digits from first on, in number order,
// their keys drawn from kKeys with now and then a number behind.
Lines NumberedLines(std::size_t count, unsigned seed, std::size_t width = 5) {
  std::uint64_t first = 1;
  for (std::size_t digit = 1; digit < width; ++digit) first *= 10;
  first += 1;
  std::mt19937 random(seed);
  Lines lines;
  for (std::size_t i = 0; i < count; ++i) {
    std::string key = kKeys[random() % kKeys.size()];
    if (random() % 3 == 0) key += " " + std::to_string(random() % 40);
    lines.push_back(std::to_string(first + i) + " " + key);
  }
  return lines;
}

// The lines shuffled but the first, which tells the width.
Lines Shuffled(Lines lines, unsigned seed) {
  if (lines.size() > 1) std::shuffle(lines.begin() + 1, lines.end(), std::mt19937(seed));
  return lines;
}

// A master's lines in a shuffled order, as the sort is given them, and what
// it must make of them: the first line, which tells the width, stays first,
// and a line that starts with a Ctrl-Z ends the text where it stays.
struct ShuffledMaster {
  std::vector<std::string> text;  // the lines before the Ctrl-Z, shuffled
  std::string input, expected;
};

ShuffledMaster ShuffledMasterOf(const Lines& lines, unsigned seed, bool by_key, std::size_t width,
                                text::LineRule rule) {
  std::vector<std::string> shuffled = lines;
  const auto text_end = std::find_if(shuffled.begin(), shuffled.end(),
                                     [](const std::string& line) { return line[0] == '\x1A'; });
  std::shuffle(shuffled.begin() + 1, text_end, std::mt19937(seed));
  ShuffledMaster m;
  m.text.assign(shuffled.begin(), text_end);
  const char* line_end = rule == text::LineRule::kDos ? "\r\n" : "\n";
  for (const std::string& line : shuffled) m.input += line + line_end;
  for (const std::string& line : ReferenceSorted(m.text, by_key, width)) {
    m.expected += line + line_end;
  }
  return m;
}

struct Settings {
  SortOrder order = SortOrder::kByText;
  std::size_t width = 5;
  std::size_t budget = 0;
  unsigned threads = 1;
  text::LineRule rule = text::LineRule::kDos;
};

// A job on a file of its own, opened as the whole sort opens it; its
// progress expects what the whole sort expects before it chooses a way.
struct OpenJob {
  TempDir dir;
  zelmsort::SortJob job;

  OpenJob(const std::string& input, const Settings& settings) {
    job.path = dir.path + "/master";
    testing_support::WriteFileBytes(job.path, input);
    job.order = zelmsort::Ordering(settings.order, settings.width + 1);
    job.rule = settings.rule;
    job.budget = settings.budget;
    job.threads = settings.threads;
    // Threads take part with a few lines each.
    job.least_per_thread = 16;
    EXPECT_EQ(platform::OpenForReading(job.path, job.input), 0);
    EXPECT_EQ(platform::SizeOf(job.input, job.input_size), 0);
    job.place = zelmsort::TempPlace{dir.path + "/"};
    EXPECT_EQ(zelmsort::CreateTempFile(job.place, job.output), 0);
    job.output_name = zelmsort::TempFileName(job.place, job.output);
    zelmsort::ExpectWork(job.progress, 2 * job.input_size);
  }

  std::string Output() const {
    std::uint64_t size = 0;
    EXPECT_EQ(platform::SizeOf(job.output.fd, size), 0);
    std::string bytes(size, '\0');
    std::size_t got = 0;
    EXPECT_EQ(platform::ReadAt(job.output.fd, 0, bytes.data(), bytes.size(), got), 0);
    bytes.resize(got);
    return bytes;
  }
};

struct Way {
  const char* name;
  SortWay way;
  std::function<bool(zelmsort::SortJob&)> sort;
  // Whether its work is known before it starts, not estimated as the
  // levels of the merges are.
  bool known_work = true;
};

const Way kInMemory{"in memory", SortWay::kInMemory, zelmsort::SortInMemory};
const Way kByRecords{"by records", SortWay::kByRecords, zelmsort::SortByRecords};
const Way kByRuns{"by runs", SortWay::kByRuns,
                  [](zelmsort::SortJob& job) {
                    zelmsort::SortByRuns(job);
                    return true;
                  },
                  false};
const Way kByKeyRanges{"by key ranges", SortWay::kByKeyRanges, zelmsort::SortByKeyRanges};
const Way kByNumberRanges{"by number ranges", SortWay::kByNumberRanges,
                          zelmsort::SortByNumberRanges};

// A budget that sends a job of these lines the way: the whole input and
// its records fit; the records alone fit; a few lines fit; just below the
// input, so that the ranges, each about half a thread's share of the
// budget, are several.
std::size_t BudgetFor(const Way& way, const Lines& lines, std::size_t input_size) {
  switch (way.way) {
    case SortWay::kInMemory:
      return std::size_t{1} << 26;
    case SortWay::kByRecords:
      return lines.size() * 24 + input_size - 1;
    case SortWay::kByRuns:
      return 2000;
    default:
      return input_size / 4 * 3;
  }
}

// Runs the way on the lines and checks it against the reference: the
// bytes, the lines counted, the way taken, and, where its work is known,
// every byte of work it expected counted, so that its progress reaches the
// whole as it ends, not stalls short of it.
void ExpectSortedTheWay(const Way& way, const Lines& lines, Settings settings,
                        const std::string& what) {
  SCOPED_TRACE(std::string(way.name) + ", " + what + ", threads " +
               std::to_string(settings.threads));
  const std::string input = Joined(lines, settings.rule);
  if (settings.budget == 0) settings.budget = BudgetFor(way, lines, input.size());
  OpenJob open(input, settings);
  ASSERT_TRUE(way.sort(open.job));
  const bool by_key = settings.order == SortOrder::kByText;
  EXPECT_TRUE(open.Output() ==
              Joined(ReferenceSorted(lines, by_key, settings.width), settings.rule));
  EXPECT_EQ(open.job.counts.lines, lines.size());
  EXPECT_EQ(open.job.counts.way, way.way);
  if (way.known_work && !lines.empty()) {
    EXPECT_EQ(open.job.progress.done, open.job.progress.total);
  }
}

TEST(ZelmsortWays, EachWaySortsToTheReferenceOrder) {
  const Lines five = Shuffled(NumberedLines(20000, 1), 2);
  const Lines ten = Shuffled(NumberedLines(20000, 3, zelmsort::kWideNumberWidth), 4);
  for (const unsigned threads : {1u, 3u}) {
    for (const SortOrder order : {SortOrder::kByText, SortOrder::kByNumber}) {
      const Way& by_ranges = order == SortOrder::kByText ? kByKeyRanges : kByNumberRanges;
      for (const Way* way : {&kInMemory, &kByRecords, &kByRuns, &by_ranges}) {
        const std::string what = order == SortOrder::kByText ? "by text" : "by number";
        ExpectSortedTheWay(*way, five, {.order = order, .threads = threads}, what);
        ExpectSortedTheWay(
            *way, ten, {.order = order, .width = zelmsort::kWideNumberWidth, .threads = threads},
            what + ", ten digits");
        ExpectSortedTheWay(*way, five,
                           {.order = order, .threads = threads, .rule = text::LineRule::kLinux},
                           what + ", Linux text");
      }
    }
  }
}

// The edges a way meets whatever its budget: nothing, one line, lines
// equal but for their numbers (which keep them in input order), and lines
// longer than the whole budget, which only the runs take.
TEST(ZelmsortWays, EdgesOfTheInputSortEveryWayThatTakesThem) {
  Lines ties;
  for (int i = 0; i < 20000; ++i) ties.push_back(std::to_string(10001 + i) + " Same key");
  Lines long_lines = Shuffled(NumberedLines(400, 5), 6);
  for (std::size_t i = 0; i < long_lines.size(); i += 50) long_lines[i] += std::string(5000, 'z');
  struct Case {
    const char* what;
    Lines lines;
    std::vector<const Way*> ways;
  };
  const Case cases[] = {
      {"empty input", {}, {&kInMemory, &kByRecords, &kByRuns}},
      {"one line", {"10001 one"}, {&kInMemory, &kByRecords, &kByRuns}},
      {"one empty line", {""}, {&kInMemory, &kByRecords, &kByRuns}},
      {"equal keys", ties, {&kInMemory, &kByRecords, &kByRuns, &kByKeyRanges}},
      {"lines longer than the budget", long_lines, {&kByRuns}},
  };
  for (const Case& c : cases) {
    for (const Way* way : c.ways) {
      for (const unsigned threads : {1u, 3u}) {
        ExpectSortedTheWay(*way, c.lines, {.threads = threads}, c.what);
      }
    }
  }
}

// A budget of a few lines takes many runs and more than one merge.
TEST(ZelmsortWays, SmallBudgetsTakeManyRunsAndMerges) {
  const Lines lines = Shuffled(NumberedLines(3000, 7), 8);
  for (const unsigned threads : {1u, 3u}) {
    for (const SortOrder order : {SortOrder::kByText, SortOrder::kByNumber}) {
      Settings settings{.order = order, .budget = 600, .threads = threads};
      OpenJob open(Joined(lines, settings.rule), settings);
      zelmsort::SortByRuns(open.job);
      EXPECT_TRUE(open.Output() ==
                  Joined(ReferenceSorted(lines, order == SortOrder::kByText), settings.rule));
      EXPECT_GT(open.job.counts.runs_written, 50u);
      EXPECT_GT(open.job.counts.merges, 1u);
    }
  }
}

// A way that does not fit gives up with nothing in the output, and no
// temporary file left beside it, for the next way to sort.
TEST(ZelmsortWays, AWayThatDoesNotFitLeavesNothing) {
  const Lines lines = Shuffled(NumberedLines(3000, 9), 10);
  Lines twice = lines;
  twice.back() = twice[1];
  struct Case {
    const char* what;
    const Way& way;
    Lines lines;
    Settings settings;
  };
  const Case cases[] = {
      {"the input above the budget", kInMemory, lines, {.budget = 1000}},
      {"the records above the budget", kByRecords, lines, {.budget = 1000}},
      {"the input within the budget", kByKeyRanges, lines, {.budget = 1 << 26}},
      {"the input within the budget",
       kByNumberRanges,
       lines,
       {.order = SortOrder::kByNumber, .budget = 1 << 26}},
      {"a number twice", kByNumberRanges, twice, {.order = SortOrder::kByNumber, .budget = 20000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.way.name) + ", " + c.what);
    OpenJob open(Joined(c.lines, c.settings.rule), c.settings);
    EXPECT_FALSE(c.way.sort(open.job));
    EXPECT_EQ(open.Output(), "");
    EXPECT_EQ(testing_support::ReadFileBytes(open.job.path), Joined(c.lines, c.settings.rule));
    const auto names = std::distance(std::filesystem::directory_iterator(open.dir.path),
                                     std::filesystem::directory_iterator());
    EXPECT_EQ(names, 1);
  }
}

// The three ways a sort can go (the whole input in memory, records with
// the lines read back, runs) read the same lines by the same rules; the
// budget picks the way.
struct Ways {
  std::size_t in_memory, by_records, by_runs;
};

// Budgets that send an input of size bytes and lines lines each way: the
// records of the second have room, the input with a record a line has not.
Ways BudgetsFor(std::size_t size, std::size_t lines) {
  return Ways{std::size_t{1} << 26, lines * 24 + size - 1, 1};
}

zelmsort::SortCounts SortInProcess(const std::string& path, zelmsort::SortOrder order,
                                   std::size_t budget) {
  return zelmsort::SortFile(path, order, budget);
}

TEST(ZelmsortWays, EveryWayReadsTheLinesByTheTextRules) {
  struct Case {
    const char* what;
    std::string input;
    std::size_t lines;
    std::string by_number;
  };
  const Case cases[] = {
      {"lone CR ends a line", "10002 b\r10001 a\r\n", 2, "10001 a\r\n10002 b\r\n"},
      {"LF is data, no final line end", "10002 b\n c\r\n10001 a", 2, "10001 a\r\n10002 b\n c\r\n"},
      {"Ctrl-Z ends the file",
       "10002 b\r\n10001 a\r\n\x1A"
       "10000 z\r\n",
       2, "10001 a\r\n10002 b\r\n"},
      {"Ctrl-Z inside a line", "10002 b\r\n10001 a\x1Ax\r\n", 2, "10001 a\r\n10002 b\r\n"},
      {"one empty line", "\r\n", 1, "\r\n"},
      {"empty lines", "b\r\n\r\na", 3, "\r\na\r\nb\r\n"},
      {"CR CR is two lines", "b\r\ra\r", 3, "\r\na\r\nb\r\n"},
      {"a last CR", "b\r\na\r", 2, "a\r\nb\r\n"},
      {"NUL is data", std::string("10002 \0b\r\n10001 \0a", 18), 2,
       std::string("10001 \0a\r\n10002 \0b\r\n", 20)},
  };
  for (const Case& c : cases) {
    // What a Ctrl-Z ends is never held.
    const Ways budgets = BudgetsFor(std::min(c.input.find('\x1A'), c.input.size()), c.lines);
    const std::pair<std::size_t, zelmsort::SortWay> ways[] = {
        {budgets.in_memory, zelmsort::SortWay::kInMemory},
        {budgets.by_records, zelmsort::SortWay::kByRecords},
        {budgets.by_runs, zelmsort::SortWay::kByRuns}};
    for (const auto& [budget, way] : ways) {
      TempDir dir;
      const std::string path = dir.path + "/" + kMaster;
      WriteFileBytes(path, c.input);
      const zelmsort::SortCounts counts =
          SortInProcess(path, zelmsort::SortOrder::kByNumber, budget);
      EXPECT_EQ(counts.way, way) << c.what << " budget " << budget;
      EXPECT_EQ(counts.lines, c.lines) << c.what << " budget " << budget;
      EXPECT_EQ(ReadFileBytes(path), c.by_number) << c.what << " budget " << budget;
    }
  }
}

// The first Ctrl-Z ends a DOS text wherever it stands, also where the
// threads that index a large input each look for it in their own part: at
// a line's start, inside a line (which ends there), in any part; a second
// one and the bytes between change nothing.
TEST(ZelmsortWays, TheFirstCtrlZEndsTheTextOnAnyThread) {
  const std::vector<std::string> lines = MasterLines(3000, 15);
  const std::string whole = Joined(lines);
  for (const std::size_t percent : {5u, 30u, 55u, 97u}) {
    for (const bool mid_line : {false, true}) {
      std::size_t cut = whole.size() * percent / 100;
      cut = whole.find("\r\n", cut) + 2;
      if (mid_line) cut += 3;
      const std::string input =
          whole.substr(0, cut) + "\x1A" + "10001 after\r\n\x1A" + whole.substr(cut);
      // What stands before the Ctrl-Z, a cut line a line of its own.
      std::vector<std::string> kept;
      for (std::size_t start = 0; start < cut;) {
        const std::size_t end = std::min(whole.find("\r\n", start), cut);
        kept.push_back(whole.substr(start, end - start));
        start = end + 2;
      }
      for (const bool by_key : {true, false}) {
        const zelmsort::SortOrder order =
            by_key ? zelmsort::SortOrder::kByText : zelmsort::SortOrder::kByNumber;
        for (const unsigned threads : {1u, 4u}) {
          TempDir dir;
          const std::string path = dir.path + "/" + kMaster;
          WriteFileBytes(path, input);
          const zelmsort::SortCounts counts = zelmsort::SortFile(path, order, std::size_t{1} << 26,
                                                                 text::LineRule::kDos, threads, 1);
          EXPECT_EQ(counts.way, zelmsort::SortWay::kInMemory);
          EXPECT_EQ(counts.lines, kept.size()) << percent << " " << mid_line;
          EXPECT_TRUE(ReadFileBytes(path) == Joined(ReferenceSorted(kept, by_key)))
              << percent << " " << mid_line << " " << by_key << " on " << threads;
        }
      }
    }
  }
}

// Lines whose ends fall on the edges of the 64 KiB reads: a CR as the last
// byte of a read with its LF in the next, a lone CR there, a line end that
// closes a read exactly, a line longer than a read, and a last line without
// an end. Every way must find the same lines.
TEST(ZelmsortWays, LineEndsAtTheEdgesOfReadsAreFoundEveryWay) {
  constexpr std::size_t kRead = 64 * 1024;
  struct Piece {
    std::size_t cr_at;  // where the line's CR lands, or 0 for no line end
    const char* end;
  };
  // Each line's CR at the given offset of the file, from the start.
  const Piece pieces[] = {{kRead - 1, "\r\n"},     {2 * kRead - 1, "\r"},   {3 * kRead - 2, "\r\n"},
                          {5 * kRead + 7, "\r\n"}, {6 * kRead - 1, "\r\n"}, {0, ""}};
  std::string input;
  std::vector<std::string> lines;
  std::mt19937 random(8);
  unsigned number = master::kFirstNumber + 900;
  for (const Piece& piece : pieces) {
    std::string line = std::to_string(number--) + " ";
    const std::size_t length = piece.cr_at > 0 ? piece.cr_at - input.size() : 5000;
    while (line.size() < length) line.push_back(static_cast<char>('a' + random() % 26));
    lines.push_back(line);
    input += line + piece.end;
  }
  ASSERT_EQ(input[kRead - 1], '\r');
  ASSERT_EQ(input[kRead], '\n');
  ASSERT_EQ(input[2 * kRead - 1], '\r');
  ASSERT_EQ(input[3 * kRead - 1], '\n');
  for (bool by_key : {true, false}) {
    const zelmsort::SortOrder order =
        by_key ? zelmsort::SortOrder::kByText : zelmsort::SortOrder::kByNumber;
    const Ways budgets = BudgetsFor(input.size(), lines.size());
    for (std::size_t budget : {budgets.in_memory, budgets.by_records, budgets.by_runs}) {
      TempDir dir;
      const std::string path = dir.path + "/" + kMaster;
      WriteFileBytes(path, input);
      const zelmsort::SortCounts counts = SortInProcess(path, order, budget);
      EXPECT_EQ(counts.lines, lines.size()) << budget;
      EXPECT_EQ(ReadFileBytes(path), Joined(ReferenceSorted(lines, by_key))) << budget;
    }
  }
}

// The same many lines, every way: twins, case variants in ASCII, code page
// 437 and UTF-8, long lines; and a group of ties too large for what the
// records leave of the budget, which sends the sort on to the runs.
TEST(ZelmsortWays, EveryWaySortsToTheSameBytes) {
  std::vector<std::string> lines = MasterLines(3000, 9);
  for (unsigned i = 0; i < 40; ++i) {
    lines.push_back(std::to_string(master::kFirstNumber + 3000 + i) + " " +
                    (i % 2 ? "\u00C9T\u00C9 " : "\u00E9t\u00E9 ") + std::string(700 + i, 'z'));
  }
  std::shuffle(lines.begin(), lines.end(), std::mt19937(10));
  const std::string input = Joined(lines);
  for (bool by_key : {true, false}) {
    const zelmsort::SortOrder order =
        by_key ? zelmsort::SortOrder::kByText : zelmsort::SortOrder::kByNumber;
    const std::string expected = Joined(ReferenceSorted(lines, by_key));
    const Ways budgets = BudgetsFor(input.size(), lines.size());
    const std::pair<std::size_t, zelmsort::SortWay> ways[] = {
        {budgets.in_memory, zelmsort::SortWay::kInMemory},
        {budgets.by_records, zelmsort::SortWay::kByRecords},
        // By key the 40 long lines tie in their first 8 folded bytes: their
        // 30 KB do not fit beside the records. By number nothing ties.
        {lines.size() * 24 + 20000,
         by_key ? zelmsort::SortWay::kByRuns : zelmsort::SortWay::kByRecords},
        {budgets.by_runs, zelmsort::SortWay::kByRuns}};
    for (const auto& [budget, way] : ways) {
      TempDir dir;
      const std::string path = dir.path + "/" + kMaster;
      WriteFileBytes(path, input);
      const zelmsort::SortCounts counts = SortInProcess(path, order, budget);
      EXPECT_EQ(counts.way, way) << "budget " << budget << " by key " << by_key;
      EXPECT_EQ(ReadFileBytes(path), expected) << "budget " << budget << " by key " << by_key;
      EXPECT_EQ(Names(dir.path), std::set<std::string>{kMaster});
    }
  }
}

// A master of ten- or nineteen-digit numbers is ordered by the text after
// them, which its first line shows: by the first five digits' key the
// digits behind them would decide. Both orders, every way, and a budget of
// a few lines.
TEST(ZelmsortWays, WideMastersSortByTheTextAfterTheirNumbers) {
  for (const master::NumberForm& form : {master::kTenDigits, master::kNineteenDigits}) {
    SCOPED_TRACE(form.width);
    std::vector<std::string> lines = MasterLines(3000, 12, form.first);
    // The first line decides the width; a text that starts with digits and
    // a blank must not confuse it.
    lines[0] = std::to_string(form.first) + " 1234 5678";
    lines[1] = std::to_string(form.first + 1) + " ";
    // The last numbers of the width, with their own texts.
    lines[2] = std::to_string(form.last) + " last";
    lines[3] = std::to_string(form.last - 1) + " alpha";
    std::shuffle(lines.begin() + 2, lines.end(), std::mt19937(13));
    const std::string input = Joined(lines);
    for (bool by_key : {true, false}) {
      const zelmsort::SortOrder order =
          by_key ? zelmsort::SortOrder::kByText : zelmsort::SortOrder::kByNumber;
      const std::string expected = Joined(ReferenceSorted(lines, by_key, form.width));
      const Ways budgets = BudgetsFor(input.size(), lines.size());
      for (std::size_t budget :
           {budgets.in_memory, budgets.by_records, std::size_t{2000}, budgets.by_runs}) {
        TempDir dir;
        const std::string path = dir.path + "/" + kMaster;
        WriteFileBytes(path, input);
        const zelmsort::SortCounts counts = SortInProcess(path, order, budget);
        EXPECT_EQ(counts.lines, lines.size()) << by_key << " budget " << budget;
        EXPECT_TRUE(ReadFileBytes(path) == expected) << by_key << " budget " << budget;
      }
    }
  }
}

// What the descriptors of this process lead to.
std::set<std::string> OpenDescriptors() {
  std::set<std::string> open;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    open.insert(entry.path().filename().string() + " " +
                std::filesystem::read_symlink(entry.path(), ignored).string());
  }
  return open;
}

// A sort through many runs, to see how it went about it. Lines of 16
// bytes take 40 with their records: a budget of 1000 holds exactly 25, and
// 2 * 32 * 32 + 3 * 32 + 5 runs leave 5 + 3 + 2 runs on three levels for
// the end, after 67 + 2 merges of 32.
TEST(ZelmsortWays, SmallBudgetMergesInSeveralPassesOfAtMostTheMergeWidth) {
  ASSERT_EQ(sizeof(zelmsort::LineRecord), 24u);
  const std::uint64_t width = zelmsort::kMergeWidth;
  const std::uint64_t runs = 2 * width * width + 3 * width + 5;
  const std::vector<std::string> words = {"alpha-beta", "Alpha-Beta", "ALPHA-BETA", "gamma-zeta",
                                          "Gamma-Zeta", "eta--theta", "ETA--THETA"};
  std::mt19937 random(3);
  std::vector<std::string> lines;
  for (unsigned i = 0; i < runs * 25; ++i) {
    lines.push_back(std::to_string(master::kFirstNumber + i) + " " +
                    words[random() % words.size()]);
  }
  std::shuffle(lines.begin(), lines.end(), random);
  TempDir dir;
  const std::string path = dir.path + "/" + kMaster;
  WriteFileBytes(path, Joined(lines));
  const std::set<std::string> descriptors_before = OpenDescriptors();
  const zelmsort::SortCounts counts = zelmsort::SortFile(path, zelmsort::SortOrder::kByText, 1000);
  EXPECT_EQ(ReadFileBytes(path), Joined(ReferenceSorted(lines, true)));
  EXPECT_EQ(counts.lines, lines.size());
  EXPECT_EQ(counts.runs_written, runs);
  EXPECT_EQ(counts.merges, runs / width + runs / width / width + 1);
  EXPECT_EQ(counts.widest_merge, width) << counts.merges;
  // Every run and the input closed again: no unnamed file lives on.
  EXPECT_EQ(OpenDescriptors(), descriptors_before);
  EXPECT_EQ(Names(dir.path), std::set<std::string>{kMaster});
}

// The merges at the end cut into parts that threads merge apart give the
// bytes of one thread: many runs on several levels, the same line in many
// runs, lines too long to be sampled (some runs hold nothing else), folded
// keys, both orders and both line rules.
TEST(ZelmsortWays, MergesCutIntoPartsGiveTheOneThreadBytes) {
  std::vector<std::string> lines = MasterLines(4000, 31);
  std::mt19937 random(32);
  for (unsigned i = 0; i < 300; ++i) lines.push_back("17001 the same line in many runs");
  for (unsigned i = 0; i < 200; ++i) {
    lines.push_back(std::to_string(18001 + i) + " " +
                    std::string(1500 + random() % 600, static_cast<char>('a' + random() % 3)));
  }
  std::shuffle(lines.begin(), lines.end(), random);
  // Runs of long lines alone: a block of them, then the rest.
  for (unsigned i = 0; i < 40; ++i) lines.push_back("19001 " + std::string(1100 + i, 'm'));

  for (text::LineRule rule : {text::LineRule::kDos, text::LineRule::kLinux}) {
    const char* end = rule == text::LineRule::kDos ? "\r\n" : "\n";
    std::string input;
    for (const std::string& line : lines) input += line + end;
    for (bool by_key : {true, false}) {
      std::string expected;
      for (const std::string& line : ReferenceSorted(lines, by_key)) expected += line + end;
      const zelmsort::SortOrder order =
          by_key ? zelmsort::SortOrder::kByText : zelmsort::SortOrder::kByNumber;
      for (std::size_t budget : {std::size_t{8000}, std::size_t{60000}}) {
        for (unsigned threads : {1u, 2u, 3u, 8u, 16u}) {
          const std::string what = "rule " + std::to_string(static_cast<int>(rule)) + ", by key " +
                                   std::to_string(by_key) + ", budget " + std::to_string(budget) +
                                   ", threads " + std::to_string(threads);
          TempDir dir;
          const std::string path = dir.path + "/" + kMaster;
          WriteFileBytes(path, input);
          const zelmsort::SortCounts counts =
              zelmsort::SortFile(path, order, budget, rule, threads, 1);
          EXPECT_EQ(counts.way, zelmsort::SortWay::kByRuns) << what;
          // With threads, each reads a part of the input into runs of its own.
          EXPECT_EQ(counts.fillers, threads) << what;
          EXPECT_TRUE(ReadFileBytes(path) == expected) << what;
          EXPECT_EQ(Names(dir.path), std::set<std::string>{kMaster}) << what;
          if (threads == 1) {
            EXPECT_EQ(counts.most_merge_parts, 1u) << what;
          } else {
            EXPECT_GT(counts.most_merge_parts, 1u) << what;
            EXPECT_LE(counts.most_merge_parts, threads) << what;
          }
        }
      }
    }
  }
}

// Threads read parts of the input cut at line ends, and the lines they find
// are the lines of the whole file: a lone CR and CR LF at a cut, an LF
// inside a line (DOS) or a CR before one (Linux), a line longer than a
// part. By DOS rules the first Ctrl-Z ends the text, wherever it lies: in
// the first part, in a line in the middle, as the first byte of a part,
// as the last byte of the file (the budget leaves the records of the
// lines before it no room, or they would be sorted so). The bytes are
// those of the sort in memory.
TEST(ZelmsortWays, PartsOfTheInputHoldTheLinesOfTheWholeFile) {
  std::vector<std::string> lines = MasterLines(6000, 41);
  std::mt19937 random(42);
  for (unsigned i = 0; i < 6; ++i) {
    lines.push_back(std::to_string(20001 + i) + " " +
                    std::string(30000 + i, static_cast<char>('a' + i)));
  }
  std::shuffle(lines.begin(), lines.end(), random);
  for (text::LineRule rule : {text::LineRule::kDos, text::LineRule::kLinux}) {
    const bool dos = rule == text::LineRule::kDos;
    std::string text;
    for (std::size_t i = 0; i < lines.size(); ++i) {
      const unsigned kind = static_cast<unsigned>(random() % 4);
      std::string line = lines[i];
      if (kind == 0) line.insert(line.size() / 2, dos ? "\n" : "\r");
      text += line + (dos ? (kind == 1 ? "\r" : "\r\n") : (kind == 1 ? "\r\n" : "\n"));
    }
    // Where the second part of three starts, for a Ctrl-Z at its first byte:
    // just behind the first line end from a third of the file with it on.
    const std::size_t third = (text.size() + 1) / 3;
    std::size_t part_start = text.find('\r', third) + 1;
    if (text[part_start] == '\n') ++part_start;
    std::vector<std::pair<std::string, std::string>> inputs = {{"no Ctrl-Z", text}};
    if (dos) {
      for (const auto& [what, at] : std::vector<std::pair<std::string, std::size_t>>{
               {"a Ctrl-Z early", text.size() / 7},
               {"a Ctrl-Z amid a line in the middle", text.size() / 2 + 3},
               {"a Ctrl-Z as a part's first byte", part_start},
               {"a Ctrl-Z last", text.size()}}) {
        inputs.emplace_back(what, text.substr(0, at) + "\x1A" + text.substr(at));
      }
    }
    for (const auto& [what, input] : inputs) {
      for (bool by_key : {true, false}) {
        const zelmsort::SortOrder order =
            by_key ? zelmsort::SortOrder::kByText : zelmsort::SortOrder::kByNumber;
        std::string in_memory;
        for (unsigned threads : {1u, 2u, 3u, 8u}) {
          TempDir dir;
          const std::string path = dir.path + "/" + kMaster;
          WriteFileBytes(path, input);
          const std::size_t budget = threads == 1 ? std::size_t{1} << 26 : 8000;
          const zelmsort::SortCounts counts =
              zelmsort::SortFile(path, order, budget, rule, threads, 1);
          const std::string trace = what + ", rule " + std::to_string(dos) + ", threads " +
                                    std::to_string(threads) + ", by key " + std::to_string(by_key);
          if (threads == 1) {
            ASSERT_EQ(counts.way, zelmsort::SortWay::kInMemory) << trace;
            in_memory = ReadFileBytes(path);
            continue;
          }
          // A budget too small for ranges of numbers.
          EXPECT_EQ(counts.way, zelmsort::SortWay::kByRuns) << trace;
          EXPECT_EQ(counts.fillers, threads) << trace;
          EXPECT_TRUE(ReadFileBytes(path) == in_memory) << trace;
          EXPECT_EQ(Names(dir.path), std::set<std::string>{kMaster}) << trace;
        }
      }
    }
  }
}

// By text, an input far larger than a budget of some MiB goes through
// ranges of keys, cut at lines sampled from it, each range sorted in memory
// and written where it starts, on any number of threads: case variants in
// ASCII, code page 437 and UTF-8, a key shared by many lines (the cuts fall
// between their numbers), long lines, both rules and both widths. Found out
// after the first pass and sorted by the runs instead: a range too large for
// the budget (long lines, which are never cut at, sharing their first
// bytes), a Ctrl-Z before the last of the threads' parts. The bytes are
// the reference's either way, and no temporary file stays.
TEST(ZelmsortWays, TextFarAboveTheBudgetIsSortedByRangesOfKeys) {
  std::vector<std::string> five = MasterLines(150000, 45);
  for (std::size_t i = 0; i < five.size(); i += 3) {
    five[i] = five[i].substr(0, zelmsort::kKeyStart) + "one key shared by many lines";
  }
  for (std::size_t i = 1; i < five.size(); i += 500) five[i] += std::string(3000, 'l');
  std::vector<std::string> ten = MasterLines(150000, 46, master::kTenDigits.first);
  std::vector<std::string> long_ties = MasterLines(100000, 47);
  for (std::size_t i = 0; i < 2500; ++i) {
    long_ties.push_back(std::to_string(master::kFirstNumber + 100000 + i) + " zz" +
                        std::string(2000, static_cast<char>('a' + i % 26)));
  }
  // Before the last part of three.
  std::vector<std::string> ctrl_z = ten;
  ctrl_z.insert(ctrl_z.begin() + 95000, "\x1A" + ctrl_z[95000]);
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::size_t width;
    text::LineRule rule;
    bool by_ranges;
    bool by_ranges_on_threads = by_ranges;
  };
  const Case cases[] = {
      {"five digits", five, 5, text::LineRule::kDos, true},
      {"five digits, Linux text", five, 5, text::LineRule::kLinux, true},
      {"ten digits", ten, zelmsort::kWideNumberWidth, text::LineRule::kDos, true},
      {"a range of long lines too large", long_ties, 5, text::LineRule::kDos, false},
      {"a Ctrl-Z in the middle", ctrl_z, zelmsort::kWideNumberWidth, text::LineRule::kDos, true,
       false},
  };
  constexpr std::size_t kBudget = 2 << 20;
  for (const Case& c : cases) {
    const ShuffledMaster m = ShuffledMasterOf(c.lines, 48, true, c.width, c.rule);
    const std::vector<std::string>& lines = m.text;
    const std::string& input = m.input;
    const std::string& expected = m.expected;
    // Neither the input nor the records of its lines fit.
    ASSERT_GT(input.size(), kBudget) << c.what;
    ASSERT_GT(lines.size() * sizeof(zelmsort::LineRecord), kBudget) << c.what;
    for (unsigned threads : {1u, 3u, 8u}) {
      const std::string what = std::string(c.what) + ", threads " + std::to_string(threads);
      TempDir dir;
      const std::string path = dir.path + "/" + kMaster;
      WriteFileBytes(path, input);
      const zelmsort::SortCounts counts =
          zelmsort::SortFile(path, zelmsort::SortOrder::kByText, kBudget, c.rule, threads, 1);
      const bool by_ranges = threads == 1 ? c.by_ranges : c.by_ranges_on_threads;
      EXPECT_EQ(counts.way,
                by_ranges ? zelmsort::SortWay::kByKeyRanges : zelmsort::SortWay::kByRuns)
          << what;
      EXPECT_EQ(counts.lines, lines.size()) << what;
      EXPECT_TRUE(ReadFileBytes(path) == expected) << what;
      EXPECT_EQ(Names(dir.path), std::set<std::string>{kMaster}) << what;
    }
  }
}

// By number, an input larger than the budget whose numbers are distinct
// and not spread too thin, as a master's are before and after the deletion,
// goes through files by range of numbers, placed without a comparison, on
// any number of threads; anything else is found out (numbers spread too
// thin or a line without one before the first pass ends, a number twice
// while the ranges are placed, a range too large for the budget after the
// first pass, a Ctrl-Z that ends the text before the last of the threads'
// parts of the input) and sorted by comparisons to the same bytes. No
// temporary file stays either way.
TEST(ZelmsortWays, NumbersAboveTheBudgetArePlacedByRange) {
  std::vector<std::string> five = MasterLines(40000, 23);
  std::vector<std::string> ten = MasterLines(40000, 24, master::kTenDigits.first);
  std::vector<std::string> uneven;
  for (std::size_t i = 0; i < 2000; ++i) {
    uneven.push_back(std::to_string(master::kFirstNumber + i) + " " +
                     std::string(i < 10 ? 20000 : 10, static_cast<char>('a' + i % 26)));
  }
  std::vector<std::string> gaps;
  for (std::size_t i = 0; i < five.size(); ++i) {
    if (i % 3 != 1) gaps.push_back(five[i]);
  }
  std::vector<std::string> thin = ten;
  for (std::size_t i = 0; i < thin.size(); ++i) {
    thin[i].replace(0, zelmsort::kWideNumberWidth,
                    std::to_string(master::kTenDigits.first + i * 1000));
  }
  std::vector<std::string> twice = five;
  twice[39999] = twice[100];
  std::vector<std::string> unnumbered = five;
  unnumbered.push_back("a line without a number");
  // Shuffled, the last line moves: the Ctrl-Z stays where it is.
  std::vector<std::string> ctrl_z = five;
  ctrl_z.insert(ctrl_z.begin() + 20000, "\x1A" + ctrl_z[20000]);
  struct Case {
    const char* what;
    std::vector<std::string> lines;
    std::size_t width;
    std::size_t budget;
    text::LineRule rule;
    bool by_range;
    bool by_range_on_threads = by_range;
  };
  const Case cases[] = {
      {"five digits", five, 5, 200000, text::LineRule::kDos, true},
      {"five digits, Linux text", five, 5, 200000, text::LineRule::kLinux, true},
      {"ten digits", ten, zelmsort::kWideNumberWidth, 200000, text::LineRule::kDos, true},
      {"ten digits, few large ranges", ten, zelmsort::kWideNumberWidth, 800000,
       text::LineRule::kDos, true},
      {"a gap every third number", gaps, 5, 200000, text::LineRule::kDos, true},
      {"a budget too small for the ranges", five, 5, 3000, text::LineRule::kDos, false},
      {"numbers a thousand apart", thin, zelmsort::kWideNumberWidth, 200000, text::LineRule::kDos,
       false},
      {"a number twice", twice, 5, 200000, text::LineRule::kDos, false},
      {"an unnumbered line", unnumbered, 5, 200000, text::LineRule::kDos, false},
      {"a range too large", uneven, 5, 100000, text::LineRule::kDos, false},
      {"a Ctrl-Z in the middle", ctrl_z, 5, 200000, text::LineRule::kDos, true, false},
  };
  for (const Case& c : cases) {
    const ShuffledMaster m = ShuffledMasterOf(c.lines, 25, false, c.width, c.rule);
    const std::vector<std::string>& lines = m.text;
    const std::string& input = m.input;
    const std::string& expected = m.expected;
    ASSERT_GT(input.size(), c.budget) << c.what;
    for (unsigned threads : {1u, 3u, 8u}) {
      const std::string what = std::string(c.what) + ", threads " + std::to_string(threads);
      TempDir dir;
      const std::string path = dir.path + "/" + kMaster;
      WriteFileBytes(path, input);
      const zelmsort::SortCounts counts =
          zelmsort::SortFile(path, zelmsort::SortOrder::kByNumber, c.budget, c.rule, threads, 1);
      EXPECT_EQ(counts.way == zelmsort::SortWay::kByNumberRanges,
                threads == 1 ? c.by_range : c.by_range_on_threads)
          << what;
      EXPECT_EQ(counts.lines, lines.size()) << what;
      EXPECT_TRUE(ReadFileBytes(path) == expected) << what;
      EXPECT_EQ(Names(dir.path), std::set<std::string>{kMaster}) << what;
    }
  }
}

}  // namespace
