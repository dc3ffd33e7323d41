// The fault sweep's readers of strace's lines and of the runtime error line:
// a misread line would make the sweep count calls wrongly or take a
// documented failure for an undocumented one.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "tests/support/fault_run.h"

namespace {

using testing_support::CallCounts;
using testing_support::CountCalls;
using testing_support::ParseRuntimeErrorLine;
using testing_support::RuntimeErrorLine;
using testing_support::TracedCalls;

// A line is accepted only in one exact layout: three digits, then two groups of four with a colon
// between, then CR LF, with nothing before or after. The second group is read as hexadecimal with
// capital letters, so 001C gives 28 while 001c is refused.
TEST(SupportFaultRun, RuntimeErrorLine) {
  struct Case {
    std::string text;
    bool parses;
    int number, operation, error;
  };
  const Case cases[] = {
      {"Runtime error 002 at 0001:0002.\r\n", true, 2, 1, 2},
      {"Runtime error 101 at 0004:001C.\r\n", true, 101, 4, 0x1C},
      {"Runtime error 162 at 0009:FFFF.\r\n", true, 162, 9, 0xFFFF},
      {"Runtime error 002 at 0001:0002.\n", false, 0, 0, 0},     // LF alone
      {"Runtime error 002 at 0001:0002.", false, 0, 0, 0},       // no line end
      {"Runtime error 002 at 0001:0002.\r\nx", false, 0, 0, 0},  // more after it
      {"Runtime error 02 at 0001:0002.\r\n", false, 0, 0, 0},    // two digits
      {"Runtime error 0002 at 0001:0002.\r\n", false, 0, 0, 0},  // four digits
      {"Runtime error 002 at 001:0002.\r\n", false, 0, 0, 0},
      {"Runtime error 002 at 0001:00002.\r\n", false, 0, 0, 0},
      {"Runtime error 002 at 0001:001c.\r\n", false, 0, 0, 0},  // lower-case hex
      {"Runtime error 002 at 0001 0002.\r\n", false, 0, 0, 0},
      {" Runtime error 002 at 0001:0002.\r\n", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    RuntimeErrorLine line;
    // The -1 is a value that no accepted row expects, so the else branch below can tell that a
    // refused line left number alone. The other two fields are not set here and are compared only
    // after a line that parses.
    line.number = -1;
    EXPECT_EQ(ParseRuntimeErrorLine(c.text, line), c.parses) << testing::PrintToString(c.text);
    if (c.parses) {
      EXPECT_EQ(line.number, c.number) << c.text;
      EXPECT_EQ(line.operation, c.operation) << c.text;
      EXPECT_EQ(line.error, c.error) << c.text;
    } else {
      EXPECT_EQ(line.number, -1) << "changed by a line that does not parse: " << c.text;
    }
  }
}

// The loader's calls end where it unmaps the cache of library names it
// opened and mapped; a mapping of another descriptor, or an unmapping of
// another address, is not that end.
TEST(SupportFaultRun, LoaderCallsEndAtTheUnmappedCache) {
  // The two loader counts and program_openat are what the split of one trace must give. The sum of
  // the openat counts is the number of openat lines in the trace, so a call put on the wrong side
  // shows in both.
  struct Case {
    std::string name, trace;
    int loader_openat, loader_munmap, program_openat;
  };
  const std::string exec = "123 execve(\"/bin/x\", [\"x\"], 0x7ffd /* 1 var */) = 0\n";
  // The 3 returned here is the descriptor that the mmap line has to name as its fifth argument to
  // count as the mapping of this cache.
  const std::string open_cache =
      "123 openat(AT_FDCWD, \"/etc/ld.so.cache\", O_RDONLY|O_CLOEXEC) = 3\n";
  // The address returned here is what ties the munmap line to the mapping: the same address must
  // come back as its first argument.
  const std::string map_cache =
      "123 mmap(NULL, 41675, PROT_READ, MAP_PRIVATE, 3, 0) = 0x7f4a850e7000\n";
  const std::string unmap_cache = "123 munmap(0x7f4a850e7000, 41675)     = 0\n";
  const std::string open_input = "123 openat(AT_FDCWD, \"in/a.txt\", O_RDONLY) = 4\n";
  // In the first row the cache's openat goes to the loader and that of in/a.txt to the program.
  // Where a link of the chain open, map, unmap is broken, the loader gets nothing and both openat
  // calls are the program's, hence 0, 0, 2. The row without a pid column cuts the four characters
  // "123 " from the last line with substr(4).
  const Case cases[] = {
      {"whole", exec + open_cache + map_cache + unmap_cache + open_input, 1, 1, 1},
      {"no pid column",
       "openat(AT_FDCWD, \"/etc/ld.so.cache\", O_RDONLY|O_CLOEXEC) = 3\n"
       "mmap(NULL, 41675, PROT_READ, MAP_PRIVATE, 3, 0) = 0x7f4a850e7000\n"
       "munmap(0x7f4a850e7000, 41675) = 0\n" +
           open_input.substr(4),
       1, 1, 1},
      {"another address unmapped",
       exec + open_cache + map_cache + "123 munmap(0x7f4a850e8000, 41675) = 0\n" + open_input, 0, 0,
       2},
      {"another descriptor mapped",
       exec + open_cache +
           "123 mmap(NULL, 41675, PROT_READ, MAP_PRIVATE, 4, 0) = 0x7f4a850e7000\n" + unmap_cache +
           open_input,
       0, 0, 2},
      {"mapped writable",
       exec + open_cache +
           "123 mmap(NULL, 41675, PROT_READ|PROT_WRITE, MAP_PRIVATE, 3, 0) = 0x7f4a850e7000\n" +
           unmap_cache + open_input,
       0, 0, 2},
      {"no cache", exec + open_input, 0, 0, 1},
  };
  for (const Case& c : cases) {
    const CallCounts counts = CountCalls(TracedCalls(c.trace));
    // A kind of call that has no entry in the map counts as 0, which the rows with no loader calls
    // need. The map is const, so operator[] could not be used here.
    const auto count = [](const std::map<std::string, int>& of, const char* kind) {
      const auto found = of.find(kind);
      return found == of.end() ? 0 : found->second;
    };
    EXPECT_EQ(count(counts.loader, "openat"), c.loader_openat) << c.name;
    EXPECT_EQ(count(counts.loader, "munmap"), c.loader_munmap) << c.name;
    EXPECT_EQ(count(counts.program, "openat"), c.program_openat) << c.name;
  }
}

}  // namespace
