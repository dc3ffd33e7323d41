/*
 * Wraps the system calls for unnamed files and temporary directories, turning each failure into
 * the returned errno value, with 0 for success.
 */
#include "platform/temporary_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "platform/retry.h"

namespace platform {

int CreateUnnamedFile(const std::string& directory, unsigned mode, Fd& fd) {
  const std::string where = directory.empty() ? std::string(".") : directory;
  const int result = RetryOnInterrupt([&] {
    // O_EXCL must stay out: with O_TMPFILE it would bar the later linkat in NameUnnamedFile.
    return ::open(where.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, static_cast<mode_t>(mode));
  });
  if (result < 0) return errno;
  fd = Fd(result);
  return 0;
}

int NameUnnamedFile(const Fd& fd, const std::string& path) {
  // Through /proc any process may link it; without /proc only one that may
  // read every file (AT_EMPTY_PATH) can.
  const std::string self = "/proc/self/fd/" + std::to_string(fd.value);
  if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return 0;
  // ENOENT can also mean that path's own directory is missing; the second linkat then fails too.
  if (errno != ENOENT) return errno;
  return ::linkat(fd.value, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) < 0 ? errno : 0;
}

int MakeTemporaryDirectory(const std::string& parent, std::string_view prefix, std::string& path) {
  // No separator is added: "/tmp" with "x" gives "/tmpxXXXXXX", beside /tmp, not in it.
  std::string pattern = parent + std::string(prefix) + "XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) return errno;
  path = pattern;
  return 0;
}

}  // namespace platform
