// Whole runs over pairs of spellings, with and without /i: which lines are
// one line apart from case, in UTF-8 and in code page 437.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/whole_run.h"

namespace {

using testing_support::DosLines;
using testing_support::FinishedRun;
using testing_support::RunToFinish;
using testing_support::WholeRun;

struct FoldPair {
  const char* what;
  std::string a;
  std::string b;
  bool one_line_under_i;
};

const FoldPair kPairs[] = {
    // Second bytes of UTF-8 letters are code-page-437 letters: not a reason
    // to merge them.
    {"A acute, U acute", "\xC3\x81vila", "\xC3\x9Avila", false},
    {"a umlaut, a ring", "B\xC3\xA4r", "B\xC3\xA5r", false},
    {"Cyrillic IO, KA", "\xD0\x81", "\xD0\x9A", false},
    // Case partners of every script.
    {"German", "M\xC3\x9CNCHEN", "m\xC3\xBCnchen", true},
    {"French", "\xC3\x88RE", "\xC3\xA8re", true},
    {"Cyrillic", "\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0", "\xD1\x91\xD0\x9B\xD0\x9A\xD0\x90", true},
    {"Greek with final sigma", "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
     "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82", true},
    {"Kelvin sign", "\xE2\x84\xAA", "k", true},
    {"Armenian", "\xD4\xB1\xD5\x8E", "\xD5\xA1\xD5\xBE", true},
    {"Georgian Mtavruli", "\xE1\xB2\x90", "\xE1\x83\x90", true},
    {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F", true},
    // One code point to one: no full or Turkic folding.
    {"sharp s is not ss",
     "Stra\xC3\x9F"
     "e",
     "STRASSE", false},
    {"dotted capital I is not i", "\xC4\xB0", "i", false},
    // Code page 437, as always; a stray high byte keeps a line from being
    // taken for UTF-8.
    {"cp437 a umlaut", "b\x84r", "B\x8ER", true},
    {"cp437 u umlaut", "\x81", "\x9A", true},
    {"cp437 o umlaut", "\x94l", "\x99L", true},
    {"cp437 a ring", "\x86", "\x8F", true},
    {"cp437 ae", "\x91", "\x92", true},
    {"cp437 e acute", "\x82t\x82", "\x90T\x90", true},
    {"cp437 n tilde", "\xA4", "\xA5", true},
    {"cp437 c cedilla", "\x87", "\x80", true},
    {"cp437 a grave has no capital", "\x85", "A", false},
    {"UTF-8 letter beside an ill-formed byte", "\xC3\xA9\x84", "\xC3\xA9\x8E", true},
    {"such a line folds no UTF-8 letter", "\xC3\xA9\x84", "\xC3\x89\x84", false},
    {"overlong form", "\xC0\x80\xC3\xA9", "\xC0\x80\xC3\x89", false},
    {"surrogate", "\xED\xA0\x80\xC3\xA9", "\xED\xA0\x80\xC3\x89", false},
    {"plain ASCII", "abc", "ABC", true},
};

// A line that sorts between the spellings of most pairs when case is
// folded byte by byte: unless the sort folds as the deletion does, the two
// spellings are not neighbours.
const std::string kBetween = "M\xC3\xA0x";

TEST(DriverWholeRunFold, EachPairIsOneLineUnderSlashIOnlyWhereItShouldBe) {
  for (const FoldPair& pair : kPairs) {
    for (bool ignoring_case : {false, true}) {
      SCOPED_TRACE(std::string(pair.what) + (ignoring_case ? " with /i" : " without /i"));
      WholeRun run;
      run.AddInputs({{"A.TXT", DosLines({pair.a})},
                     {"B.TXT", DosLines({pair.b})},
                     {"C.TXT", DosLines({kBetween, "\xC3\x9Cx", "\xC3\xBCy"})}});
      std::vector<std::string> args = {run.Spec("*.TXT")};
      if (ignoring_case) args.push_back("/i");
      FinishedRun finished = RunToFinish(run, args, ignoring_case);
      const std::string& c = finished.storage["C.TXT"];
      EXPECT_EQ(c, DosLines({kBetween, "\xC3\x9Cx", "\xC3\xBCy"}));
      if (!ignoring_case || !pair.one_line_under_i) {
        EXPECT_EQ(finished.storage["A.TXT"], DosLines({pair.a}));
        EXPECT_EQ(finished.storage["B.TXT"], DosLines({pair.b}));
        EXPECT_EQ(finished.storage["zelm_del.dat"], "");
        continue;
      }
      // The spelling that sorts last byte for byte survives.
      const bool a_survives = pair.a > pair.b;
      EXPECT_EQ(finished.storage["A.TXT"], a_survives ? DosLines({pair.a}) : "");
      EXPECT_EQ(finished.storage["B.TXT"], a_survives ? "" : DosLines({pair.b}));
      EXPECT_EQ(finished.storage["zelm_del.dat"], DosLines({a_survives ? pair.b : pair.a}));
    }
  }
}

TEST(DriverWholeRunFold, SpellingsOfSeveralScriptsInOneFileLeaveOneEach) {
  WholeRun run;
  const std::vector<std::string> lines = {"m\xC3\xBCnchen",
                                          "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
                                          "M\xC3\x9CNCHEN",
                                          "\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0",
                                          "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
                                          "Stra\xC3\x9F"
                                          "e",
                                          "\xD1\x91\xD0\x9B\xD0\x9A\xD0\x90",
                                          "STRASSE",
                                          "M\xC3\xBCnchen"};
  run.AddInput({"A.TXT", DosLines(lines)});
  FinishedRun finished = RunToFinish(run, {run.Spec("A.TXT"), "/i"}, true);
  // Of each group the spelling last byte for byte, where it stands.
  EXPECT_EQ(finished.storage["A.TXT"],
            DosLines({"m\xC3\xBCnchen", "\xCE\xBF\xCE\xB4\xCE\xBF\xCF\x82",
                      "Stra\xC3\x9F"
                      "e",
                      "\xD1\x91\xD0\x9B\xD0\x9A\xD0\x90", "STRASSE"}));
  // Deleted lines stand in the sort's order; which ones is what counts here.
  std::vector<std::string> deleted;
  const std::string& listed = finished.storage["zelm_del.dat"];
  for (std::size_t at = 0, end; (end = listed.find("\r\n", at)) != std::string::npos;
       at = end + 2) {
    deleted.push_back(listed.substr(at, end - at));
  }
  std::sort(deleted.begin(), deleted.end());
  std::vector<std::string> expected = {"M\xC3\x9CNCHEN", "M\xC3\xBCnchen",
                                       "\xCE\x9F\xCE\x94\xCE\x9F\xCE\xA3",
                                       "\xD0\x81\xD0\xBB\xD0\xBA\xD0\xB0"};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(deleted, expected);
}

}  // namespace
