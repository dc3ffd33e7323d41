// The wildcard matcher against the rules written as a plain recursion:
// pattern and name are each split at their last '.', the two fields are
// matched on their own, '*' matches any run, '?' one character or nothing
// once the field's name part is used up, ASCII letters match regardless of
// case, and an empty pattern matches nothing. The recursion is memoised so
// that the yardstick itself stays quick; the matcher must stay quick on its
// own, which libFuzzer's -timeout watches.
//
// The input is the pattern, a NUL, and the name; without a NUL it is cut in
// the middle.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "master/file_spec.h"

namespace {

char Lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

struct FieldMatch {
  std::string_view pattern;
  std::string_view name;
  std::vector<signed char> memo;  // -1 unknown, else the answer for (p, n)

  bool At(std::size_t p, std::size_t n) {
    signed char& known = memo[p * (name.size() + 1) + n];
    if (known < 0) known = Decide(p, n) ? 1 : 0;
    return known != 0;
  }

  bool Decide(std::size_t p, std::size_t n) {
    if (p == pattern.size()) return n == name.size();
    const bool name_left = n < name.size();
    switch (pattern[p]) {
      case '*':
        return At(p + 1, n) || (name_left && At(p, n + 1));
      case '?':
        return name_left ? At(p + 1, n + 1) : At(p + 1, n);
      default:
        return name_left && Lower(pattern[p]) == Lower(name[n]) && At(p + 1, n + 1);
    }
  }
};

bool ReferenceField(std::string_view pattern, std::string_view name) {
  FieldMatch match{pattern, name,
                   std::vector<signed char>((pattern.size() + 1) * (name.size() + 1), -1)};
  return match.At(0, 0);
}

void SplitAtLastDot(std::string_view text, std::string_view& base, std::string_view& extension) {
  const std::size_t dot = text.rfind('.');
  base = text.substr(0, dot);
  extension = dot == std::string_view::npos ? std::string_view() : text.substr(dot + 1);
}

bool ReferenceMatches(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return false;
  std::string_view pattern_base, pattern_extension, name_base, name_extension;
  SplitAtLastDot(pattern, pattern_base, pattern_extension);
  SplitAtLastDot(name, name_base, name_extension);
  return ReferenceField(pattern_base, name_base) &&
         ReferenceField(pattern_extension, name_extension);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::size_t cut = nul == std::string_view::npos ? size / 2 : nul;
  const std::string_view pattern = input.substr(0, cut);
  const std::string_view name =
      input.substr(std::min(size, nul == std::string_view::npos ? cut : cut + 1));

  const bool matches = master::MatchesNamePattern(pattern, name);
  if (matches != ReferenceMatches(pattern, name)) {
    std::fprintf(stderr, "name pattern: [%.*s] %s [%.*s], the rules say otherwise\n",
                 static_cast<int>(pattern.size()), pattern.data(),
                 matches ? "matches" : "does not match", static_cast<int>(name.size()),
                 name.data());
    std::abort();
  }
  return 0;
}
