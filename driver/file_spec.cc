#include "driver/file_spec.h"

namespace driver {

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
    path.resize(start);  // path now ends in the '/' in front of ".."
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

}  // namespace driver
