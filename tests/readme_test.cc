// The README's worked example, and its run across machines on this one, are
// run as they stand and compared line for line, so that the README cannot
// drift from the programs.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/fault_run.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ReadFileBytes;

struct Step {
  std::string command;
  std::string output;  // what the README shows after it
};

// The "$ command" lines of the README's console block number (from 0),
// each with the lines shown after it.
std::vector<Step> ConsoleSteps(const std::string& readme, int number = 0) {
  std::vector<Step> steps;
  const std::string start = "```console\n";
  std::size_t begin = readme.find(start);
  for (int skipped = 0; skipped < number && begin != std::string::npos; ++skipped) {
    begin = readme.find(start, begin + start.size());
  }
  if (begin == std::string::npos) return steps;
  const std::size_t end = readme.find("```\n", begin + start.size());
  const std::string block = readme.substr(begin + start.size(), end - begin - start.size());
  for (std::size_t at = 0; at < block.size();) {
    const std::size_t line_end = block.find('\n', at);
    const std::string line = block.substr(at, line_end - at);
    if (line.starts_with("$ ")) {
      steps.push_back({line.substr(2), ""});
    } else if (!steps.empty()) {
      steps.back().output += line + "\n";
    }
    at = line_end + 1;
  }
  return steps;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
}

// What each step printed, run in /home/ann as the README has it (a fresh
// directory holding lists/, a copy of examples/), the programs just built
// first on PATH; environment holds more for the script.
std::vector<std::string> RunSteps(const std::vector<Step>& steps,
                                  const std::string& environment = "") {
  const std::string source = ZELM_SOURCE_DIR;
  std::vector<std::string> outputs(steps.size());

  // The README's /home/ann is a fresh directory holding lists/, a copy of
  // examples/; zelm is the one just built.
  testing_support::TempDir home;
  std::filesystem::create_directory(home.path + "/lists");
  for (const auto& entry : std::filesystem::directory_iterator(source + "/examples")) {
    std::filesystem::copy_file(entry.path(),
                               home.path + "/lists/" + entry.path().filename().string());
  }
  const std::string program_directory = std::filesystem::path(ZELM_BINARY).parent_path().string();
  // One script, each command's output behind a mark of its own. Without a
  // terminal the console is standard error, so both streams are shown.
  std::string script = "export PATH='" + program_directory + "':\"$PATH\"\n" + environment;
  for (std::size_t i = 0; i < steps.size(); ++i) {
    script += "echo '@@step " + std::to_string(i) + "'\n" + steps[i].command + " 2>&1\n";
  }
  testing_support::RunOptions options;
  options.program = "/bin/bash";
  options.args = {"-c", script};
  options.directory = home.path;
  options.terminal = false;
  const testing_support::RunResult result = testing_support::RunProgram(options);
  EXPECT_EQ(result.exit_status, 0) << result.out << result.err;

  std::string out = result.out;
  ReplaceAll(out, "\r", "");
  ReplaceAll(out, home.path, "/home/ann");
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string mark = "@@step " + std::to_string(i) + "\n";
    const std::size_t from = out.find(mark);
    if (from == std::string::npos) {
      ADD_FAILURE() << "no output of step " << i << ":\n" << out;
      break;
    }
    const std::size_t to =
        i + 1 < steps.size() ? out.find("@@step " + std::to_string(i + 1) + "\n") : out.size();
    outputs[i] = out.substr(from + mark.size(), to - from - mark.size());
  }
  return outputs;
}

// Which file keeps a line depends on the order the directory lists the
// files in, which the file system decides.
bool ListedAsInTheReadme(const std::string& first_output, const std::string& tag) {
  return first_output.find(tag + "/home/ann/lists/tuesday.txt\n" + tag +
                           "/home/ann/lists/monday.txt\n") != std::string::npos;
}

TEST(Readme, WorkedExampleRunsAsShown) {
  const std::string source = ZELM_SOURCE_DIR;
  const std::vector<Step> steps = ConsoleSteps(ReadFileBytes(source + "/README.md"));
  ASSERT_GE(steps.size(), 3u);
  const std::vector<std::string> outputs = RunSteps(steps);
  if (!ListedAsInTheReadme(outputs[0], "Assimilating: ")) {
    GTEST_SKIP() << "this file system lists the examples in another order:\n" << outputs[0];
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(outputs[i], steps[i].output) << "$ " << steps[i].command;
  }
}

TEST(Readme, RunAcrossMachinesRunsAsShownOnThisOne) {
  const std::string program_directory = std::filesystem::path(ZELM_BINARY).parent_path().string();
  if (!testing_support::FileExists(program_directory + "/zelm-mpi")) {
    GTEST_SKIP() << "zelm-mpi is not built here (no MPI found)";
  }
  if (testing_support::ProgramOnPath("mpirun").empty()) GTEST_SKIP() << "mpirun is not installed";
  const std::string source = ZELM_SOURCE_DIR;
  const std::vector<Step> steps = ConsoleSteps(ReadFileBytes(source + "/README.md"), 1);
  ASSERT_GE(steps.size(), 2u);
  ASSERT_TRUE(steps[0].command.starts_with("mpirun ")) << steps[0].command;
  // As many ranks as the README says on a machine of fewer processors, and
  // as root if that is who runs the tests.
  const std::vector<std::string> outputs =
      RunSteps(steps,
               "export OMPI_MCA_rmaps_base_oversubscribe=1 OMPI_ALLOW_RUN_AS_ROOT=1 "
               "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM=1\n");
  if (!ListedAsInTheReadme(outputs[0], "Taking: ")) {
    GTEST_SKIP() << "this file system lists the examples in another order:\n" << outputs[0];
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(outputs[i], steps[i].output) << "$ " << steps[i].command;
  }
}

}  // namespace
