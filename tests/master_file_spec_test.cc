// The file argument as the directory to search and the pattern to match, and
// wildcard matching of file names.

#include <gtest/gtest.h>

#include <string>

#include "master/file_spec.h"

namespace {

// Checks how an argument is split into directory and pattern, and how a pattern is matched to a
// name, using tables of inputs and expected results. The split tests share one row type and one
// checking function, and each table holds one rule. Each expected directory ends in a slash, so a
// name can be appended to it as it is. The tests create no files, so the results must come from
// the text alone.
struct SplitCase {
  const char* name;
  std::string spec;
  std::string current_directory;
  std::string spec_directory;
  std::string name_pattern;
};

// The trace puts the row's name on a failure. Both checks are EXPECT, so a wrong directory neither
// hides a wrong pattern nor stops the rows after it.
void ExpectSplits(const SplitCase& split) {
  SCOPED_TRACE(split.name);
  const master::FileSpec result = master::SplitFileSpec(split.spec, split.current_directory);
  EXPECT_EQ(result.spec_directory, split.spec_directory);
  EXPECT_EQ(result.name_pattern, split.name_pattern);
}

TEST(MasterFileSpec, RelativeSpecIsTakenFromTheCurrentDirectory) {
  const SplitCase cases[] = {
      {"a pattern", "*.txt", "/work/sub", "/work/sub/", "*.txt"},
      {"a plain name", "notes.html", "/work/sub", "/work/sub/", "notes.html"},
      {"a subdirectory", "a/b/*.txt", "/work/sub", "/work/sub/a/b/", "*.txt"},
      {"at the root", "*.txt", "/", "/", "*.txt"},
      {"below the root", "a/*.txt", "/", "/a/", "*.txt"},
      {"current directory unknown", "*.txt", "", "/", "*.txt"},
      {"current directory unknown, subdirectory", "a/x", "", "/a/", "x"},
      {"empty argument", "", "/work/sub", "/work/sub/", ""},
      {"empty argument at the root", "", "/", "/", ""},
      {"empty argument, current directory unknown", "", "", "/", ""},
  };
  for (const SplitCase& split : cases) ExpectSplits(split);
}

TEST(MasterFileSpec, AbsoluteSpecIgnoresTheCurrentDirectory) {
  // The last slash divides the argument, so /tmp/x means the name x in /tmp/ even if x is a
  // directory, while /notes/ leaves the pattern empty.
  const SplitCase cases[] = {
      {"a pattern", "/a/b/*.*", "/work/sub", "/a/b/", "*.*"},
      {"a directory and a trailing slash", "/notes/", "/work/sub", "/notes/", ""},
      {"a directory without a trailing slash", "/tmp/x", "/work/sub", "/tmp/", "x"},
      {"the root", "/", "/work/sub", "/", ""},
      {"a name at the root", "/x.txt", "/work/sub", "/", "x.txt"},
      {"current directory unknown", "/a/*.txt", "", "/a/", "*.txt"},
  };
  for (const SplitCase& split : cases) ExpectSplits(split);
}

TEST(MasterFileSpec, DotComponentsAreResolvedWithoutTheFileSystem) {
  // A dot-dot drops the directory before it and has no effect at the root. As a last component, .
  // and .. still count as directories and leave an empty pattern. The last row goes from /w/s to
  // /w/s/a, back to /w/s, up to /w, then down to /w/b/.
  const SplitCase cases[] = {
      {"dot-dot in the middle", "/a/b/../c/*.*", "/work/sub", "/a/c/", "*.*"},
      {"dot-dot first", "../x?.doc", "/work/sub", "/work/", "x?.doc"},
      {"two dot-dots", "../../x", "/work/sub", "/", "x"},
      {"dot-dot beyond the root", "../../../../x", "/work/sub", "/", "x"},
      {"dot-dot at the root", "/../x", "/work/sub", "/", "x"},
      {"dot-dot at the root, relative", "../x", "/", "/", "x"},
      {"dot-dot ending the argument", "a/..", "/work/sub", "/work/sub/", ""},
      {"dot-dot ending the argument at the root", "/..", "/work/sub", "/", ""},
      {"dot-dot alone", "..", "/work/sub", "/work/", ""},
      {"dot ending the argument", "a/.", "/work/sub", "/work/sub/a/", ""},
      {"dot alone", ".", "/work/sub", "/work/sub/", ""},
      {"dot first", "./*.txt", "/work/sub", "/work/sub/", "*.txt"},
      {"dot in the middle", "/a/./b/*.txt", "/work/sub", "/a/b/", "*.txt"},
      {"dot at the root", "/./x", "/work/sub", "/", "x"},
      {"dots and dot-dots mixed", "./a/./b/.././../c/*", "/work/sub", "/work/sub/c/", "*"},
      {"dot-dot undoing a dot-dot's target", "a/../../b/x", "/w/s", "/w/b/", "x"},
  };
  for (const SplitCase& split : cases) ExpectSplits(split);
}

TEST(MasterFileSpec, EverythingElseIsKeptAsWritten) {
  const SplitCase cases[] = {
      {"repeated slashes stay", "a//b/./*.txt", "/work/sub", "/work/sub/a//b/", "*.txt"},
      {"a trailing double slash stays", "/a//", "/work/sub", "/a//", ""},
      {"a leading double slash stays", "//a/x", "/work/sub", "//a/", "x"},
      {"names that only start with dots", "..a/.b/...", "/work/sub", "/work/sub/..a/.b/", "..."},
      {"a pattern that starts with dots", "../..x", "/work/sub", "/work/", "..x"},
      {"no upper-casing", "Mixed/Notes.HTML", "/Work/Sub", "/Work/Sub/Mixed/", "Notes.HTML"},
      {"a backslash is an ordinary byte", "a\\b\\*.txt", "/work/sub", "/work/sub/", "a\\b\\*.txt"},
      {"a backslash in a directory", "c:\\dos/*.txt", "/work/sub", "/work/sub/c:\\dos/", "*.txt"},
      {"a long name is not cut", "a_rather_long_file_name_indeed.markdown", "/w", "/w/",
       "a_rather_long_file_name_indeed.markdown"},
      {"bytes that are not UTF-8", "\xff/\xfe*.txt", "/w\x80", "/w\x80/\xff/", "\xfe*.txt"},
      {"blanks", " a / b.txt", "/work/sub", "/work/sub/ a /", " b.txt"},
  };
  for (const SplitCase& split : cases) ExpectSplits(split);
}

TEST(MasterFileSpec, SpecFarLongerThanAPathIsKeptWhole) {
  const std::string name(5000, 'n');
  std::string directories;
  for (int i = 0; i < 2000; ++i) directories += "d/";
  std::string climb = directories;
  // From /work the path goes down 2000 levels to depth 2001, so 2005 climbs leave four with
  // nowhere to go, and these must be ignored.
  for (int i = 0; i < 2005; ++i) climb += "../";
  const SplitCase cases[] = {
      {"a long name", name, "/work", "/work/", name},
      {"a long path", directories + "*.txt", "/work", "/work/" + directories, "*.txt"},
      {"a long path climbed back beyond the root", climb + "x", "/work", "/", "x"},
  };
  for (const SplitCase& split : cases) ExpectSplits(split);
}

TEST(MasterFileSpec, MatchesEachFieldOnItsOwn) {
  struct Case {
    const char* pattern;
    const char* name;
    bool matches;
  };
  // Pattern and name are each divided at their last dot and both halves must match, so * fits
  // README but not a.txt, and a.* fails on a.b.c because a is not a.b. A ? takes one character, or
  // none at the end of a half: a?.txt fits a.txt, yet ?a fails on a because the ? has used up the
  // only letter.
  const Case cases[] = {
      {"*.*", "a.txt", true},
      {"*.*", "README", true},
      {"*.*", "a.b.c", true},
      {"*", "README", true},
      {"*", "a.txt", false},
      {"*.txt", "a.txt", true},
      {"*.txt", "a.txt.bak", false},
      {"*.TXT", "a.txt", true},
      {"*.txt", "A.TXT", true},
      {"a?.txt", "a.txt", true},
      {"a?.txt", "ab.txt", true},
      {"a?.txt", "abc.txt", false},
      {"?", "ab", false},
      {"??", "a", true},
      {"?a", "a", false},
      {"a?c", "ac", false},
      {"a?c", "abc", true},
      {"*a", "banana", true},
      {"*n*n*", "banana", true},
      {"*x*", "banana", false},
      {"b*a", "banana", true},
      {"b*n", "banana", false},
      {"*ab?", "abab", true},
      {"notes.html", "notes.html", true},
      {"notes.htm", "notes.html", false},
      {"a.b.*", "a.b.c", true},
      {"a.*", "a.b.c", false},
      {"*.", "README", true},
      {"abc.", "abc", true},
      {"", "a", false},
      {"x?.doc", "x.doc", true},
      {"x?.doc", "xy.DOC", true},
      {"*.t?t", "a.tt", false},
      {"*.t??", "a.t", true},
      {"\xC3\xA4*", "\xC3\xA4.txt", false},
      {"\xC3\xA4*.*", "\xC3\xA4.txt", true},
      {"\xC3\xA4*.*", "\xC3\x84.txt", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(master::MatchesNamePattern(c.pattern, c.name), c.matches)
        << c.pattern << " vs " << c.name;
  }
}

TEST(MasterFileSpec, ManyStarsStayFast) {
  // With no b in the name, the first pattern has to fail, and trying every way for the stars to
  // share 255 letters would practically never end. No time is checked, so a slow matcher shows as
  // a test that hangs.
  const std::string name(255, 'a');
  EXPECT_FALSE(master::MatchesNamePattern("*a*a*a*a*a*a*a*a*a*a*b", name));
  EXPECT_TRUE(master::MatchesNamePattern("*a*a*a*a*a*a*a*a*a*a*", name));
}

}  // namespace
