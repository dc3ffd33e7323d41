// Files a program needs only while it runs: unnamed ones that vanish with
// the process unless they are named.
#pragma once

#include <string>
#include <string_view>

#include "platform/file.h"

namespace platform {

// Creates an unnamed file in directory ("" for the current one), open for
// reading and writing, with the permission bits mode less the umask. It
// vanishes when its last descriptor closes, however the process ends,
// unless NameUnnamedFile gives it a name first. EOPNOTSUPP, EISDIR or
// EINVAL: the file system (or the kernel) has no unnamed files.
int CreateUnnamedFile(const std::string& directory, unsigned mode, Fd& fd);
// Gives the unnamed file open on fd the new name path; EEXIST if the name
// is taken (nothing is ever replaced).
int NameUnnamedFile(const Fd& fd, const std::string& path);

// Creates a new directory in parent ("" for the current one, else ending in
// '/') named prefix and six random letters and digits, open to its owner
// alone; path is its name.
int MakeTemporaryDirectory(const std::string& parent, std::string_view prefix, std::string& path);

}  // namespace platform
