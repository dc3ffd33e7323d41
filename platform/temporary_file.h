// Files a program needs only while it runs: unnamed ones that vanish with
// the process unless they are named, and fresh ones of a unique name.
#pragma once

#include <string>

#include "platform/file.h"

namespace platform {

// Creates a new file from a mkstemp template (ending in XXXXXX), never over
// an existing one; the template is rewritten to the name chosen.
int CreateUniqueFile(std::string& path_template, Fd& fd);
// Creates an unnamed file in directory ("" for the current one), open for
// reading and writing, with the permission bits mode less the umask. It
// vanishes when its last descriptor closes, however the process ends,
// unless NameUnnamedFile gives it a name first. EOPNOTSUPP, EISDIR or
// EINVAL: the file system (or the kernel) has no unnamed files.
int CreateUnnamedFile(const std::string& directory, unsigned mode, Fd& fd);
// Gives the unnamed file open on fd the new name path; EEXIST if the name
// is taken (nothing is ever replaced).
int NameUnnamedFile(const Fd& fd, const std::string& path);

}  // namespace platform
