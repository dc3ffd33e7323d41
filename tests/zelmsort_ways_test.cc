// Each way of sorting on its own, in this process: a job opened on a small
// file, the way run with a tiny budget and a few threads, its output
// against the plain reference order, and the work it counted against the
// work it expected.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "platform/file.h"
#include "tests/support/reference_order.h"
#include "tests/support/temp_dir.h"
#include "text/line_rule.h"
#include "zelmsort/by_key_ranges.h"
#include "zelmsort/by_number_ranges.h"
#include "zelmsort/by_records.h"
#include "zelmsort/by_runs.h"
#include "zelmsort/in_memory.h"
#include "zelmsort/progress.h"
#include "zelmsort/sort_job.h"
#include "zelmsort/temp_files.h"

namespace {

using testing_support::ReferenceSorted;
using testing_support::TempDir;
using zelmsort::SortOrder;
using zelmsort::SortWay;
using Lines = std::vector<std::string>;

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

std::string Joined(const Lines& lines, text::LineRule rule) {
  std::string bytes;
  for (const std::string& line : lines) {
    bytes += line;
    bytes += rule == text::LineRule::kDos ? "\r\n" : "\n";
  }
  return bytes;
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

}  // namespace
