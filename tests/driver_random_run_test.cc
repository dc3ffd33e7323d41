// Whole runs of zelm over random inputs (tests/support/random_inputs.h),
// checked against the model of a run (tests/support/run_model.h): DOS lines
// (and Linux lines with --lf), the files in the order found, one
// survivor per line (per folded line with /i), every other occurrence in
// zelm_del.dat in the sort's text order, and nothing else in the storage
// directory.
//
// The seeds are split into shards that ctest runs side by side. To try other
// seeds, set ZELM_RANDOM_RUN_FIRST_SEED (default 1) and ZELM_RANDOM_RUN_SEEDS
// (seeds per shard, default 64); a failing seed is reported with its inputs,
// cut down to a smaller case that still fails.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/line_model.h"
#include "tests/support/random_inputs.h"
#include "tests/support/run_model.h"
#include "tests/support/whole_run.h"
#include "text/line_rule.h"
#include "text/unicode_fold.h"

namespace {

using testing_support::DecodeUtf8;
using testing_support::Generator;
using testing_support::GetsLfNote;
using testing_support::InputFile;
using testing_support::Literal;
using testing_support::MarkerLine;
using testing_support::ModelFold;
using testing_support::ModelKnowsLetters;
using testing_support::ModelLines;
using testing_support::ModelOptions;
using testing_support::ModelStatsTable;
using testing_support::ModelStorage;
using testing_support::RunMismatch;
using text::LineRule;
using Files = std::map<std::string, std::string>;

// ---------------------------------------------------------------------------
// Running and comparing

std::string Describe(const std::vector<InputFile>& files) {
  std::string text;
  for (const InputFile& file : files)
    text += "  {" + Literal(file.name) + ", " + Literal(file.bytes) + "},\n";
  return text;
}

// Cuts a failing case down while it keeps failing: whole files first, then
// ever smaller runs of bytes, within a bounded number of runs.
std::vector<InputFile> Shrunk(std::vector<InputFile> files, bool ignoring_case, LineRule rule,
                              ModelOptions more) {
  int tries = 250;
  const auto still_fails = [&](const std::vector<InputFile>& candidate) {
    --tries;
    return ModelKnowsLetters(candidate, rule) &&
           !RunMismatch(candidate, ignoring_case, rule, more).empty();
  };
  bool progress = true;
  while (progress && tries > 0) {
    progress = false;
    for (std::size_t f = 0; files.size() > 1 && f < files.size() && tries > 0;) {
      std::vector<InputFile> fewer = files;
      fewer.erase(fewer.begin() + static_cast<std::ptrdiff_t>(f));
      if (still_fails(fewer)) {
        files = std::move(fewer);
        progress = true;
      } else {
        ++f;
      }
    }
    for (std::size_t f = 0; f < files.size(); ++f) {
      for (std::size_t chunk = std::max<std::size_t>(files[f].bytes.size() / 2, 1);
           chunk > 0 && tries > 0; chunk /= 2) {
        for (std::size_t at = 0; at + chunk <= files[f].bytes.size() && tries > 0;) {
          std::vector<InputFile> cut = files;
          cut[f].bytes.erase(at, chunk);
          if (still_fails(cut)) {
            files = std::move(cut);
            progress = true;
          } else {
            at += chunk;
          }
        }
      }
    }
  }
  return files;
}

std::uint64_t Setting(const char* name, std::uint64_t otherwise) {
  const char* value = std::getenv(name);
  return value && *value ? std::strtoull(value, nullptr, 10) : otherwise;
}

// The seeds CI takes: kShards times kSeedsPerShard from kFirstSeed on.
constexpr int kShards = 8;
constexpr std::uint64_t kSeedsPerShard = 64;
constexpr std::uint64_t kFirstSeed = 1;

// The options a seed runs with besides none.
constexpr ModelOptions kOtherOptions[] = {
    {.keep_empty = true}, {.stats = true}, {.keep_empty = true, .stats = true}};

class DriverRandomRun : public ::testing::TestWithParam<int> {};

TEST_P(DriverRandomRun, ResultsAreWhatTheModelSays) {
  const std::uint64_t per_shard = Setting("ZELM_RANDOM_RUN_SEEDS", kSeedsPerShard);
  const std::uint64_t first = Setting("ZELM_RANDOM_RUN_FIRST_SEED", kFirstSeed) +
                              static_cast<std::uint64_t>(GetParam()) * per_shard;
  for (std::uint64_t seed = first; seed < first + per_shard; ++seed) {
    Generator generator{std::mt19937_64(seed), {}, {}};
    const std::vector<InputFile> files = generator.Inputs();
    // Every seed runs without options, and with one of the ways of
    // --keep-empty and --stats, in turn.
    const ModelOptions plain, other = kOtherOptions[seed % std::size(kOtherOptions)];
    for (const ModelOptions& more : {plain, other}) {
      for (const LineRule rule : {LineRule::kDos, LineRule::kLinux}) {
        for (bool ignoring_case : {false, true}) {
          const std::string mismatch = RunMismatch(files, ignoring_case, rule, more);
          if (mismatch.empty()) continue;
          const std::vector<InputFile> small = Shrunk(files, ignoring_case, rule, more);
          ADD_FAILURE() << "seed " << seed << (ignoring_case ? ", /i" : ", without /i")
                        << (rule == LineRule::kLinux ? ", --lf" : "")
                        << (more.keep_empty ? ", --keep-empty" : "")
                        << (more.stats ? ", --stats" : "") << ": " << mismatch << "\ninputs:\n"
                        << Describe(files) << "cut down to:\n"
                        << Describe(small) << RunMismatch(small, ignoring_case, rule, more);
          return;  // one seed's report is enough to read
        }
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Shards, DriverRandomRun, ::testing::Range(0, kShards));

// The model's fold is typed by hand; the program's comes from the Unicode
// data. Both must agree on every line the generator makes, or a failing run
// above could be the model's fault.
TEST(DriverRandomRunModel, FoldAgreesWithTheProgramsFold) {
  std::string folded;
  for (std::uint64_t seed = 1; seed <= 300; ++seed) {
    Generator generator{std::mt19937_64(seed), {}, {}};
    for (const InputFile& file : generator.Inputs()) {
      for (const LineRule rule : {LineRule::kDos, LineRule::kLinux}) {
        for (const std::string& line : ModelLines(file.bytes, rule)) {
          text::FoldLineKey(line, folded);
          ASSERT_EQ(Literal(folded), Literal(ModelFold(line)))
              << "seed " << seed << ": " << Literal(line);
        }
      }
    }
  }
}

// The seeds CI takes must hold every kind of input the runs are meant to
// try, or a change to the generator could leave them trying little.
TEST(DriverRandomRunModel, SeedsHoldEveryKindOfInput) {
  std::map<std::string, int> seen;
  for (std::uint64_t seed = kFirstSeed; seed < kFirstSeed + kShards * kSeedsPerShard; ++seed) {
    Generator generator{std::mt19937_64(seed), {}, {}};
    const std::vector<InputFile> files = generator.Inputs();
    std::map<std::string, std::set<std::string>> spellings;  // folded key to lines
    std::map<std::string, std::set<std::size_t>> holders;    // line to the files holding it
    for (std::size_t f = 0; f < files.size(); ++f) {
      const std::string& bytes = files[f].bytes;
      if (bytes.empty()) ++seen["an empty file"];
      const std::size_t stop = bytes.find('\x1A');
      if (stop != std::string::npos && stop + 1 < bytes.size()) ++seen["bytes after Ctrl-Z"];
      for (std::size_t i = 0; i < std::min(stop, bytes.size()); ++i) {
        if (bytes[i] == '\r' && (i + 1 == bytes.size() || bytes[i + 1] != '\n'))
          ++seen["a lone CR"];
      }
      if (GetsLfNote(bytes)) ++seen["LF line ends and no CR"];
      for (const std::string& line : ModelLines(bytes, LineRule::kLinux)) {
        if (line.find('\r') != std::string::npos) ++seen["a CR in a Linux line"];
        if (line.ends_with('\r')) ++seen["a Linux line ending in CR"];
        if (line.find('\x1A') != std::string::npos) ++seen["Ctrl-Z in a Linux line"];
        if (line.empty()) ++seen["an empty Linux line"];
      }
      const std::vector<std::string> dos_lines = ModelLines(bytes);
      if (std::count(dos_lines.begin(), dos_lines.end(), "") >= 2) {
        ++seen["empty lines in one file"];
      }
      for (const std::string& line : dos_lines) {
        spellings[ModelFold(line)].insert(line);
        holders[line].insert(f);
        if (line.find('\n') != std::string::npos) ++seen["LF in a line"];
        if (line.find('\0') != std::string::npos) ++seen["NUL in a line"];
        for (const InputFile& file : files) {
          if (line == MarkerLine(file.name))
            ++seen[&file == &files[f] ? "its own marker" : "another's marker"];
        }
      }
    }
    for (const auto& [line, in] : holders) {
      if (in.size() > 1)
        ++seen[line.empty() ? "an empty line in several files" : "a line in several files"];
    }
    for (const auto& [key, lines] : spellings) {
      if (lines.size() < 2) continue;
      const bool utf8 = DecodeUtf8(*lines.begin()).has_value() &&
                        std::any_of(lines.begin()->begin(), lines.begin()->end(),
                                    [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
      ++seen[utf8 ? "UTF-8 spellings of one line" : "other spellings of one line"];
      for (const std::string& line : lines) {
        if (line.find("\xE2\x84\xAA") != std::string::npos) ++seen["the Kelvin sign for k"];
        if (line.find("\xCF\x82") != std::string::npos) ++seen["final sigma for sigma"];
      }
    }
  }
  for (const char* kind :
       {"an empty file", "bytes after Ctrl-Z", "a lone CR", "LF in a line", "NUL in a line",
        "LF line ends and no CR", "a CR in a Linux line", "a Linux line ending in CR",
        "Ctrl-Z in a Linux line", "an empty Linux line", "empty lines in one file",
        "an empty line in several files", "its own marker", "another's marker",
        "a line in several files", "UTF-8 spellings of one line", "other spellings of one line",
        "the Kelvin sign for k", "final sigma for sigma"}) {
    EXPECT_GE(seen[kind], 10) << kind;
  }
}

// A few rows of the model, so that a wrong model cannot pass as a right one.
TEST(DriverRandomRunModel, ModelFollowsTheRules) {
  // DOS lines.
  EXPECT_EQ(ModelLines("a\r\nb\rc\nd\r\r\n\x1A"
                       "e\r\n"),
            (std::vector<std::string>{"a", "b", "c\nd", ""}));
  EXPECT_EQ(ModelLines("x\r\x1A\ny"), std::vector<std::string>{"x"});
  EXPECT_EQ(ModelLines(""), std::vector<std::string>{});
  // Linux lines.
  EXPECT_EQ(ModelLines("a\nb\r\nc\rd\n\r\r\n\x1A"
                       "e\n\nf\r",
                       LineRule::kLinux),
            (std::vector<std::string>{"a", "b", "c\rd", "\r",
                                      "\x1A"
                                      "e",
                                      "", "f\r"}));
  EXPECT_EQ(ModelLines("\n", LineRule::kLinux), std::vector<std::string>{""});
  EXPECT_EQ(ModelLines("", LineRule::kLinux), std::vector<std::string>{});
  // The console's note on a file read by the DOS rule: an LF and no CR in
  // its text.
  EXPECT_TRUE(GetsLfNote("a\nb\n"));
  EXPECT_TRUE(GetsLfNote("a\nb\x1A\r\n"));
  EXPECT_FALSE(GetsLfNote("a\nb\r\n"));
  EXPECT_FALSE(GetsLfNote("ab"));
  // Folds: UTF-8 by letters, anything else by code page 437.
  EXPECT_EQ(ModelFold("M\xC3\x9CNCHEN"), ModelFold("m\xC3\xBCnchen"));
  EXPECT_EQ(ModelFold("\xCE\xA3\xCF\x83\xCF\x82"), "\xCF\x83\xCF\x83\xCF\x83");
  EXPECT_EQ(ModelFold("\xE2\x84\xAA"), "K");
  EXPECT_NE(ModelFold("\xC3\x81vila"), ModelFold("\xC3\x9Avila"));
  EXPECT_EQ(ModelFold("\xC3\x81vila\xFF"), ModelFold("\xC3\x9Avila\xFF"));
  EXPECT_NE(ModelFold("\xC4\xB0"), ModelFold("i"));
  EXPECT_EQ(ModelFold("\x84\x81"), "\x8E\x9A");
  // Survivors and zelm_del.dat: the last occurrence; with /i the spelling
  // that sorts last, in its last occurrence.
  const std::vector<InputFile> files = {{"one", "abc\r\nx\r\nABC\r\n"}, {"two", "Abc\r\nx\r\n"}};
  EXPECT_EQ(ModelStorage(files, false),
            (Files{{"one", "abc\r\nABC\r\n"}, {"two", "Abc\r\nx\r\n"}, {"zelm_del.dat", "x\r\n"}}));
  EXPECT_EQ(ModelStorage(files, true),
            (Files{{"one", "abc\r\n"}, {"two", "x\r\n"}, {"zelm_del.dat", "ABC\r\nAbc\r\nx\r\n"}}));
  // With --keep-empty every empty line stays, and none is deleted; the table
  // of --stats counts by file, names shown as the console shows them.
  const std::vector<InputFile> paragraphs = {{"one", "\r\nx\r\n\r\n"}, {"tw\x1Bo", "\r\nx\r\n"}};
  EXPECT_EQ(ModelStorage(paragraphs, false),
            (Files{{"one", ""}, {"tw\x1Bo", "\r\nx\r\n"}, {"zelm_del.dat", "\r\n\r\nx\r\n"}}));
  EXPECT_EQ(ModelStorage(paragraphs, false, LineRule::kDos, true),
            (Files{{"one", "\r\n\r\n"}, {"tw\x1Bo", "\r\nx\r\n"}, {"zelm_del.dat", "x\r\n"}}));
  EXPECT_EQ(ModelStatsTable(paragraphs, false, LineRule::kDos, true),
            "Read Kept Deleted File\n"
            "   3    2       1 one\n"
            "   2    2       0 tw?o\n"
            "   5    4       1 total\n");
  EXPECT_EQ(ModelStatsTable(paragraphs, false),
            "Read Kept Deleted File\n"
            "   3    0       3 one\n"
            "   2    2       0 tw?o\n"
            "   5    2       3 total\n");
  // With --lf the same lines come back with LF, a lone CR is data, and a
  // last line that ends in a CR takes CR LF.
  const std::vector<InputFile> linux_files = {{"one", "abc\nx\r\nA\rC\n"}, {"two", "a\rc\nx\r"}};
  EXPECT_EQ(ModelStorage(linux_files, true, LineRule::kLinux),
            (Files{{"one", "abc\nx\n"}, {"two", "a\rc\nx\r\r\n"}, {"zelm_del.dat", "A\rC\n"}}));
}

}  // namespace
