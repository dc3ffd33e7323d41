/*
 * Makes repeatable numbered test lines, joins lines into the bytes of a file, and lists a
 * directory so that a test can see what a sort left there.
 */
#include "tests/support/zelmsort_masters.h"

#include <filesystem>
#include <random>

namespace testing_support {

// The same arguments give the same lines everywhere: the standard fixes the output of mt19937, and
// plain remainders are used instead of library distributions. Adding or reordering draws changes
// the lines of every seed.
std::vector<std::string> MasterLines(std::size_t count, unsigned seed, std::uint64_t first) {
  const std::vector<std::string> words = {
      "alpha", "Alpha", "ALPHA", "beta", "gamma delta", "Gamma Delta", "", "x",
      "the quick brown fox", "The Quick Brown Fox", "\x84rger", "\x8ERGER",
      // UTF-8 case variants, and a line that code page 437 would merge with
      // one of them.
      "M\u00DCNCHEN", "m\u00FCnchen", "\u0401\u043B\u043A\u0430", "\u0451\u041B\u041A\u0410",
      "\u039F\u0394\u039F\u03A3 \u03BF\u03B4\u03BF\u03C2",
      "\u03BF\u03B4\u03BF\u03C2 \u039F\u0394\u039F\u03A3", "\u212Aelvin", "kelvin", "B\u00E4r",
      "B\u00E5r", "B\u00C4r\x84"};
  std::mt19937 random(seed);
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < count; ++i) {
    std::string text = words[random() % words.size()];
    if (random() % 3 == 0) text += " " + std::to_string(random() % 50);
    // With first 100, the third line starts with "102 ". If the empty word is drawn without a
    // suffix, that is the whole line, trailing space included.
    lines.push_back(std::to_string(first + i) + " " + text);
  }
  return lines;
}

std::string Joined(const std::vector<std::string>& lines, text::LineRule rule) {
  std::string bytes;
  for (const std::string& line : lines) {
    bytes += line;
    bytes += rule == text::LineRule::kDos ? "\r\n" : "\n";
  }
  return bytes;
}

std::set<std::string> Names(const std::string& directory) {
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.insert(entry.path().filename());
  }
  return names;
}

}  // namespace testing_support
