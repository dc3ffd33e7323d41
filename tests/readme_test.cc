// The README's worked example is run as it stands and compared line for
// line, so that the README cannot drift from the program.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ReadFileBytes;

struct Step {
  std::string command;
  std::string output;  // what the README shows after it
};

// The "$ command" lines of the README's console block, each with the lines
// shown after it.
std::vector<Step> ConsoleSteps(const std::string& readme) {
  std::vector<Step> steps;
  const std::string start = "```console\n";
  const std::size_t begin = readme.find(start);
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

TEST(Readme, WorkedExampleRunsAsShown) {
  const std::string source = ZELM_SOURCE_DIR;
  const std::vector<Step> steps = ConsoleSteps(ReadFileBytes(source + "/README.md"));
  ASSERT_GE(steps.size(), 3u);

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
  std::string script = "export PATH='" + program_directory + "':\"$PATH\"\n";
  for (std::size_t i = 0; i < steps.size(); ++i) {
    script += "echo '@@step " + std::to_string(i) + "'\n" + steps[i].command + " 2>&1\n";
  }
  testing_support::RunOptions options;
  options.program = "/bin/bash";
  options.args = {"-c", script};
  options.directory = home.path;
  options.terminal = false;
  const testing_support::RunResult result = testing_support::RunProgram(options);
  ASSERT_EQ(result.exit_status, 0) << result.out << result.err;

  std::string out = result.out;
  ReplaceAll(out, "\r", "");
  ReplaceAll(out, home.path, "/home/ann");
  std::vector<std::string> outputs(steps.size());
  for (std::size_t i = 0; i < steps.size(); ++i) {
    const std::string mark = "@@step " + std::to_string(i) + "\n";
    const std::size_t from = out.find(mark);
    ASSERT_NE(from, std::string::npos) << mark;
    const std::size_t to =
        i + 1 < steps.size() ? out.find("@@step " + std::to_string(i + 1) + "\n") : out.size();
    outputs[i] = out.substr(from + mark.size(), to - from - mark.size());
  }
  // Which file keeps a line depends on the order the directory lists the
  // files in, which the file system decides.
  if (outputs[0].find("Assimilating: /home/ann/lists/tuesday.txt\nAssimilating: "
                      "/home/ann/lists/monday.txt\n") == std::string::npos) {
    GTEST_SKIP() << "this file system lists the examples in another order:\n" << outputs[0];
  }
  for (std::size_t i = 0; i < steps.size(); ++i) {
    EXPECT_EQ(outputs[i], steps[i].output) << "$ " << steps[i].command;
  }
}

}  // namespace
