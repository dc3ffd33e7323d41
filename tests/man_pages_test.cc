// The manual pages: each renders without a single warning wherever a reader
// may open it, has the sections a reader looks for, names the version it
// belongs to, and zelm(1) lists every error the program can report
// (zelm-mpi(1) refers to it).

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "report/error_report.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace {

using testing_support::ReadFileBytes;
using testing_support::RunOptions;
using testing_support::RunProgram;
using testing_support::RunResult;

std::string SourceDirectory() {
#ifdef ZELM_SOURCE_DIR
  return ZELM_SOURCE_DIR;
#else
  return std::filesystem::path(__FILE__).parent_path().parent_path().string();
#endif
}

struct Page {
  std::string_view file;  // below man/
  std::vector<std::string_view> sections;
};

const Page kPages[] = {
    {"zelm.1",
     {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILE ARGUMENT", "FILES", "ENVIRONMENT",
      "EXIT STATUS", "EXAMPLES", "LIMITS", "AUTHOR", "REPORTING BUGS", "COPYRIGHT", "SEE ALSO"}},
    {"zelmsort.1",
     {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "ENVIRONMENT", "EXIT STATUS",
      "EXAMPLES", "LIMITS", "AUTHOR", "REPORTING BUGS", "COPYRIGHT", "SEE ALSO"}},
    {"zelm-mpi.1",
     {"NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "FILES", "ENVIRONMENT", "EXIT STATUS",
      "EXAMPLES", "LIMITS", "AUTHOR", "REPORTING BUGS", "COPYRIGHT", "SEE ALSO"}},
};

std::string PagePath(const Page& page) {
  return SourceDirectory() + "/man/" + std::string(page.file);
}

// The program's full path from PATH, or "" when it is not installed.
std::string FindOnPath(std::string_view name) {
  const char* path = std::getenv("PATH");
  std::string_view rest = path == nullptr ? "/usr/bin:/bin" : path;
  while (!rest.empty()) {
    const std::size_t colon = rest.find(':');
    const std::string_view directory = rest.substr(0, colon);
    rest = colon == std::string_view::npos ? std::string_view() : rest.substr(colon + 1);
    if (directory.empty()) continue;
    const std::string candidate = std::string(directory) + "/" + std::string(name);
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return std::string();
}

RunResult Render(const std::string& program, const std::vector<std::string>& args,
                 const std::vector<std::string>& environment) {
  RunOptions options;
  options.program = program;
  options.args = args;
  options.environment = environment;
  options.terminal = false;  // man then prints the page instead of paging it
  return RunProgram(options);
}

// The page as plain text, hyphenation off and every run of white space one
// blank, so that a phrase can be looked up wherever the lines happened to
// break.
std::string PlainText(const Page& page) {
  const std::string groff = FindOnPath("groff");
  if (groff.empty()) return std::string();
  const RunResult result =
      Render(groff, {"-man", "-Tutf8", "-P-cbou", "-rHY=0", PagePath(page)}, {"LC_ALL=C.UTF-8"});
  std::string text;
  bool blank = false;
  for (char c : result.out) {
    const bool space = c == ' ' || c == '\n' || c == '\t';
    if (space && !blank) text += ' ';
    if (!space) text += c;
    blank = space;
  }
  return text;
}

std::string Describe(const RunResult& result) {
  return "exit status " + std::to_string(result.exit_status) + ", signal " +
         std::to_string(result.end_signal) + (result.timed_out ? ", timed out" : "") +
         "\nstderr:\n" + result.err + "\nstdout (start):\n" + result.out.substr(0, 2000);
}

// groff checks the macros and the glyphs for its default device and for the
// terminal; -z keeps the output back, so any byte at all is a warning.
TEST(ManPages, RenderWithoutWarningsInGroff) {
  const std::string groff = FindOnPath("groff");
  ASSERT_FALSE(groff.empty()) << "groff is not installed (Debian package groff-base)";
  for (const Page& page : kPages) {
    for (std::vector<std::string> device : {std::vector<std::string>{}, {"-Tutf8"}}) {
      std::vector<std::string> args = {"-ww", "-z", "-man"};
      args.insert(args.end(), device.begin(), device.end());
      args.push_back(PagePath(page));
      const RunResult result = Render(groff, args, {"LC_ALL=C.UTF-8"});
      SCOPED_TRACE(std::string(page.file) + (device.empty() ? "" : " " + device[0]));
      EXPECT_EQ(result.exit_status, 0) << Describe(result);
      EXPECT_EQ(result.err, "");
      EXPECT_EQ(result.out, "");
    }
  }
}

// man-db's own pipeline, as a reader gets the page: in a UTF-8 locale, and in
// the C locale, where every letter outside ASCII needs a fallback.
TEST(ManPages, RenderWithoutWarningsInMan) {
  const std::string man = FindOnPath("man");
  if (man.empty()) GTEST_SKIP() << "man-db is not installed";
  constexpr std::size_t kWidth = 80;
  for (const Page& page : kPages) {
    for (std::string_view locale : {"C.UTF-8", "C"}) {
      SCOPED_TRACE(std::string(page.file) + " in " + std::string(locale));
      const RunResult result =
          Render(man, {"--warnings=w", "-l", PagePath(page)},
                 {"LC_ALL=" + std::string(locale), "MANWIDTH=" + std::to_string(kWidth),
                  "MANPAGER=cat", "PAGER=cat"});
      EXPECT_EQ(result.exit_status, 0) << Describe(result);
      EXPECT_EQ(result.err, "");
      EXPECT_NE(result.out.find(std::string(page.sections.back())), std::string::npos)
          << "the page did not render to its end:\n"
          << result.out;
      // An example line that runs past the terminal's edge would wrap.
      std::size_t line_start = 0;
      while (line_start < result.out.size()) {
        std::size_t line_end = result.out.find('\n', line_start);
        if (line_end == std::string::npos) line_end = result.out.size();
        const std::string_view line(result.out.data() + line_start, line_end - line_start);
        std::size_t characters = 0;
        for (char c : line) characters += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
        EXPECT_LE(characters, kWidth) << "too wide: " << line;
        line_start = line_end + 1;
      }
    }
  }
}

// whatis and apropos find a page only when its NAME line parses.
TEST(ManPages, NameLineParsesForWhatis) {
  const std::string lexgrog = FindOnPath("lexgrog");
  if (lexgrog.empty()) GTEST_SKIP() << "man-db is not installed";
  for (const Page& page : kPages) {
    const RunResult result = Render(lexgrog, {PagePath(page)}, {"LC_ALL=C.UTF-8"});
    const std::string program(page.file.substr(0, page.file.find('.')));
    EXPECT_EQ(result.exit_status, 0) << Describe(result);
    EXPECT_NE(result.out.find("\"" + program + " - "), std::string::npos) << result.out;
  }
}

TEST(ManPages, HaveEverySection) {
  for (const Page& page : kPages) {
    SCOPED_TRACE(std::string(page.file));
    const std::string source = ReadFileBytes(PagePath(page));
    ASSERT_FALSE(source.empty()) << PagePath(page);
    std::vector<std::string> headings;
    std::size_t line_start = 0;
    while (line_start < source.size()) {
      std::size_t line_end = source.find('\n', line_start);
      if (line_end == std::string::npos) line_end = source.size();
      std::string line = source.substr(line_start, line_end - line_start);
      line_start = line_end + 1;
      if (line.rfind(".SH ", 0) != 0) continue;
      line.erase(0, line.find_first_not_of(' ', 4));
      if (line.size() >= 2 && line.front() == '"' && line.back() == '"') {
        line = line.substr(1, line.size() - 2);
      }
      headings.push_back(line);
    }
    ASSERT_FALSE(headings.empty());
    EXPECT_EQ(headings.front(), "NAME");
    for (std::string_view section : page.sections) {
      EXPECT_NE(std::find(headings.begin(), headings.end(), section), headings.end())
          << "no section " << section;
    }
  }
}

// The pages belong to the release the build makes.
TEST(ManPages, NameTheProjectVersion) {
  const std::string cmake = ReadFileBytes(SourceDirectory() + "/CMakeLists.txt");
  const std::string project = "project(zelm VERSION ";
  const std::size_t at = cmake.find(project);
  ASSERT_NE(at, std::string::npos);
  const std::size_t start = at + project.size();
  const std::string version =
      cmake.substr(start, cmake.find_first_not_of("0123456789.", start) - start);
  ASSERT_FALSE(version.empty());
  for (const Page& page : kPages) {
    const std::string source = ReadFileBytes(PagePath(page));
    const std::size_t title = source.find("\n.TH ");
    ASSERT_NE(title, std::string::npos) << page.file;
    const std::string line = source.substr(title + 1, source.find('\n', title + 1) - title - 1);
    EXPECT_NE(line.find("\"zelm " + version + "\""), std::string::npos)
        << page.file << ": " << line;
  }
  // The error report zelm(1) shows begins with the same version.
  const std::string zelm = ReadFileBytes(PagePath(kPages[0]));
  EXPECT_NE(zelm.find("\nZELM " + version + ": deletes duplicate lines"), std::string::npos);
}

// Every page SEE ALSO names is one of these pages or one that man finds
// installed: a reader can follow each of them.
TEST(ManPages, SeeAlsoNamesPagesThatExist) {
  const std::string man = FindOnPath("man");
  if (man.empty()) GTEST_SKIP() << "man-db is not installed";
  for (const Page& page : kPages) {
    SCOPED_TRACE(std::string(page.file));
    const std::string source = ReadFileBytes(PagePath(page));
    const std::size_t section = source.find("\n.SH SEE ALSO\n");
    ASSERT_NE(section, std::string::npos);
    const std::size_t end = std::min(source.find("\n.SH ", section + 1), source.size());
    std::vector<std::string> named;
    std::size_t at = section;
    while ((at = source.find("\n.BR ", at + 1)) < end) {
      // ".BR name (n)," names the page name(n).
      const std::size_t name = at + 5;
      const std::size_t blank = source.find(" (", name);
      const std::size_t close = source.find(')', blank);
      ASSERT_LT(close, end) << source.substr(at, 40);
      named.push_back(source.substr(name, blank - name) + "." +
                      source.substr(blank + 2, close - blank - 2));
    }
    ASSERT_FALSE(named.empty());
    for (const std::string& other : named) {
      const bool ours = std::any_of(std::begin(kPages), std::end(kPages),
                                    [&](const Page& p) { return p.file == other; });
      if (ours) continue;
      const RunResult found = Render(man, {"-w", other}, {"LC_ALL=C"});
      EXPECT_EQ(found.exit_status, 0) << other << " is not installed: " << found.err;
    }
  }
}

// A number the program can end with and the page does not explain would
// leave the reader guessing.
TEST(ManPages, ZelmListsEveryErrorText) {
  ASSERT_FALSE(FindOnPath("groff").empty()) << "groff is not installed (Debian package groff-base)";
  const std::string text = PlainText(kPages[0]);
  ASSERT_NE(text.find("EXIT STATUS"), std::string::npos) << text;
  const std::string_view undefined = report::ErrorText(report::kUndefinedError);
  for (int number = 1; number < 256; ++number) {
    const std::string_view error_text = report::ErrorText(number);
    if (error_text == undefined && number != report::kUndefinedError) continue;
    EXPECT_NE(text.find("\"" + std::string(error_text) + "\""), std::string::npos)
        << "error " << number << ": " << error_text;
  }
}

// Every option zelm's help lists, with its letter ("" if it has none).
std::vector<std::pair<std::string, std::string>> OptionsOfZelmsHelp() {
  RunOptions options;
  options.args = {"--help"};
  options.terminal = false;
  const RunResult help = RunProgram(options);
  EXPECT_EQ(help.exit_status, 0);
  // "  -y, --yes      ..." or "      --lf       ...".
  std::vector<std::pair<std::string, std::string>> listed;  // letter, name
  std::size_t at = 0;
  for (std::size_t end; (end = help.out.find('\n', at)) != std::string::npos; at = end + 1) {
    const std::string line = help.out.substr(at, end - at);
    if (line.starts_with("      --")) {
      listed.emplace_back("", line.substr(6, line.find(' ', 6) - 6));
    } else if (line.size() > 6 && line.starts_with("  -") && line.compare(4, 2, ", ") == 0) {
      listed.emplace_back(line.substr(2, 2), line.substr(6, line.find(' ', 6) - 6));
    }
  }
  EXPECT_GE(listed.size(), 7u) << help.out;
  return listed;
}

// Each option listed is in a page's options as the help shows it
// ("-q, --quiet", "--lf") and in a part of the README as code ("`-q`, `--quiet`").
void ExpectEveryOptionIn(const std::vector<std::pair<std::string, std::string>>& listed,
                         const std::string& page_options, const std::string& readme_part) {
  for (const auto& [letter, name] : listed) {
    SCOPED_TRACE(name);
    const std::string shown = letter.empty() ? " " + name + " " : " " + letter + ", " + name + " ";
    EXPECT_NE(page_options.find(shown), std::string::npos) << page_options;
    const std::string written =
        letter.empty() ? "`" + name + "`" : "`" + letter + "`, `" + name + "`";
    EXPECT_NE(readme_part.find(written), std::string::npos);
  }
}

// Every option zelm's help lists (with its letter, if it has one) is in the
// options of zelm(1) and of the README's usage, spelt the same way.
TEST(ManPages, ZelmAndTheReadmeDescribeEveryOptionOfTheHelp) {
  const std::vector<std::pair<std::string, std::string>> listed = OptionsOfZelmsHelp();
  ASSERT_GE(listed.size(), 7u);
  const std::string page = PlainText(kPages[0]);
  if (page.empty()) GTEST_SKIP() << "groff is not installed";
  const std::size_t from = page.find(" OPTIONS "), to = page.find(" FILE ARGUMENT ");
  ASSERT_LT(from, to);
  const std::string page_options = page.substr(from, to - from);
  const std::string readme = ReadFileBytes(SourceDirectory() + "/README.md");
  const std::size_t usage = readme.find("\n## Usage\n"), results = readme.find("\nResults, in");
  ASSERT_LT(usage, results);
  const std::string readme_usage = readme.substr(usage, results - usage);
  ExpectEveryOptionIn(listed, page_options, readme_usage);
}

// zelm-mpi takes zelm's options: each is in the options of zelm-mpi(1) and
// of the README's section on running across machines, spelt as zelm's help
// spells it.
TEST(ManPages, ZelmMpiAndItsReadmeSectionDescribeEveryOptionOfZelm) {
  const std::vector<std::pair<std::string, std::string>> listed = OptionsOfZelmsHelp();
  ASSERT_GE(listed.size(), 7u);
  const std::string page = PlainText(kPages[2]);
  if (page.empty()) GTEST_SKIP() << "groff is not installed";
  const std::size_t from = page.find(" OPTIONS "), to = page.find(" FILES ");
  ASSERT_LT(from, to);
  const std::string page_options = page.substr(from, to - from);
  const std::string readme = ReadFileBytes(SourceDirectory() + "/README.md");
  const std::size_t section = readme.find("\n## Running across machines\n");
  ASSERT_NE(section, std::string::npos);
  const std::string readme_section =
      readme.substr(section, readme.find("\n## ", section + 1) - section);
  ExpectEveryOptionIn(listed, page_options, readme_section);
}

}  // namespace
