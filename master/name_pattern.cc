#include "master/name_pattern.h"

namespace master {

static bool SameLetter(char a, char b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 0x20) : c; };
  return lower(a) == lower(b);
}

// Matches one field. Star backtracking keeps it linear in practice; a '?'
// may only match nothing once the name is used up, so when the name ends the
// rest of the pattern must be wildcards alone.
static bool MatchesField(std::string_view pattern, std::string_view name) {
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, resume = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || SameLetter(pattern[p], name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++resume;
    } else {
      return false;
    }
  }
  return pattern.find_first_not_of("*?", p) == std::string_view::npos;
}

static void SplitAtLastDot(std::string_view text, std::string_view& base, std::string_view& extension) {
  std::size_t dot = text.rfind('.');
  if (dot == std::string_view::npos) {
    base = text;
    extension = std::string_view();
  } else {
    base = text.substr(0, dot);
    extension = text.substr(dot + 1);
  }
}

bool MatchesNamePattern(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return false;
  std::string_view pattern_base, pattern_extension, name_base, name_extension;
  SplitAtLastDot(pattern, pattern_base, pattern_extension);
  SplitAtLastDot(name, name_base, name_extension);
  return MatchesField(pattern_base, name_base) && MatchesField(pattern_extension, name_extension);
}

}  // namespace master
