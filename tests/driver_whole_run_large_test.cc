// Whole runs past the five-digit numbers, compared with the model of a run:
// just below, at and past 55,535 master lines (markers counted), a marker as
// the first line past them, duplicates on both sides of that line, /i with
// UTF-8 letters, empty lines kept and the table of counts, the master in each
// of its forms, and a run of millions of lines.

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "tests/support/line_model.h"
#include "tests/support/run_model.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"
#include "tests/support/whole_run.h"

namespace {

using testing_support::FileExists;
using testing_support::InputFile;
using testing_support::MarkerLine;
using testing_support::ModelFold;
using testing_support::ModelLineViews;
using testing_support::ModelSurvivors;
using testing_support::ReadFileBytes;
using testing_support::RunMismatch;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::WholeRun;
using testing_support::WriteFileBytes;

// Spellings of a few lines that come back all through every file: the same
// line in other cases, by UTF-8 letters (Ü ü, Ж ж, Σ σ ς, the Kelvin sign
// and k) and by ASCII.
const std::vector<std::vector<std::string>> kRepeated = {
    {"\xC3\x9C"
     "ber alles",
     "\xC3\xBC"
     "ber alles",
     "\xC3\x9C"
     "BER ALLES"},
    {"\xD0\x96"
     "ara",
     "\xD0\xB6"
     "ara",
     "\xD0\xB6"
     "ARA"},
    {"\xCE\xA3\xCE\xA3", "\xCF\x83\xCF\x82", "\xCF\x83\xCF\x83"},
    {"\xE2\x84\xAA"
     "elvin",
     "kelvin", "KELVIN"},
    {"plain", "Plain", "plain"},
    {"", "", ""},
};

// count lines for the file called name: mostly its own, every fifth one of
// the repeated lines, in a spelling and place that vary with the line.
std::string InputBytes(const std::string& name, std::size_t count) {
  std::string bytes;
  for (std::size_t i = 0; i < count; ++i) {
    if (i % 5 == 0) {
      const auto& spellings = kRepeated[(i / 5) % kRepeated.size()];
      bytes += spellings[(i / 5 / kRepeated.size() + name.size()) % spellings.size()];
    } else {
      bytes += name + " line " + std::to_string(i % 40000);  // repeats in a long file
    }
    bytes += "\r\n";
  }
  return bytes;
}

struct SizeCase {
  const char* what;
  std::vector<std::size_t> line_counts;  // per input, its marker not counted
  bool ignoring_case;
};

// Each input brings its marker: the master holds the lines and one more per input.
const SizeCase kSizeCases[] = {
    {"55,534 master lines", {55533}, false},
    {"55,535 master lines, the last of five digits", {55534}, false},
    {"55,536 master lines, the first of ten digits", {55535}, false},
    {"55,537 master lines", {55536}, false},
    {"a marker as the 55,536th line", {55534, 55534}, false},
    {"an empty input across the limit", {55534, 0}, false},
    {"55,535 master lines with /i", {30000, 25533}, true},
    {"inputs across the limit with /i", {30000, 25534, 2}, true},
};

std::vector<InputFile> Inputs(const std::vector<std::size_t>& line_counts) {
  std::vector<InputFile> files;
  for (std::size_t i = 0; i < line_counts.size(); ++i) {
    const std::string name = std::string(1, static_cast<char>('a' + i)) + ".txt";
    files.push_back({name, InputBytes(name, line_counts[i])});
  }
  return files;
}

// And with every empty line kept and the table of counts, whose rows hold
// across the widening.
TEST(DriverWholeRunLarge, RunsOnBothSidesOfTheFiveDigitLimitAreWhatTheModelSays) {
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(RunMismatch(Inputs(c.line_counts), c.ignoring_case), "");
    EXPECT_EQ(RunMismatch(Inputs(c.line_counts), c.ignoring_case, text::LineRule::kDos,
                          {.keep_empty = true, .stats = true}),
              "");
  }
}

// ---------------------------------------------------------------------------
// The master in each form

// A sort program that keeps a copy of the master before and after it sorts,
// in START/forms: 0-before and 0-after for the sort by text, 2-before and
// 2-after for the sort by number.
std::string CopyingSortScript(const std::string& forms) {
  return "#!/bin/sh\n"
         "n=$(ls '" +
         forms +
         "' | wc -l)\n"
         "cp zelm#fil '" +
         forms +
         "'/$n-before\n"
         "'" +
         std::string(ZELMSORT_BINARY) +
         "' \"$@\" || exit $?\n"
         "cp zelm#fil '" +
         forms + "'/$n-after\n";
}

std::string JoinLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

TEST(DriverWholeRunLarge, MasterHoldsOneWidthOfNumbersInEachOfItsForms) {
  for (const SizeCase& c : kSizeCases) {
    SCOPED_TRACE(c.what);
    WholeRun run;
    const std::vector<InputFile> files = Inputs(c.line_counts);
    run.AddInputs(files);
    const std::string bin = run.start.path + "/bin", forms = run.start.path + "/forms";
    std::filesystem::create_directory(bin);
    std::filesystem::create_directory(forms);
    std::filesystem::copy_file(ZELM_BINARY, bin + "/zelm");
    WriteFileBytes(bin + "/zelmsort", CopyingSortScript(forms));
    ASSERT_EQ(::chmod((bin + "/zelmsort").c_str(), 0755), 0);
    RunOptions options;
    options.program = bin + "/zelm";
    std::vector<std::string> args = {run.Spec("*.txt")};
    if (c.ignoring_case) args.push_back("/i");
    const RunResult result = run.Run(args, options);
    ASSERT_EQ(result.exit_status, 0) << result.screen;

    // The master as assimilation writes it: every line numbered in the order found.
    std::vector<std::string_view> data;  // the inputs' lines, in master order
    std::vector<std::string> numbered;   // every master line
    std::vector<std::size_t> data_line;  // where each of data stands in numbered
    std::vector<bool> is_marker;         // of each line of numbered
    std::size_t master_lines = 0;
    for (std::size_t count : c.line_counts) master_lines += count + 1;
    const bool wide = master_lines > 55535;
    const std::uint64_t first = wide ? 1000000001 : 10001;
    for (const std::string& name : testing_support::AssimilatedNames(result.screen)) {
      const auto file = std::find_if(files.begin(), files.end(),
                                     [&](const InputFile& f) { return f.name == name; });
      ASSERT_NE(file, files.end()) << name;
      is_marker.push_back(true);
      numbered.push_back(std::to_string(first + numbered.size()) + " " + MarkerLine(name));
      for (std::string_view line : ModelLineViews(file->bytes)) {
        data.push_back(line);
        data_line.push_back(numbered.size());
        is_marker.push_back(false);
        numbered.push_back(std::to_string(first + numbered.size()) + " " + std::string(line));
      }
    }
    ASSERT_EQ(numbered.size(), master_lines);
    EXPECT_TRUE(ReadFileBytes(forms + "/0-before") == JoinLines(numbered)) << "numbered master";

    // By text: the key folded, the key, then the whole line.
    const std::size_t key_start = wide ? 11 : 6;
    std::vector<std::tuple<std::string, std::string_view, std::string_view>> by_text;
    for (const std::string& line : numbered) {
      const std::string_view key = std::string_view(line).substr(key_start);
      by_text.emplace_back(ModelFold(key), key, line);
    }
    std::sort(by_text.begin(), by_text.end());
    const std::vector<bool> kept = ModelSurvivors(data, c.ignoring_case);
    std::vector<bool> deleted_line(numbered.size(), false);
    for (std::size_t i = 0; i < data.size(); ++i) deleted_line[data_line[i]] = !kept[i];
    // The deletion writes the run's markers as they come and holds each
    // data line until the next one tells whether it is a duplicate.
    std::vector<std::string> sorted, without_duplicates;
    std::string_view held;
    for (const auto& [fold, key, line] : by_text) {
      sorted.emplace_back(line);
      const std::size_t index = std::stoull(std::string(line.substr(0, key_start - 1))) - first;
      if (is_marker[index]) {
        without_duplicates.emplace_back(line);
        continue;
      }
      if (!held.empty()) without_duplicates.emplace_back(held);
      held = deleted_line[index] ? std::string_view() : line;
    }
    if (!held.empty()) without_duplicates.emplace_back(held);
    EXPECT_TRUE(ReadFileBytes(forms + "/0-after") == JoinLines(sorted)) << "sorted by text";
    EXPECT_TRUE(ReadFileBytes(forms + "/2-before") == JoinLines(without_duplicates))
        << "without the duplicates";
    std::sort(without_duplicates.begin(), without_duplicates.end());
    EXPECT_TRUE(ReadFileBytes(forms + "/2-after") == JoinLines(without_duplicates))
        << "back in number order";
    EXPECT_FALSE(FileExists(run.storage + "/zelm#fil"));
  }
}

// ---------------------------------------------------------------------------
// Millions of lines

TEST(DriverWholeRunLarge, RunOfMillionsOfLinesIsWhatTheModelSays) {
  constexpr std::size_t kFiles = 8, kLinesPerFile = 300000;
  std::vector<InputFile> files;
  for (std::size_t f = 0; f < kFiles; ++f) {
    const std::string name = "part" + std::to_string(f);
    std::string bytes;
    for (std::size_t i = 0; i < kLinesPerFile; ++i) {
      // A third of the lines repeat lines of this file or of earlier ones.
      const std::size_t seed = (i * 2654435761u + f * 40503u) % 1000003u;
      bytes += seed % 3 == 0 ? "common " + std::to_string(seed % 100000)
                             : name + " " + std::to_string(i);
      bytes += "\r\n";
    }
    files.push_back({name, bytes});
  }
  EXPECT_EQ(RunMismatch(files, false), "");
}

// ---------------------------------------------------------------------------
// Long lines, written behind

// Inputs of long lines enough for every pass to write its files behind: a
// few hundred bytes to a few KiB each, some of them in other files too, in
// other cases for /i.
std::vector<InputFile> LongLineInputs() {
  std::vector<InputFile> files;
  for (std::size_t f = 0; f < 6; ++f) {
    const std::string name = "long" + std::to_string(f) + ".txt";
    std::string bytes;
    for (std::size_t i = 0; bytes.size() < 3u << 20; ++i) {
      const std::size_t seed = (i * 2654435761u + f * 40503u) % 1000003u;
      const bool shared = seed % 4 == 0;
      std::string line =
          (shared ? "shared " + std::to_string(seed % 500) : name + " " + std::to_string(i)) + " " +
          std::string(200 + seed % 3000, static_cast<char>('a' + seed % 26));
      if (shared && f % 2 == 1) line[0] = 'S';
      bytes += line + "\r\n";
    }
    files.push_back({name, bytes});
  }
  return files;
}

TEST(DriverWholeRunLarge, RunOfLongLinesWrittenBehindIsWhatTheModelSays) {
  const std::vector<InputFile> files = LongLineInputs();
  EXPECT_EQ(RunMismatch(files, false), "");
  EXPECT_EQ(RunMismatch(files, true), "");
}

// A write that fails behind, past the first buffers of the master (the
// file-size limit, here), ends the run as the failed write of the master,
// with its report; and the next run leaves the clean files.
TEST(DriverWholeRunLarge, AWriteThatFailsBehindIsReportedAsThatFilesWrite) {
  const std::vector<InputFile> files = LongLineInputs();
  WholeRun run;
  run.AddInputs(files);
  RunOptions options;
  options.in_child = [] {
    const rlimit limit = {12u << 20, 12u << 20};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  };
  const RunResult result = run.Run({run.Spec("*.txt")}, options);
  EXPECT_EQ(result.exit_status, 101) << result.screen;
  EXPECT_EQ(result.out, "Runtime error 101 at 0004:001B.\r\n");
  EXPECT_NE(result.screen.find("Cannot write " + run.storage + "/zelm#fil: File too large."),
            std::string::npos)
      << result.screen;
  RunOptions again;
  again.keys = "y";
  again.wait_for = "any other key to abort:";
  const RunResult next = run.Run({run.Spec("*.txt")}, again);
  EXPECT_EQ(next.exit_status, 0) << next.screen;
  EXPECT_EQ(testing_support::EntriesOf(run.storage).size(), files.size() + 1);
}

}  // namespace
