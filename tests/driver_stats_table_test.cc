// The table --stats prints: its layout, its widths up to nineteen digits,
// the names as the console shows them, and how it is written.

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "driver/stats_table.h"

namespace {

using namespace std::string_literals;

struct Input {
  std::string name;
  std::uint64_t read, kept;
};

// The index and the split's counts of a run over these inputs, their
// markers numbered from first on.
struct CountedRun {
  master::InputIndex inputs;
  master::ResultLines results;
};

CountedRun RunOf(const std::vector<Input>& in_order, std::uint64_t first = 10001) {
  CountedRun run;
  std::uint64_t number = first;
  for (const Input& input : in_order) {
    run.inputs.marker_numbers.push_back(number);
    number += input.read + 1;
    run.results.kept.push_back(input.kept);
    run.results.names += input.name + '\0';
  }
  run.inputs.master_lines = number - first;
  return run;
}

// The table, and the pieces it was written in.
std::string TableOf(const CountedRun& run, std::vector<std::size_t>* pieces = nullptr) {
  std::string table;
  EXPECT_EQ(driver::WriteStatsTable(run.inputs, run.results,
                                    [&](std::string_view piece) {
                                      table += piece;
                                      if (pieces != nullptr) pieces->push_back(piece.size());
                                      return 0;
                                    }),
            0);
  return table;
}

TEST(DriverStatsTable, CountsStandRightAlignedUnderTheirHeadings) {
  const struct {
    const char* what;
    std::vector<Input> inputs;
    std::uint64_t first;
    std::string table;
  } cases[] = {
      {"the worked example",
       {{"tuesday.txt", 4, 2}, {"monday.txt", 4, 2}, {"wednesday.txt", 4, 4}},
       10001,
       "Read Kept Deleted File\n"
       "   4    2       2 tuesday.txt\n"
       "   4    2       2 monday.txt\n"
       "   4    4       0 wednesday.txt\n"
       "  12    8       4 total\n"},
      {"an input of no lines, and one alone",
       {{"empty", 0, 0}},
       10001,
       "Read Kept Deleted File\n"
       "   0    0       0 empty\n"
       "   0    0       0 total\n"},
      // Each column as wide as its own total, where that is wider than the
      // heading.
      {"ten digits",
       {{"a", 9999999999, 1}, {"b", 3, 3}},
       1000000001,
       "       Read Kept    Deleted File\n"
       " 9999999999    1 9999999998 a\n"
       "          3    3          0 b\n"
       "10000000002    4 9999999998 total\n"},
      {"nineteen digits",
       {{"big", 8999999999999999990u, 8999999999999999990u}, {"small", 5, 0}},
       1000000000000000001,
       "               Read                Kept Deleted File\n"
       "8999999999999999990 8999999999999999990       0 big\n"
       "                  5                   0       5 small\n"
       "8999999999999999995 8999999999999999990       5 total\n"},
      // Only what would steer a terminal or break the row is shown as ?.
      {"names with blanks, controls, UTF-8 and C1 controls",
       {{"a b .txt", 1, 1},
        {"x\ny\x1B[2J\x7F", 1, 0},
        {"\xC3\xA9t\xC3\xA9", 2, 1},
        {"c1\xC2\x9B\x9B", 0, 0}},
       10001,
       "Read Kept Deleted File\n"
       "   1    1       0 a b .txt\n"
       "   1    0       1 x?y?[2J?\n"
       "   2    1       1 \xC3\xA9t\xC3\xA9\n"
       "   0    0       0 c1??\n"
       "   4    2       2 total\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TableOf(RunOf(c.inputs, c.first)), c.table);
  }
}

// However many inputs, the table goes out in pieces of about 64 KiB, and
// the first write that fails ends it, its error handed back.
TEST(DriverStatsTable, IsWrittenInPiecesUntilAWriteFails) {
  std::vector<Input> inputs;
  std::string rows;
  for (std::uint64_t i = 0; i < 20000; ++i) {
    std::string name = std::to_string(i);
    name = "file" + std::string(5 - name.size(), '0') + name + ".txt";
    inputs.push_back({name, 3, i % 4});
    rows += "    3     " + std::to_string(i % 4) + "       " + std::to_string(3 - i % 4) + " " +
            name + "\n";
  }
  const CountedRun run = RunOf(inputs, 1000000001);
  std::vector<std::size_t> pieces;
  EXPECT_TRUE(TableOf(run, &pieces) ==
              " Read  Kept Deleted File\n" + rows + "60000 30000   30000 total\n");
  EXPECT_GT(pieces.size(), 5u);
  for (std::size_t piece : pieces) EXPECT_LE(piece, 64u * 1024 + 64);

  int calls = 0;
  EXPECT_EQ(driver::WriteStatsTable(run.inputs, run.results,
                                    [&](std::string_view) { return ++calls == 2 ? EPIPE : 0; }),
            EPIPE);
  EXPECT_EQ(calls, 2);
}

}  // namespace
