// The second parameter and the comparison mode it selects.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "driver/command_line.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"

namespace {

TEST(DriverCommandLine, CaseModeComesFromTheSecondParameter) {
  using master::CaseMode;
  EXPECT_EQ(driver::CaseModeFromParameters(2, "/i"), CaseMode::kInsensitive);
  EXPECT_EQ(driver::CaseModeFromParameters(2, "/I"), CaseMode::kInsensitive);
  EXPECT_EQ(driver::CaseModeFromParameters(2, "/x"), CaseMode::kSensitive);
  EXPECT_EQ(driver::CaseModeFromParameters(2, "/i "), CaseMode::kSensitive);
  EXPECT_EQ(driver::CaseModeFromParameters(2, "-i"), CaseMode::kSensitive);
  EXPECT_EQ(driver::CaseModeFromParameters(1, ""), CaseMode::kSensitive);
}

// --help and --version print to stdout and change nothing; any other
// single parameter is still a file argument.
TEST(DriverCommandLine, HelpAndVersionAsTheOnlyParameter) {
  const struct {
    std::vector<std::string> args;
    int exit_status;
    std::string out_begins;
  } cases[] = {
      {{"--help"}, 0, "Usage: zelm 'file_spec' [/i]\n"},
      {{"--version"}, 0, "zelm 1.0.0\n"},
      {{"--help", "/i"}, 3, ""},
      {{"--version", "x", "y"}, 1, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.front() + " of " + std::to_string(c.args.size()));
    testing_support::TempDir dir;
    testing_support::RunOptions options;
    options.args = c.args;
    options.directory = dir.path;
    const testing_support::RunResult result = testing_support::RunProgram(options);
    EXPECT_EQ(result.exit_status, c.exit_status);
    EXPECT_TRUE(result.out.starts_with(c.out_begins)) << result.out;
    if (c.exit_status == 0) {
      EXPECT_EQ(result.screen, "");
      EXPECT_EQ(testing_support::EntriesOf(dir.path), std::vector<std::string>{});
    }
  }
  EXPECT_NE(std::string(driver::HelpText()).find("man zelm"), std::string::npos);
}

}  // namespace
