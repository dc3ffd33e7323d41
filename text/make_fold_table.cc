// Build-time generator of the Unicode case-folding table.
//
//   make_fold_table CaseFolding.txt unicode_fold_table.inc
//
// Reads the simple case folding (status C and S; F and T are left out, so a
// code point always folds to one code point) and writes it as a two-stage
// table: every 256-code-point page of the code space has an index into a list
// of distinct pages of deltas (folded minus original), and all pages that fold
// nothing share page 0, which is all zeros. A lookup is two loads and an add.
//
// It also checks the facts the folding code relies on, so that a future
// CaseFolding.txt that breaks one fails the build instead of the fold:
// within ASCII only A-Z fold (to a-z), which the ASCII fast path does without
// the table, and no folded code point needs more than 3/2 of its UTF-8 bytes,
// which bounds the folded line.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

constexpr char32_t kLastCodePoint = 0x10FFFF;
constexpr int kPageBits = 8;
constexpr std::size_t kPageSize = std::size_t{1} << kPageBits;
constexpr std::size_t kPageCount = (kLastCodePoint + 1) >> kPageBits;

using Page = std::array<std::int32_t, kPageSize>;

[[noreturn]] void Fail(const std::string& why) {
  std::cerr << "make_fold_table: " << why << "\n";
  std::exit(1);
}

std::string Trim(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return std::string();
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// One hexadecimal code point, or Fail with the line number.
char32_t ParseCodePoint(const std::string& field, int line_number) {
  const std::string hex = Trim(field);
  std::size_t used = 0;
  unsigned long value = 0;
  try {
    value = std::stoul(hex, &used, 16);
  } catch (...) {
    used = 0;
  }
  if (hex.empty() || used != hex.size() || value > kLastCodePoint) {
    Fail("line " + std::to_string(line_number) + ": bad code point \"" + hex + "\"");
  }
  return static_cast<char32_t>(value);
}

int Utf8Length(char32_t c) { return c < 0x80 ? 1 : c < 0x800 ? 2 : c < 0x10000 ? 3 : 4; }

// The version from the header line "# CaseFolding-15.0.0.txt".
std::string ParseVersion(const std::string& first_line) {
  const std::string prefix = "# CaseFolding-";
  const std::string suffix = ".txt";
  const std::string line = Trim(first_line);
  if (line.size() <= prefix.size() + suffix.size() || line.compare(0, prefix.size(), prefix) != 0 ||
      line.compare(line.size() - suffix.size(), suffix.size(), suffix) != 0) {
    Fail("first line is not \"# CaseFolding-<version>.txt\": \"" + line + "\"");
  }
  const std::string version =
      line.substr(prefix.size(), line.size() - prefix.size() - suffix.size());
  if (version.find_first_not_of("0123456789.") != std::string::npos) {
    Fail("odd version \"" + version + "\"");
  }
  return version;
}

// The C and S rows: code point to its simple folding.
std::map<char32_t, char32_t> ReadSimpleFolding(std::istream& in, std::string& version) {
  std::map<char32_t, char32_t> folding;
  std::string line;
  int line_number = 0;
  while (std::getline(in, line)) {
    ++line_number;
    if (line_number == 1) version = ParseVersion(line);
    const std::string data = Trim(line.substr(0, line.find('#')));
    if (data.empty()) continue;
    std::vector<std::string> fields;
    std::istringstream row(data);
    for (std::string field; std::getline(row, field, ';');) fields.push_back(Trim(field));
    if (fields.size() < 3) Fail("line " + std::to_string(line_number) + ": too few fields");
    const std::string& status = fields[1];
    if (status == "F" || status == "T") continue;
    if (status != "C" && status != "S") {
      Fail("line " + std::to_string(line_number) + ": unknown status \"" + status + "\"");
    }
    if (fields[2].find(' ') != std::string::npos) {
      Fail("line " + std::to_string(line_number) + ": simple folding to more than one code point");
    }
    const char32_t from = ParseCodePoint(fields[0], line_number);
    const char32_t to = ParseCodePoint(fields[2], line_number);
    if (!folding.emplace(from, to).second) {
      Fail("line " + std::to_string(line_number) + ": second C or S row for one code point");
    }
  }
  if (version.empty()) Fail("empty file");
  if (folding.empty()) Fail("no C or S rows");
  return folding;
}

void CheckFoldingFacts(const std::map<char32_t, char32_t>& folding) {
  for (const auto& [from, to] : folding) {
    if (from < 0x80 && !(from >= 'A' && from <= 'Z' && to == from + 0x20)) {
      Fail("an ASCII code point folds other than A-Z to a-z; the ASCII fast path is wrong");
    }
    if (2 * Utf8Length(to) > 3 * Utf8Length(from)) {
      Fail("a folded code point needs more than 3/2 of its UTF-8 bytes");
    }
  }
}

void WriteTable(std::ostream& out, const std::string& version,
                const std::map<char32_t, char32_t>& folding) {
  std::vector<Page> pages(1, Page{});  // page 0: folds nothing
  std::map<Page, std::size_t> page_numbers{{pages[0], 0}};
  std::vector<std::size_t> page_of(kPageCount, 0);
  for (std::size_t page = 0; page < kPageCount; ++page) {
    Page deltas{};
    const char32_t base = static_cast<char32_t>(page) << kPageBits;
    auto it = folding.lower_bound(base);
    for (; it != folding.end() && it->first < base + kPageSize; ++it) {
      deltas[it->first - base] =
          static_cast<std::int32_t>(it->second) - static_cast<std::int32_t>(it->first);
    }
    const auto [found, added] = page_numbers.emplace(deltas, pages.size());
    if (added) pages.push_back(deltas);
    page_of[page] = found->second;
  }
  if (pages.size() > 256) Fail("more than 256 distinct pages; widen the page index");

  out << "// Generated by make_fold_table from CaseFolding-" << version << ".txt; do not edit.\n"
      << "// The simple case folding (" << folding.size() << " mappings of status C and S) as\n"
      << "// pages of 256 deltas: fold(c) = c + kFoldDelta[kFoldPageOf[c >> 8]][c & 0xFF].\n"
      << "#pragma once\n\n#include <cstdint>\n\n"
      << "namespace text::fold_table {\n\n"
      << "inline constexpr char kUnicodeVersion[] = \"" << version << "\";\n"
      << "inline constexpr int kMappingCount = " << folding.size() << ";\n"
      << "inline constexpr int kPageBits = " << kPageBits << ";\n\n"
      << "alignas(64) inline constexpr std::uint8_t kFoldPageOf[" << kPageCount << "] = {";
  for (std::size_t page = 0; page < kPageCount; ++page) {
    out << (page % 32 == 0 ? "\n    " : " ") << page_of[page] << ",";
  }
  out << "\n};\n\nalignas(64) inline constexpr std::int32_t kFoldDelta[" << pages.size() << "]["
      << kPageSize << "] = {";
  for (const Page& page : pages) {
    out << "\n    {";
    for (std::size_t i = 0; i < kPageSize; ++i) {
      out << (i % 16 == 0 ? "\n        " : " ") << page[i] << ",";
    }
    out << "\n    },";
  }
  out << "\n};\n\n}  // namespace text::fold_table\n";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) Fail("usage: make_fold_table CaseFolding.txt output.inc");
  std::ifstream in(argv[1]);
  if (!in) Fail(std::string("cannot read ") + argv[1]);
  std::string version;
  const std::map<char32_t, char32_t> folding = ReadSimpleFolding(in, version);
  CheckFoldingFacts(folding);

  // Written aside and renamed, so that a failed run leaves no half table
  // that the build would take as up to date.
  const std::string output = argv[2];
  const std::string partial = output + ".partial";
  {
    std::ofstream out(partial, std::ios::trunc);
    if (!out) Fail("cannot write " + partial);
    WriteTable(out, version, folding);
    out.flush();
    if (!out) Fail("cannot write " + partial);
  }
  if (std::rename(partial.c_str(), output.c_str()) != 0) Fail("cannot rename to " + output);
  return 0;
}
