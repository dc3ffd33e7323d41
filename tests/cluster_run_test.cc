// zelm-mpi on 1 to 8 ranks against zelm on the same inputs: the result
// files and zelm_del.dat byte for byte and with the same permission bits,
// nothing else in zelm#dir, the console of a complete run, nothing left in
// the ranks' TMPDIR. A table of the inputs that try the sharing out: empty
// files, lines without their end, Ctrl-Z where a share starts after it, one
// large file among small ones, thousands of small files, lines longer than a
// rank's budget, more lines than its budget's marks of deleted lines, case
// variants in UTF-8 and code page 437, lines that look like the master's
// markers; each by both line rules, with and without /i, and with zelm's
// options that change the results, stdout or the console.

#include "tests/support/cluster_run.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/whole_run.h"
#include "text/line_rule.h"

namespace {

using testing_support::ClusterMode;
using testing_support::Describe;
using testing_support::InputFile;
using testing_support::kClusterModes;
using testing_support::MarkerLine;
using testing_support::MarkerPrefix;
using text::LineRule;

struct EdgeCase {
  std::string name;
  std::vector<InputFile> files;
  std::size_t budget = 0;  // ZELMSORT_BUDGET for the ranks; 0 for the default
};

// count lines made by line(n), each ended by end.
std::string Lines(std::size_t count, const std::function<std::string(std::size_t)>& line,
                  const std::string& end = "\r\n") {
  std::string text;
  for (std::size_t n = 0; n < count; ++n) text += line(n) + end;
  return text;
}

std::string Word(std::size_t n) {
  static const char* const kWords[] = {"apple", "Pear",  "plum",   "APPLE", "fig",
                                       "pear",  "Plum!", "cherry", "Fig",   ""};
  return std::string(kWords[n % 10]) + std::to_string(n % 97);
}

std::vector<EdgeCase> EdgeCases() {
  std::vector<EdgeCase> cases;
  cases.push_back({"empty files", {{"a.txt", ""}, {"b.txt", ""}, {"c.txt", "\r\n"}}});
  cases.push_back({"no last line end",
                   {{"a.txt", "x\r\ny"}, {"b.txt", "y\r\nx"}, {"c.txt", "x\ny\rz"}, {"d", "y"}}});
  // A Ctrl-Z a third of the way into a file that every share cuts, another
  // between CR and LF, and files that are nothing but one.
  cases.push_back({"Ctrl-Z",
                   {{"big.txt", Lines(3000, Word) + "after\x1A" + Lines(6000, Word)},
                    {"crlf.txt", Lines(500, Word) + "x\r\x1A\n" + Lines(500, Word)},
                    {"only.txt", "\x1A"},
                    {"start.txt",
                     "\x1A"
                     "apple1\r\n"},
                    {"end.txt", Lines(300, Word) + "\x1A"}},
                   8192});
  {
    std::vector<InputFile> files = {{"large.txt", Lines(60000, Word)}};
    for (int i = 0; i < 5; ++i) files.push_back({"small" + std::to_string(i), Lines(7, Word)});
    cases.push_back({"one large file among small ones", files});
  }
  {
    std::vector<InputFile> files;
    for (int i = 0; i < 2000; ++i) {
      files.push_back({"f" + std::to_string(i) + ".txt",
                       Word(static_cast<std::size_t>(i)) + "\r\n" +
                           Word(static_cast<std::size_t>(i * 7)) + (i % 3 ? "\r\n" : "")});
    }
    cases.push_back({"thousands of small files", files});
  }
  // Lines far longer than the budget, and far longer than the pieces the
  // ranks exchange: they go in many rounds, and sort through the runs.
  cases.push_back({"lines longer than the budget",
                   {{"a.txt", std::string(20000, 'x') + "\r\n" + std::string(30000, 'Y') +
                                  "\r\nshort\r\n" + std::string(20000, 'X') + "\r\n"},
                    {"b.txt", "short\r\n" + std::string(20000, 'x') + "\r\n" +
                                  std::string(30000, 'y') + "\n" + std::string(20000, 'x')}},
                   4096});
  cases.push_back({"case variants in UTF-8 and code page 437",
                   {{"utf8.txt",
                     "M\xC3\x9C"
                     "NCHEN\r\nm\xC3\xBC"
                     "nchen\r\n\xCE\xA3\xCF\x83\xCF\x82\r\n"
                     "\xCF\x83\xCF\x83\xCF\x83\r\n\xE2\x84\xAA"
                     "elvin\r\nkelvin\r\n"
                     "\xC3\x9F\r\n\xE1\xBA\x9E\r\nss\r\n\xC4\xB0\r\ni\r\n"},
                    {"cp437.txt",
                     "\x84pfel\r\n\x8Epfel\r\nM\x9A"
                     "NCHEN\r\nm\x81nchen\r\n\xA4\r\n\xA5\r\n"
                     "\xC3x\r\nKELVIN\r\n"},
                    {"ascii.txt", "Kelvin\r\nmünchen\r\nAPFEL\r\nSS\r\nI\r\n"}}});
  cases.push_back({"lines like markers",
                   {{"a.txt", MarkerLine("a.txt") + "\r\n" + MarkerLine("b.txt") + "\r\nplain\r\n" +
                                  MarkerPrefix() + "\r\n"},
                    {"b.txt", MarkerLine("b.txt") + "\r\n" + MarkerLine("A.TXT") + "\r\nPLAIN\r\n" +
                                  MarkerPrefix().substr(0, 45) + "\r\n" + MarkerLine("a.txt")}}});
  // More lines on every rank than a window of deletion marks holds (a
  // quarter of the budget in bits): the marks of later windows wait in files.
  cases.push_back({"more lines than a window of marks",
                   {{"a.txt", Lines(20000, Word)}, {"b.txt", Lines(3000, Word)}},
                   1024});
  // Every kind of line end, and cuts that fall between CR and LF.
  cases.push_back({"line ends",
                   {{"crlf.txt", Lines(400, Word)},
                    {"cr.txt", Lines(400, Word, "\r")},
                    {"lf.txt", Lines(400, Word, "\n")},
                    {"mixed.txt", Lines(400, Word, "\r\r\n") + Lines(300, Word, "\n\r")},
                    {"empty lines", Lines(300, [](std::size_t) { return ""; })}},
                   2048});
  return cases;
}

class ClusterRun : public ::testing::TestWithParam<int> {};

TEST_P(ClusterRun, GivesZelmsResults) {
  const std::string why_not = testing_support::WhyNoClusterRuns();
  if (!why_not.empty()) GTEST_SKIP() << why_not;
  const int ranks = GetParam();
  for (const EdgeCase& edge : EdgeCases()) {
    for (const ClusterMode& mode : kClusterModes) {
      for (const std::vector<std::string>& options : testing_support::kClusterOptionSets) {
        if (options == testing_support::kQuietOptions && &mode != &kClusterModes[0]) continue;
        const std::string mismatch =
            testing_support::ClusterMismatch(edge.files, ranks, mode, edge.budget, options);
        EXPECT_EQ(mismatch, "") << edge.name << ", " << Describe(mode) << ", " << Describe(options)
                                << ", " << ranks << (ranks == 1 ? " rank" : " ranks");
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ranks, ClusterRun, ::testing::Range(1, 9));

}  // namespace
