// Wildcard matching of file names.

#include <gtest/gtest.h>

#include "master/name_pattern.h"

namespace {

// Runs MatchesNamePattern over a table of patterns and names, then over a long name that would
// make a backtracking matcher slow; the tests share no state.
TEST(MasterNamePattern, MatchesEachFieldOnItsOwn) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // A closing dot asks for an empty extension, which a name without a dot has too, so *. fits
  // README and abc. fits abc. ASCII case is ignored, but the UTF-8 pair C3 A4 and C3 84 is not
  // folded.
  const Case cases[] = {
      {"*.*", "a.txt", true},       {"*.*", "README", true},       {"*.*", "a.b.c", true},
      {"*", "README", true},        {"*", "a.txt", false},         {"*.txt", "a.txt", true},
      {"*.txt", "a.txt.bak", false},{"*.TXT", "a.txt", true},      {"*.txt", "A.TXT", true},
      {"a?.txt", "a.txt", true},    {"a?.txt", "ab.txt", true},    {"a?.txt", "abc.txt", false},
      {"?", "ab", false},           {"??", "a", true},             {"?a", "a", false},
      {"a?c", "ac", false},         {"a?c", "abc", true},          {"*a", "banana", true},
      {"*n*n*", "banana", true},    {"*x*", "banana", false},      {"b*a", "banana", true},
      {"b*n", "banana", false},     {"*ab?", "abab", true},        {"notes.html", "notes.html", true},
      {"notes.htm", "notes.html", false}, {"a.b.*", "a.b.c", true}, {"a.*", "a.b.c", false},
      {"*.", "README", true},       {"abc.", "abc", true},         {"", "a", false},
      {"x?.doc", "x.doc", true},    {"x?.doc", "xy.DOC", true},    {"*.t?t", "a.tt", false},
      {"*.t??", "a.t", true},       {"\xC3\xA4*", "\xC3\xA4.txt", false},
      {"\xC3\xA4*.*", "\xC3\xA4.txt", true}, {"\xC3\xA4*.*", "\xC3\x84.txt", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(master::MatchesNamePattern(c.pattern, c.name), c.matches)
        << c.pattern << " vs " << c.name;
  }
}

TEST(MasterNamePattern, ManyStarsStayFast) {
  // The name has no dot, so all 255 letters fall in one field for the stars to share; the final b
  // is what forces the first search to fail.
  const std::string name(255, 'a');
  EXPECT_FALSE(master::MatchesNamePattern("*a*a*a*a*a*a*a*a*a*a*b", name));
  EXPECT_TRUE(master::MatchesNamePattern("*a*a*a*a*a*a*a*a*a*a*", name));
}

}  // namespace
