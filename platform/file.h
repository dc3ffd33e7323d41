// Files and directories as the operating system sees them. Every call returns
// the errno value of a failure (0 on success) and leaves the decision of what
// a failure means to its caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace platform {

// An open file descriptor, closed when it goes out of scope unless it was
// closed (and its close checked) through CloseFile first.
struct Fd {
  int value = -1;

  Fd() = default;
  explicit Fd(int fd) : value(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  Fd(Fd&& other) noexcept : value(other.value) { other.value = -1; }
  Fd& operator=(Fd&& other) noexcept;
  ~Fd();
};

// Where a file lives: equal for two names of one file.
struct FileId {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  bool operator==(const FileId&) const = default;
};

struct FileStatus {
  FileId id;
  bool is_regular = false;
  bool is_directory = false;
  bool is_link = false;
  unsigned permissions = 0;  // the mode bits below the file type
};

int OpenForReading(const std::string& path, Fd& fd);
// Opens an input once, for everything the run learns of it: without waiting
// (a pipe, or a file that has no data to give now, never blocks the open or
// a read: the read fails with EAGAIN instead) and without it becoming the
// controlling terminal.
int OpenInput(const std::string& path, Fd& fd);
// Creates the file with the permission bits mode (less the umask) only if
// nothing of that name exists, and never through a link: neither the name
// nor the directory it is in may be a symbolic link.
int CreateNew(const std::string& path, unsigned mode, Fd& fd);
// Creates the file afresh as CreateNew does, after removing whatever else
// has the name (a file, a link, a pipe); a directory of that name fails.
int CreateFresh(const std::string& path, unsigned mode, Fd& fd);
// Creates the file as CreateNew does, open for reading and writing.
int CreateNewForReadingAndWriting(const std::string& path, unsigned mode, Fd& fd);
// Opens a file that exists (one another process made) for writing, without
// truncating it and never through a link: ELOOP when the name is one.
int OpenForWriting(const std::string& path, Fd& fd);

// Reads up to size bytes; bytes_read is 0 at the end of the data.
int ReadSome(const Fd& fd, char* data, std::size_t size, std::size_t& bytes_read);
// Writes all bytes; a write that cannot store them all is ENOSPC.
int WriteAll(const Fd& fd, const char* data, std::size_t size);
// The same on a descriptor this program does not own (a standard stream, the
// terminal).
int WriteAll(int fd, const char* data, std::size_t size);

// Sets the descriptor's offset back to the start of the file.
int SeekToStart(const Fd& fd);

// Writes all bytes at offset, without moving the descriptor's offset:
// threads write their parts of one file apart.
int WriteAllAt(const Fd& fd, std::uint64_t offset, const char* data, std::size_t size);

// Sets the file's size: what lies beyond is cut off, or up to it the file
// grows by a hole, which reads as zeros and takes no disk space.
int SetFileSize(const Fd& fd, std::uint64_t size);

// Gives the disk space of bytes from offset on back; they read as zeros
// from then on and the file keeps its size. EOPNOTSUPP where the file
// system cannot.
int ReleaseRange(const Fd& fd, std::uint64_t offset, std::uint64_t bytes);

// Makes a write to the descriptor (one this program does not own) that
// would wait fail with EAGAIN instead.
int StopWaitingOnWrites(int fd);
// Reads up to size bytes from offset on, without moving the descriptor's
// offset; bytes_read is 0 at the end of the data.
int ReadAt(const Fd& fd, std::uint64_t offset, char* data, std::size_t size,
           std::size_t& bytes_read);

int CloseFile(Fd& fd);

int EraseFile(const std::string& path);
// Puts the file from in the place of the file to, at once, and removes the
// old one. It trades the two names and then removes from: renaming over an
// existing file would have the file system write the new one out first.
// where_failed tells which step failed: 0 the exchange, 1 the removal.
int ReplaceFile(const std::string& from, const std::string& to, int& where_failed);
// Changes into the directory, which must not be a symbolic link.
int ChangeDirectory(const std::string& path);
// Changes into the directory open on fd, whatever its name leads to now.
int ChangeDirectory(const Fd& directory);
// Opens the directory itself (not through a link): ENOTDIR or ELOOP when
// the name is anything but a directory.
int OpenDirectoryItself(const std::string& path, Fd& fd);
// Takes the exclusive lock on the open file without waiting: EWOULDBLOCK
// when another process holds it. A descriptor inherited from the holder
// shares its lock: taking it again through that one succeeds.
int LockExclusively(const Fd& fd);
int LockExclusively(int fd);
int MakeDirectory(const std::string& path, unsigned mode);
int SetPermissions(const Fd& fd, unsigned mode);

// Follows symbolic links.
int StatusOf(const std::string& path, FileStatus& status);
int StatusOf(const Fd& fd, FileStatus& status);
// Of a descriptor this program does not own.
int StatusOf(int fd, FileStatus& status);
// Of the name itself: a link is not followed.
int StatusOfName(const std::string& path, FileStatus& status);
// Of the entry name in the directory open on directory, a link not followed.
int StatusOfEntry(const Fd& directory, const std::string& name, FileStatus& status);
// Removes the entry name (not a directory) from the directory open on
// directory; a link is removed, never what it points to.
int EraseEntry(const Fd& directory, const std::string& name);

int SizeOf(const Fd& fd, std::uint64_t& size);
// Whether this process may write to the file path names, a link followed,
// as opening it for writing would decide: 0, or EACCES, EROFS, ...
int CheckWritable(const std::string& path);
// The absolute name of the file path names, every link in it resolved.
int ResolvedPath(const std::string& path, std::string& resolved);

// The process's file creation mask.
unsigned CreationMask();

// The current directory, or an empty string if it cannot be obtained.
std::string CurrentDirectory();

// The system's reason for an errno value, as one short phrase.
std::string ReasonText(int error);

}  // namespace platform
