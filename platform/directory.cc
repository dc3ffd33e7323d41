#include "platform/directory.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

Directory::~Directory() {
  if (handle != nullptr) ::closedir(static_cast<DIR*>(handle));
}

int OpenDirectory(const std::string& path, Directory& directory) {
  DIR* dir = ::opendir(path.c_str());
  if (dir == nullptr) return errno;
  directory.handle = dir;
  return 0;
}

int OpenDirectory(const Fd& fd, Directory& directory) {
  // A descriptor of its own: closedir closes it, and it reads from the start.
  const int own = ::openat(fd.value, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return errno;
  DIR* dir = ::fdopendir(own);
  if (dir == nullptr) {
    const int error = errno;
    ::close(own);
    return error;
  }
  directory.handle = dir;
  return 0;
}

int RemoveDirectory(const std::string& path) { return ::rmdir(path.c_str()) < 0 ? errno : 0; }

bool NextEntry(Directory& directory, std::string_view& name, int& error) {
  for (;;) {
    // readdir tells the end from a failure only by errno.
    errno = 0;
    const struct dirent* entry = ::readdir(static_cast<DIR*>(directory.handle));
    if (entry == nullptr) {
      error = errno;
      return false;
    }
    name = entry->d_name;
    if (name != "." && name != "..") return true;
  }
}

}  // namespace platform
