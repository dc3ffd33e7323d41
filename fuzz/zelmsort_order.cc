// zelmsort's sort of a numbered file, runs and merge included, against
// std::stable_sort of the same lines by the plain-written order of
// tests/support/reference_order.h; then the sort by number, which must give
// back the file as it was written.
//
// The first input byte sets the memory budget: its low six bits 1 to 1009
// bytes, so that a few lines fill a run and the merge (several levels of
// it, too) does the work, and its top two bits a factor of 1, 8, 64 or 4096,
// so that the sort's cheaper ways (by records, in memory) are taken too. The
// second byte's bit 0 numbers the lines with ten digits from 1000000001
// (else five from 00000), its bit 1 writes and reads them by the Linux line
// rule (else the DOS one), its bits 2 and 3 share the sorting among 1, 2, 3
// or 16 threads, each taking lines down to one. The rest is the lines' text: by the DOS rule split
// at CR, with Ctrl-Z left out; by the Linux rule split at LF, with the CRs
// that would end a line left out.

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/reference_order.h"
#include "text/line_rule.h"
#include "zelmsort/sort_file.h"
#include "zelmsort/sort_program.h"

namespace {

std::string directory;
std::string master_path;

// Which ways the sorts by text took and how much of the merge they reached,
// told at the end.
std::uint64_t in_memory = 0, by_records = 0, by_key_ranges = 0, by_runs = 0, sorts_merged = 0,
              most_merges = 0;
std::size_t widest_merge = 0;

[[noreturn]] void Fault(const char* what) {
  std::fprintf(stderr, "zelmsort order: %s\n", what);
  std::abort();
}

void AtExit() {
  ::unlink(master_path.c_str());
  ::rmdir(directory.c_str());
  std::fprintf(
      stderr,
      "note: sorts by text: %llu in memory, %llu by records, %llu by ranges of keys, %llu by "
      "runs, %llu of them merged; most merges in one sort %llu, widest merge %zu\n",
      static_cast<unsigned long long>(in_memory), static_cast<unsigned long long>(by_records),
      static_cast<unsigned long long>(by_key_ranges), static_cast<unsigned long long>(by_runs),
      static_cast<unsigned long long>(sorts_merged), static_cast<unsigned long long>(most_merges),
      widest_merge);
}

void WriteWhole(const std::string& bytes) {
  std::ofstream file(master_path, std::ios::binary | std::ios::trunc);
  file.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!file.flush()) Fault("cannot write the file to sort");
}

std::string ReadWhole() {
  std::ifstream file(master_path, std::ios::binary);
  if (!file) Fault("the sorted file is gone");
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::string Joined(const std::vector<std::string>& lines, text::LineRule rule) {
  std::string bytes;
  for (const std::string& line : lines)
    bytes += line + (rule == text::LineRule::kDos ? "\r\n" : "\n");
  return bytes;
}

// The lines of text, numbered, that the rule lets a file hold.
std::vector<std::string> NumberedLines(std::string_view text, bool wide, text::LineRule rule) {
  const bool dos = rule == text::LineRule::kDos;
  const char end = dos ? '\r' : '\n';
  std::vector<std::string> lines;
  std::string piece;
  for (std::size_t i = 0; i <= text.size(); ++i) {
    if (i < text.size() && text[i] != end) {
      if (!dos || text[i] != '\x1A') piece += text[i];
      continue;
    }
    if (i == text.size() && piece.empty() && !lines.empty()) break;
    while (!dos && !piece.empty() && piece.back() == '\r') piece.pop_back();
    char number[16];
    if (wide) {
      std::snprintf(number, sizeof number, "%010zu ", 1000000001 + lines.size());
    } else {
      std::snprintf(number, sizeof number, "%05zu ", lines.size());
    }
    lines.push_back(number + piece);
    piece.clear();
  }
  if (text.empty()) lines.clear();
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/zelmsort_fuzz.XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) Fault("mkdtemp failed");
  directory = pattern;
  master_path = directory + "/zelm#fil";
  std::atexit(AtExit);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  constexpr std::size_t kFactors[4] = {1, 8, 64, 4096};
  const std::size_t budget = (1 + std::size_t{data[0] & 63u} * 16) * kFactors[data[0] >> 6];
  const bool wide = (data[1] & 1) != 0;
  const text::LineRule rule = data[1] & 2 ? text::LineRule::kLinux : text::LineRule::kDos;
  const std::size_t width = wide ? zelmsort::kWideNumberWidth : zelmsort::kNumberWidth;
  constexpr unsigned kThreads[4] = {1, 2, 3, 16};
  const unsigned threads = kThreads[(data[1] >> 2) & 3];
  const std::vector<std::string> lines = NumberedLines(
      std::string_view(reinterpret_cast<const char*>(data + 2), size - 2), wide, rule);

  const std::string written = Joined(lines, rule);
  WriteWhole(written);

  std::vector<std::string> by_text = lines;
  std::stable_sort(by_text.begin(), by_text.end(),
                   [width](const std::string& a, const std::string& b) {
                     return testing_support::ReferenceBefore(true, a, b, width);
                   });
  const zelmsort::SortCounts counts =
      zelmsort::SortFile(master_path, zelmsort::SortOrder::kByText, budget, rule, threads, 1);
  if (counts.lines != lines.size()) Fault("the sort counted a different number of lines");
  switch (counts.way) {
    case zelmsort::SortWay::kInMemory:
      ++in_memory;
      break;
    case zelmsort::SortWay::kByRecords:
      ++by_records;
      break;
    case zelmsort::SortWay::kByRuns:
      ++by_runs;
      break;
    case zelmsort::SortWay::kByKeyRanges:
      ++by_key_ranges;
      break;
    case zelmsort::SortWay::kByNumberRanges:
      Fault("the sort by text went by number");
      break;
  }
  if (counts.merges > 0) ++sorts_merged;
  most_merges = std::max<std::uint64_t>(most_merges, counts.merges);
  widest_merge = std::max(widest_merge, counts.widest_merge);
  if (ReadWhole() != Joined(by_text, rule))
    Fault("sorted by text, the file differs from std::stable_sort");

  zelmsort::SortFile(master_path, zelmsort::SortOrder::kByNumber, budget, rule, threads, 1);
  if (ReadWhole() != written) Fault("sorted back by number, the file differs from the one written");
  return 0;
}
