// The run control of the whole program, seen from the user's terminal.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::FileExists;
using testing_support::RunProgram;
using testing_support::RunOptions;
using testing_support::ScreenLines;
using testing_support::TempDir;

const std::string kReportHead = ScreenLines({
    "ZELM 1.0: deletes duplicate lines across text files.",
    "Results are written to the storage directory zelm#dir.",
    "",
    "Usage:  ZELM file_spec [/i (=case Insensitive)]",
    "",
});

TEST(DriverRun, WrongParameterCountIsErrorOneAndCreatesNothing) {
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"a", "b", "c"}}) {
    TempDir dir;
    RunOptions options;
    options.directory = dir.path;
    options.args = args;
    auto result = RunProgram(options);
    EXPECT_EQ(result.exit_status, 1);
    EXPECT_EQ(result.screen,
              kReportHead + ScreenLines({"ERROR: (#1) - invalid number of command line parameters."}));
    EXPECT_EQ(result.out, "");
    EXPECT_FALSE(FileExists(dir.path + "/zelm#dir"));
  }
}

}  // namespace

namespace {

TEST(DriverRun, RefusedPromptIsErrorTwoOnThePromptLine) {
  TempDir dir;
  ASSERT_EQ(::mkdir((dir.path + "/zelm#dir").c_str(), 0777), 0);
  RunOptions options;
  options.directory = dir.path;
  options.args = {"*.txt"};
  options.keys = "n";
  options.wait_for = "abort: ";
  auto result = RunProgram(options);
  EXPECT_EQ(result.exit_status, 2);
  EXPECT_EQ(result.screen, "Storage directory zelm#dir already exists!\r\n"
                           "Press \"y\" to use, any other key to abort: " +
                               kReportHead +
                               ScreenLines({"ERROR: (#2) - unable to create or use storage directory."}));
  EXPECT_EQ(result.lflag_after, result.lflag_before);
}

}  // namespace
