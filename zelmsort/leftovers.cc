#include "zelmsort/leftovers.h"

#include <cerrno>
#include <utility>

#include "platform/directory.h"
#include "zelmsort/done.h"
#include "zelmsort/sort_program.h"

namespace zelmsort {

namespace {

// Whether the descriptor zelm hands over is open on the very directory:
// then this program shares zelm's lock on it.
bool IsHandedLock(const platform::Fd& directory) {
  platform::FileStatus handed, own;
  return platform::StatusOf(kStorageLockDescriptor, handed) == 0 && handed.is_directory &&
         platform::StatusOf(directory, own) == 0 && handed.id == own.id;
}

}  // namespace

void RemoveLeftoversOrFail(const std::string& directory, platform::Fd& lock) {
  const std::string shown = directory.empty() ? std::string(".") : directory;
  platform::Fd opened;
  if (int error = platform::OpenDirectoryItself(shown, opened)) Fail("cannot open " + shown, error);
  const int locked = IsHandedLock(opened) ? platform::LockExclusively(kStorageLockDescriptor)
                                          : platform::LockExclusively(opened);
  if (locked == EWOULDBLOCK) return;  // another run is at work there
  if (locked != 0) Fail("cannot lock " + shown, locked);
  platform::Directory entries;
  if (int error = platform::OpenDirectory(opened, entries)) Fail("cannot read " + shown, error);
  std::string_view entry;
  int error = 0;
  while (platform::NextEntry(entries, entry, error)) {
    if (!IsSortTemporaryName(entry)) continue;
    const std::string name(entry);
    platform::FileStatus status;
    if (int status_error = platform::StatusOfEntry(opened, name, status)) {
      if (status_error == ENOENT) continue;
      Fail("cannot open " + directory + name, status_error);
    }
    // A link, a directory or a pipe of that name is none of a sort's.
    if (!status.is_regular) continue;
    if (int erase_error = platform::EraseEntry(opened, name)) {
      if (erase_error != ENOENT) Fail("cannot remove " + directory + name, erase_error);
    }
  }
  if (error != 0) Fail("cannot read " + shown, error);
  lock = std::move(opened);
}

}  // namespace zelmsort
