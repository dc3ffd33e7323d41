// The file-argument splitter: whatever the argument and the current
// directory, the directory is a full path ending in '/' with no "." or ".."
// left in it, the pattern holds no '/', both are what resolving the
// components one by one gives, and splitting the result again keeps it.
//
// The input is the file argument, a NUL, and the current directory (a '/'
// is put in front if it lacks one, since it is always a full path); without
// a NUL the current directory is unknown (empty).

#include "master/file_spec.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace {

[[noreturn]] void Fault(const char* what, std::string_view spec, std::string_view current,
                        const master::FileSpec& result) {
  std::fprintf(
      stderr,
      "file spec: %s\n  argument [%.*s]\n  current [%.*s]\n  directory [%s]\n  pattern [%s]\n",
      what, static_cast<int>(spec.size()), spec.data(), static_cast<int>(current.size()),
      current.data(), result.spec_directory.c_str(), result.name_pattern.c_str());
  std::abort();
}

// The components between '/'s resolved one at a time: "." goes, ".." takes
// the one before it with it (an empty one between two '/'s counts as one),
// everything else stays, doubled '/'s included. A "." or ".." at the very
// end leaves the path ending in '/', with nothing for a pattern.
std::string ReferencePath(std::string_view spec, std::string_view current) {
  std::string full;
  if (spec.empty() || spec.front() != '/') {
    full = current;
    if (full.empty() || full.back() != '/') full += '/';
  }
  full += spec;

  std::vector<std::string_view> kept;
  std::string_view rest = std::string_view(full).substr(1);
  bool ends_in_dots = false;
  for (;;) {
    const std::size_t slash = rest.find('/');
    const std::string_view component = rest.substr(0, slash);
    ends_in_dots = component == "." || component == "..";
    if (component == "..") {
      if (!kept.empty()) kept.pop_back();
    } else if (component != ".") {
      kept.push_back(component);
    }
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  if (ends_in_dots) kept.push_back(std::string_view());

  std::string path = "/";
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) path += '/';
    path += kept[i];
  }
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::size_t nul = input.find('\0');
  const std::string_view spec = input.substr(0, nul);
  std::string current;
  if (nul != std::string_view::npos) {
    current = input.substr(nul + 1);
    if (current.empty() || current.front() != '/') current.insert(current.begin(), '/');
  }

  const master::FileSpec result = master::SplitFileSpec(spec, current);
  const std::string& directory = result.spec_directory;
  if (directory.empty() || directory.front() != '/')
    Fault("directory not a full path", spec, current, result);
  if (directory.back() != '/') Fault("directory does not end in '/'", spec, current, result);
  if (result.name_pattern.find('/') != std::string::npos)
    Fault("'/' in the pattern", spec, current, result);
  for (std::size_t start = 1; start < directory.size();) {
    const std::size_t slash = directory.find('/', start);
    const std::string_view component = std::string_view(directory).substr(start, slash - start);
    if (component == "." || component == "..")
      Fault("a dot component is left", spec, current, result);
    start = slash + 1;
  }
  if (directory + result.name_pattern != ReferencePath(spec, current)) {
    Fault("differs from resolving one component at a time", spec, current, result);
  }
  // A split result is a full path already: splitting it again changes nothing.
  const master::FileSpec again =
      master::SplitFileSpec(directory + result.name_pattern, "/elsewhere");
  if (again.spec_directory != directory || again.name_pattern != result.name_pattern) {
    Fault("splitting the result again changes it", spec, current, result);
  }
  return 0;
}
