#include "master/file_spec.h"

namespace master {

// Removes a finished "." component, or a ".." component and the one before
// it, from the end of path, whose current component starts at start.
// Returns true if the component was one of the two.
static bool ResolveDots(std::string& path, std::size_t start) {
  std::string_view component = std::string_view(path).substr(start);
  if (component == ".") {
    path.resize(start);
    return true;
  }
  if (component == "..") {
    path.resize(start);     // path now ends in the '/' in front of ".."
    if (path.size() > 1) {  // at the root the ".." is just dropped
      path.resize(path.rfind('/', path.size() - 2) + 1);
    }
    return true;
  }
  return false;
}

FileSpec SplitFileSpec(std::string_view file_spec, std::string_view current_directory) {
  std::string full;
  if (file_spec.empty() || file_spec.front() != '/') {
    full = current_directory;
    if (full.empty() || full.back() != '/') full += '/';
  }
  full += file_spec;

  // One pass over the full path; every component starts after a '/', and the
  // path always starts with one.
  std::string path = "/";
  std::size_t start = 1;
  for (std::size_t i = 1; i < full.size(); ++i) {
    if (full[i] == '/') {
      if (!ResolveDots(path, start)) path += '/';
      start = path.size();
    } else {
      path += full[i];
    }
  }
  ResolveDots(path, start);

  std::size_t slash = path.rfind('/');
  return FileSpec{path.substr(0, slash + 1), path.substr(slash + 1)};
}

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

static void SplitAtLastDot(std::string_view text, std::string_view& base,
                           std::string_view& extension) {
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
