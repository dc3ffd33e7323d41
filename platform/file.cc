#include "platform/file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "platform/retry.h"

namespace platform {

// Closes the descriptor held so far, then takes over the other's and leaves it -1, so that one
// owner closes it. Without the self test, moving an Fd onto itself would close its descriptor.
Fd& Fd::operator=(Fd&& other) noexcept {
  if (this != &other) {
    if (value >= 0) ::close(value);
    value = other.value;
    other.value = -1;
  }
  return *this;
}

Fd::~Fd() {
  if (value >= 0) ::close(value);
}

static int OpenWith(const std::string& path, int flags, Fd& fd) {
  // The 0666 has no effect here, since no caller passes O_CREAT. An Fd that already holds a
  // descriptor keeps it if the open fails.
  const int result =
      RetryOnInterrupt([&] { return ::open(path.c_str(), flags | O_CLOEXEC, 0666); });
  if (result < 0) return errno;
  fd = Fd(result);
  return 0;
}

int OpenForReading(const std::string& path, Fd& fd) { return OpenWith(path, O_RDONLY, fd); }

int OpenForWriting(const std::string& path, Fd& fd) {
  return OpenWith(path, O_WRONLY | O_NOFOLLOW | O_NOCTTY, fd);
}

int OpenInput(const std::string& path, Fd& fd) {
  // O_NONBLOCK keeps the open from waiting for a writer on a named pipe; O_NOCTTY keeps a terminal
  // from becoming the controlling one.
  return OpenWith(path, O_RDONLY | O_NONBLOCK | O_NOCTTY, fd);
}

// The directory part of path ("." for a bare name) and the name in it.
static void SplitPath(const std::string& path, std::string& directory, std::string& name) {
  // "a/b/c" gives "a/b/" and "c", and "c" gives "." and "c". The slash stays with the directory,
  // so "/c" gives "/" and not an empty path.
  const std::size_t slash = path.rfind('/');
  directory = slash == std::string::npos ? std::string(".") : path.substr(0, slash + 1);
  name = slash == std::string::npos ? path : path.substr(slash + 1);
}

// Keeping the parent open makes later steps act on the same directory, even if its path is renamed
// in between.
static int OpenParent(const std::string& directory, Fd& parent) {
  return OpenWith(directory, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, parent);
}

// O_EXCL makes the call fail with EEXIST if the name is taken in any way, even by a link that
// leads nowhere. The umask is taken off mode.
static int CreateIn(const Fd& parent, const std::string& name, unsigned mode, Fd& fd,
                    int access = O_WRONLY) {
  const int result = RetryOnInterrupt([&] {
    return ::openat(parent.value, name.c_str(), access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                    static_cast<mode_t>(mode));
  });
  if (result < 0) return errno;
  fd = Fd(result);
  return 0;
}

int CreateNew(const std::string& path, unsigned mode, Fd& fd) {
  std::string directory, name;
  SplitPath(path, directory, name);
  Fd parent;
  if (int error = OpenParent(directory, parent)) return error;
  return CreateIn(parent, name, mode, fd);
}

// Like CreateNew, but what is written can be read back through the same descriptor.
int CreateNewForReadingAndWriting(const std::string& path, unsigned mode, Fd& fd) {
  std::string directory, name;
  SplitPath(path, directory, name);
  Fd parent;
  if (int error = OpenParent(directory, parent)) return error;
  return CreateIn(parent, name, mode, fd, O_RDWR);
}

int CreateFresh(const std::string& path, unsigned mode, Fd& fd) {
  std::string directory, name;
  SplitPath(path, directory, name);
  Fd parent;
  if (int error = OpenParent(directory, parent)) return error;
  // Whatever someone left under the name goes, whatever it points to. Should
  // a new one appear in between, it goes too; a few tries are plenty.
  int error = 0;
  for (int attempt = 0; attempt < 8; ++attempt) {
    // ENOENT only means there was nothing to remove. Other failures end the attempt, as when the
    // name belongs to a directory, which unlinkat does not remove without its flag.
    if (::unlinkat(parent.value, name.c_str(), 0) < 0 && errno != ENOENT) return errno;
    error = CreateIn(parent, name, mode, fd);
    // Only EEXIST is worth another round: the name was taken again after the removal. After eight
    // such rounds the caller gets EEXIST.
    if (error != EEXIST) return error;
  }
  return error;
}

// What a read or pread call returned, as an errno value and a count.
static int ReadOutcome(ssize_t n, std::size_t& bytes_read) {
  // Has to run straight after the read, while errno is still that call's. A count of 0 with result
  // 0 is the end of the file.
  if (n < 0) {
    bytes_read = 0;
    return errno;
  }
  bytes_read = static_cast<std::size_t>(n);
  return 0;
}

int ReadSome(const Fd& fd, char* data, std::size_t size, std::size_t& bytes_read) {
  const ssize_t n = RetryOnInterrupt([&] { return ::read(fd.value, data, size); });
  return ReadOutcome(n, bytes_read);
}

// Of 10 bytes a write may take 6; the next round then offers the last 4. After an error, part of
// the data may already be written.
int WriteAll(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = RetryOnInterrupt([&] { return ::write(fd, data, size); });
    if (n < 0) return errno;
    // A write that takes nothing would repeat forever, so it is reported as a full device.
    if (n == 0) return ENOSPC;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int WriteAll(const Fd& fd, const char* data, std::size_t size) {
  return WriteAll(fd.value, data, size);
}

// The offset moves with the data: if 6 of 10 bytes go in at 100, the rest goes to 106. The
// descriptor's own file position does not change.
int WriteAllAt(const Fd& fd, std::uint64_t offset, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = RetryOnInterrupt(
        [&] { return ::pwrite(fd.value, data, size, static_cast<off_t>(offset)); });
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    data += n;
    offset += static_cast<std::uint64_t>(n);
    size -= static_cast<std::size_t>(n);
  }
  return 0;
}

int SetFileSize(const Fd& fd, std::uint64_t size) {
  const int result =
      RetryOnInterrupt([&] { return ::ftruncate(fd.value, static_cast<off_t>(size)); });
  return result == 0 ? 0 : errno;
}

int ReleaseRange(const Fd& fd, std::uint64_t offset, std::uint64_t bytes) {
  // fallocate rejects a length of 0, so an empty range is answered here. Otherwise the range reads
  // as zeros afterwards and the file keeps its size.
  if (bytes == 0) return 0;
  const int result = RetryOnInterrupt([&] {
    return ::fallocate(fd.value, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE,
                       static_cast<off_t>(offset), static_cast<off_t>(bytes));
  });
  return result == 0 ? 0 : errno;
}

int StopWaitingOnWrites(int fd) {
  // The present flags are read first, so that adding O_NONBLOCK keeps the others. The flag belongs
  // to the open file and so applies to duplicates of the descriptor too.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0) return errno;
  if (::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return errno;
  return 0;
}

int CloseFile(Fd& fd) {
  int value = fd.value;
  // Cleared before the close, so that the destructor cannot close the same number again after it
  // has been given to another file.
  fd.value = -1;
  // Linux releases the descriptor even when close reports an error, so it
  // is never retried.
  if (::close(value) < 0 && errno != EINTR) return errno;
  return 0;
}

int EraseFile(const std::string& path) { return ::unlink(path.c_str()) < 0 ? errno : 0; }

int ReplaceFile(const std::string& from, const std::string& to, int& where_failed) {
  where_failed = 0;
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) < 0) {
    // No file to trade places with, or a file system that cannot trade.
    if (errno != ENOENT && errno != EINVAL && errno != ENOSYS) return errno;
    return ::rename(from.c_str(), to.c_str()) < 0 ? errno : 0;
  }
  // Tells that the trade was made and from now names the old file. It is 1 after a successful
  // removal as well, so it means something only beside an error.
  where_failed = 1;
  return ::unlink(from.c_str()) < 0 ? errno : 0;
}

int ChangeDirectory(const std::string& path) {
  Fd directory;
  // A link as the last name is refused, and the change then goes to the very directory that was
  // opened.
  if (int error = OpenWith(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, directory)) return error;
  return ::fchdir(directory.value) < 0 ? errno : 0;
}

int ChangeDirectory(const Fd& directory) { return ::fchdir(directory.value) < 0 ? errno : 0; }

int OpenDirectoryItself(const std::string& path, Fd& fd) {
  return OpenWith(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW, fd);
}

int LockExclusively(int fd) {
  // LOCK_NB returns EWOULDBLOCK at once if another holder has the lock. The lock belongs to the
  // open file: a child that inherits the descriptor shares it, and it lasts until the last copy is
  // closed.
  const int result = RetryOnInterrupt([&] { return ::flock(fd, LOCK_EX | LOCK_NB); });
  return result < 0 ? errno : 0;
}

int LockExclusively(const Fd& fd) { return LockExclusively(fd.value); }

int MakeDirectory(const std::string& path, unsigned mode) {
  return ::mkdir(path.c_str(), static_cast<mode_t>(mode)) < 0 ? errno : 0;
}

int SetPermissions(const Fd& fd, unsigned mode) {
  return ::fchmod(fd.value, static_cast<mode_t>(mode)) < 0 ? errno : 0;
}

static void FillStatus(const struct stat& st, FileStatus& status) {
  // Inode numbers repeat from one device to another, so only the pair identifies a file.
  status.id = FileId{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
  status.is_regular = S_ISREG(st.st_mode);
  status.is_directory = S_ISDIR(st.st_mode);
  status.is_link = S_ISLNK(st.st_mode);
  status.permissions = st.st_mode & 07777;
}

int StatusOf(const std::string& path, FileStatus& status) {
  struct stat st;
  // Follows links, so the status is that of the target and is_link is false; StatusOfName
  // describes the link itself.
  if (::stat(path.c_str(), &st) < 0) return errno;
  FillStatus(st, status);
  return 0;
}

int StatusOfName(const std::string& path, FileStatus& status) {
  struct stat st;
  if (::lstat(path.c_str(), &st) < 0) return errno;
  FillStatus(st, status);
  return 0;
}

unsigned CreationMask() {
  // The mask can be read only by setting it, so it is 0 until the next call puts it back. No other
  // thread should create files meanwhile.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return static_cast<unsigned>(mask);
}

int StatusOf(int fd, FileStatus& status) {
  struct stat st;
  if (::fstat(fd, &st) < 0) return errno;
  FillStatus(st, status);
  return 0;
}

int StatusOf(const Fd& fd, FileStatus& status) { return StatusOf(fd.value, status); }

int StatusOfEntry(const Fd& directory, const std::string& name, FileStatus& status) {
  struct stat st;
  if (::fstatat(directory.value, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) < 0) return errno;
  FillStatus(st, status);
  return 0;
}

int EraseEntry(const Fd& directory, const std::string& name) {
  return ::unlinkat(directory.value, name.c_str(), 0) < 0 ? errno : 0;
}

std::string CurrentDirectory() {
  std::string path(PATH_MAX, '\0');
  // ERANGE means the path did not fit, so the buffer doubles and the call is repeated. Other
  // errors give an empty string.
  while (::getcwd(path.data(), path.size()) == nullptr) {
    if (errno != ERANGE) return std::string();
    path.resize(path.size() * 2);
  }
  // Cuts off the zero bytes that fill the buffer behind the path.
  path.resize(std::strlen(path.c_str()));
  return path;
}

std::string ReasonText(int error) { return std::strerror(error); }

int CheckWritable(const std::string& path) {
  // AT_EACCESS asks for the effective user, whose rights a later open will use, and not for the
  // real one.
  return ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) < 0 ? errno : 0;
}

int ResolvedPath(const std::string& path, std::string& resolved) {
  // With a null buffer realpath allocates the result, which has to be freed here. Every part of
  // the path must exist.
  char* name = ::realpath(path.c_str(), nullptr);
  if (name == nullptr) return errno;
  resolved = name;
  ::free(name);
  return 0;
}

int SizeOf(const Fd& fd, std::uint64_t& size) {
  struct stat st;
  if (::fstat(fd.value, &st) < 0) return errno;
  size = static_cast<std::uint64_t>(st.st_size);
  return 0;
}

int SeekToStart(const Fd& fd) { return ::lseek(fd.value, 0, SEEK_SET) < 0 ? errno : 0; }

int ReadAt(const Fd& fd, std::uint64_t offset, char* data, std::size_t size,
           std::size_t& bytes_read) {
  // pread leaves the file position alone, so it does not disturb ReadSome on the same descriptor.
  // At or past the end, bytes_read is 0.
  const ssize_t n =
      RetryOnInterrupt([&] { return ::pread(fd.value, data, size, static_cast<off_t>(offset)); });
  return ReadOutcome(n, bytes_read);
}

}  // namespace platform
